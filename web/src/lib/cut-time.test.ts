import { describe, expect, it } from "vitest";

import { cutSpan, cutTime, markText } from "./cut-time";

describe("markText", () => {
  it.each([
    [0, "0:00"],
    [0.999, "0:00"],
    [5, "0:05"],
    [59.9, "0:59"],
    [60, "1:00"],
    [75 * 60 + 3.9, "75:03"],
    [3600, "60:00"],
    [-2, "0:00"],
    [Number.NaN, "0:00"],
  ])("%d s → %s", (seconds, text) => {
    expect(markText(seconds)).toBe(text);
  });
});

describe("cutTime", () => {
  it.each([
    [0, "0:00"],
    [999, "0:00"],
    [65_000, "1:05"],
    [599_999, "9:59"],
    [3_599_999, "59:59"],
    [3_600_000, "1:00:00"],
    [3_723_500, "1:02:03"],
    [36_000_000, "10:00:00"],
  ])("%d ms → %s", (ms, text) => {
    expect(cutTime(ms)).toBe(text);
  });

  it("joins a span with an en dash", () => {
    expect(cutSpan(5_000, 3_661_000)).toBe("0:05–1:01:01");
  });
});
