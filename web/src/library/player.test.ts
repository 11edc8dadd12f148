import { describe, expect, it } from "vitest";

import { clampSeek } from "./use-playback";

describe("player seeks", () => {
  it.each([
    [5, 30, 5],
    [-3, 30, 0],
    [42, 30, 30],
    // Before the duration is known every seek goes to the start.
    [10, 0, 0],
    [10, Number.NaN, 0],
  ])("to %d with duration %d lands at %d", (target, duration, at) => {
    expect(clampSeek(target, duration)).toBe(at);
  });
});
