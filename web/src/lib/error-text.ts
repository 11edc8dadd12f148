// How every view turns a failure into the text it shows: an error object's
// message, anything else converted to text.
export function errorText(failure: unknown): string {
  if (failure instanceof Error) return failure.message;
  return String(failure);
}
