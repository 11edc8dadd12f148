// Cut times as the user types them: "90", "1:30", "1:02:03.5".

// [0-9] rather than \d keeps full-width and other script digits out.
const TIME_TEXT = /^([0-9]+)((?::(?:[0-5][0-9]|[0-9])){0,2})(?:\.([0-9]{1,3}))?$/;
const LARGEST_MS = BigInt(Number.MAX_SAFE_INTEGER);

// Milliseconds of a time text, or null when the text is not a time. Integer
// arithmetic throughout, so long texts never round into a wrong value.
export function parseTimeText(text: string): number | null {
  const match = TIME_TEXT.exec(text.trim());
  if (!match) return null;
  const [, first, groups, fraction = ""] = match;
  let seconds = BigInt(first);
  for (const part of groups.split(":").slice(1)) seconds = seconds * 60n + BigInt(part);
  const ms = seconds * 1000n + BigInt(fraction.padEnd(3, "0") || "0");
  return ms > LARGEST_MS ? null : Number(ms);
}
