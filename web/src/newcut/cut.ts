// The current cut's derived state and the limits the dialog enforces.

import { parseTimeText } from "./time-text";

export const MAX_CUTS = 20;
export const MAX_TITLE_CHARACTERS = 200;

export type CutState =
  | { kind: "empty" }
  | { kind: "complete"; startMs: number; endMs: number }
  | { kind: "reversed"; startMs: number; endMs: number }
  | { kind: "incomplete" };

export function cutState(startText: string, endText: string): CutState {
  const startMs = parseTimeText(startText);
  const endMs = parseTimeText(endText);
  if (startMs !== null && endMs !== null) {
    if (endMs > startMs) return { kind: "complete", startMs, endMs };
    if (startMs > endMs) return { kind: "reversed", startMs, endMs };
  }
  if (startText !== "" || endText !== "") return { kind: "incomplete" };
  return { kind: "empty" };
}

// Cuts a send would carry: the list, plus the current cut once it has both ends.
export function countToSend(listed: number, state: CutState): number {
  return listed + (state.kind === "complete" || state.kind === "reversed" ? 1 : 0);
}

export const canAdd = (state: CutState, listed: number) =>
  (state.kind === "complete" || state.kind === "reversed") && listed < MAX_CUTS - 1;

export function canSend(state: CutState, listed: number): boolean {
  const count = countToSend(listed, state);
  return state.kind !== "incomplete" && count >= 1 && count <= MAX_CUTS;
}

// The last millisecond a cut may end at: the duration in ms rounded up. The
// player reports decimal seconds, so the product is taken on the shortest
// decimal text of the number; 4.03 s then gives 4030 ms, not 4031.
export function endLimitMs(durationSeconds: number): number {
  const match = /^(\d+)(?:\.(\d+))?(?:e([+-]\d+))?$/.exec(String(durationSeconds));
  if (!match) return Math.ceil(durationSeconds * 1000);
  const [, whole, fraction = "", exponent = "0"] = match;
  const shift = Number(exponent) + 3 - fraction.length;
  const digits = BigInt(whole + fraction);
  if (shift >= 0) return Number(digits * 10n ** BigInt(shift));
  const divisor = 10n ** BigInt(-shift);
  const quotient = digits / divisor;
  return Number(digits % divisor === 0n ? quotient : quotient + 1n);
}

// True when the player knows the duration and the cut ends after it.
export const endsAfterVideo = (endMs: number, durationSeconds: number) =>
  durationSeconds > 0 && endMs > endLimitMs(durationSeconds);

// A title as the request's source check accepts it: trimmed, at most 200
// characters counted as code points, so a surrogate pair is never split;
// blank means none.
export function cutTitle(text: string | null | undefined): string | null {
  if (typeof text !== "string") return null;
  let title = text.trim();
  const points = Array.from(title);
  if (points.length > MAX_TITLE_CHARACTERS) {
    title = points.slice(0, MAX_TITLE_CHARACTERS).join("").trimEnd();
  }
  return title === "" ? null : title;
}
