import { describe, expect, it } from "vitest";

import { parseTimeText } from "./time-text";

describe("parseTimeText", () => {
  it.each([
    ["0", 0],
    ["90", 90_000],
    ["1:30", 90_000],
    ["1:5", 65_000],
    ["0:00.5", 500],
    ["0:00.05", 50],
    ["0:00.005", 5],
    ["1:02:03.5", 3_723_500],
    ["75:00", 4_500_000],
    ["1:59:59.999", 7_199_999],
    ["007", 7_000],
    ["  1:30 \t", 90_000],
    ["1:0:0", 3_600_000],
    // 2^53 − 1 ms is the largest accepted.
    ["9007199254740.991", Number.MAX_SAFE_INTEGER],
  ])("%j gives %d ms", (text, ms) => {
    expect(parseTimeText(text)).toBe(ms);
  });

  it.each([
    "",
    "   ",
    "1:60",
    "1:2:3:4",
    ".5",
    "1.",
    "1:05.1234",
    "-1",
    "+1",
    "1:",
    ":30",
    "1::30",
    "1:6a",
    "1,5",
    "1 30",
    "１:３０",
    "١٢",
    "1e3",
    "Infinity",
    "9007199254740.992",
    "99999999999999999999999",
  ])("%j is invalid", (text) => {
    expect(parseTimeText(text)).toBeNull();
  });
});
