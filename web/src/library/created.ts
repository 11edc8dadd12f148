// RFC 3339 as the back end writes it: local time with a ±HH:MM offset and 0,
// 3, 6 or 9 fraction digits. Parsed by hand because engines differ on
// fractions beyond milliseconds.
const STAMP =
  /^(\d{4})-(\d{2})-(\d{2})T(\d{2}):(\d{2}):(\d{2})(?:\.(\d{3}|\d{6}|\d{9}))?([+-])(\d{2}):(\d{2})$/;

export function parseCreatedAt(text: string): Date | null {
  const match = STAMP.exec(text);
  if (!match) return null;
  const [year, month, day, hour, minute, second] = match.slice(1, 7).map(Number);
  const millis = match[7] ? Number(match[7].slice(0, 3)) : 0;
  const sign = match[8] === "-" ? -1 : 1;
  const offsetHours = Number(match[9]);
  const offsetMinutes = Number(match[10]);
  if (month < 1 || month > 12 || hour > 23 || minute > 59 || second > 60) return null;
  if (offsetHours > 23 || offsetMinutes > 59) return null;
  const local = Date.UTC(year, month - 1, day, hour, minute, second, millis);
  const probe = new Date(local);
  if (probe.getUTCDate() !== day) return null;
  return new Date(local - sign * (offsetHours * 60 + offsetMinutes) * 60_000);
}

// The "Created" value: the local date and time in the default format.
export function createdText(text: string, locale?: string): string {
  const date = parseCreatedAt(text);
  return date === null ? "Unknown" : date.toLocaleString(locale);
}
