// The message box holds at most this many characters, counted as the back end
// counts them (code points), so a pasted emoji never splits in half.
export const MESSAGE_LIMIT = 1000;

export function codePointLength(text: string): number {
  let count = 0;
  for (const _ of text) count++;
  return count;
}

function isHighSurrogate(unit: number): boolean {
  return unit >= 0xd800 && unit <= 0xdbff;
}

function isLowSurrogate(unit: number): boolean {
  return unit >= 0xdc00 && unit <= 0xdfff;
}

export interface FittedText {
  text: string;
  caret: number; // where the caret goes, in UTF-16 units
}

// An edit turned `previous` into `next`; when `next` is too long, keep
// `previous` around the edit and only as much of the inserted text as fits.
export function fitEdit(previous: string, next: string, limit = MESSAGE_LIMIT): FittedText {
  if (codePointLength(next) <= limit) return { text: next, caret: -1 };
  let prefix = 0;
  const shorter = Math.min(previous.length, next.length);
  while (prefix < shorter && previous.charCodeAt(prefix) === next.charCodeAt(prefix)) prefix++;
  if (prefix > 0 && isHighSurrogate(next.charCodeAt(prefix - 1))) prefix--;
  let suffix = 0;
  while (
    suffix < shorter - prefix &&
    previous.charCodeAt(previous.length - 1 - suffix) === next.charCodeAt(next.length - 1 - suffix)
  )
    suffix++;
  if (suffix > 0 && isLowSurrogate(next.charCodeAt(next.length - suffix))) suffix--;
  const head = next.slice(0, prefix);
  const tail = next.slice(next.length - suffix);
  const room = Math.max(0, limit - codePointLength(head) - codePointLength(tail));
  const inserted = Array.from(next.slice(prefix, next.length - suffix)).slice(0, room).join("");
  const kept = head + inserted + tail;
  // The old text alone may already be over the limit (set from elsewhere).
  const text = codePointLength(kept) <= limit ? kept : Array.from(kept).slice(0, limit).join("");
  return { text, caret: Math.min(text.length, head.length + inserted.length) };
}
