// Who a chat picture stands for, and what to draw when there is no picture.

const NAME_LIMIT = 14;

function titleCase(word: string): string {
  const [first = "", ...rest] = Array.from(word);
  return first.toUpperCase() + rest.join("");
}

export function avatarDisplayName(name: string, email: string): string {
  const mailName = email.split("@")[0];
  const trimmed = name.trim();
  const display =
    trimmed !== "" && trimmed !== mailName
      ? trimmed
      : mailName
          .replace(/[^\p{L}\p{N}]+/gu, " ")
          .trim()
          .toLowerCase()
          .split(" ")
          .map(titleCase)
          .join(" ");
  return Array.from(display).slice(0, NAME_LIMIT).join("").trimEnd();
}

export function avatarInitial(displayName: string): string {
  const [first = ""] = Array.from(displayName);
  return first.toUpperCase();
}

// The picture to try first; none means the initial circle.
export function avatarSource(picture: string, fallback: string): string | null {
  return picture || fallback || null;
}

// After a picture failed to load: the fallback once, then nothing more.
export function avatarSourceAfterError(failed: string, fallback: string): string | null {
  return fallback && failed !== fallback ? fallback : null;
}
