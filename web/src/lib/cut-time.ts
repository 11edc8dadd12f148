// Time texts shared by the New cut dialog, the processing card and the library.

const pad2 = (value: number) => String(value).padStart(2, "0");

// What a mark button writes for a playback position in seconds: whole
// minutes without an hour field, then two-digit seconds; fractions dropped.
export function markText(seconds: number): string {
  const whole = Number.isFinite(seconds) ? Math.floor(Math.max(0, seconds)) : 0;
  return `${Math.floor(whole / 60)}:${pad2(whole % 60)}`;
}

// A cut's start or end in lists: h:mm:ss from one hour on, else m:ss.
export function cutTime(ms: number): string {
  const whole = Math.floor(Math.max(0, ms) / 1000);
  const seconds = whole % 60;
  const minutes = Math.floor(whole / 60);
  if (whole < 3600) return `${minutes}:${pad2(seconds)}`;
  return `${Math.floor(minutes / 60)}:${pad2(minutes % 60)}:${pad2(seconds)}`;
}

// "start–end" with an en dash, as the card's badges and the cut list show it.
export function cutSpan(startMs: number, endMs: number): string {
  return `${cutTime(startMs)}–${cutTime(endMs)}`;
}
