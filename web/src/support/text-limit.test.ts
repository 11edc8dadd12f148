import { describe, expect, it } from "vitest";

import { codePointLength, fitEdit } from "./text-limit";

const emoji = "😀"; // two UTF-16 units, one code point

describe("fitEdit", () => {
  it.each([
    ["typing under the limit passes", "abc", "abcd", 5, "abcd"],
    ["typing at the limit stops", "abcde", "abcdef", 5, "abcde"],
    ["typing in the middle at the limit keeps the tail", "abcde", "abXcde", 5, "abcde"],
    ["a paste is cut to what fits", "ab", "ab12345", 5, "ab123"],
    ["a paste in the middle keeps the text after it", "abyz", "ab12345yz", 6, "ab12yz"],
    ["a paste over a selection counts the freed room", "abcdef", "aXYZWf", 5, "aXYZf"],
    ["emoji count as one each", "", emoji.repeat(6), 5, emoji.repeat(5)],
    ["a pasted emoji that does not fit is not split", "abcd", `abcd${emoji}`, 4, "abcd"],
    ["replacing one emoji by another that does not fit", `${emoji}x`, `${emoji}😁😁x`, 3, `${emoji}😁x`],
    ["deleting is never blocked", "abcdef", "abcde", 5, "abcde"],
    ["an over-long text set from elsewhere is cut", "", "abcdefgh", 5, "abcde"],
  ])("%s", (_name, previous, next, limit, expected) => {
    const fitted = fitEdit(previous, next, limit);
    expect(fitted.text).toBe(expected);
    expect(codePointLength(fitted.text)).toBeLessThanOrEqual(limit);
    expect(fitted.text).not.toMatch(/\p{Surrogate}/u);
  });

  it("puts the caret after the part of the paste that was kept", () => {
    expect(fitEdit("abyz", "ab12345yz", 6)).toEqual({ text: "ab12yz", caret: 4 });
  });

  it("accepts 1,000 four-byte characters by default and no more", () => {
    const full = emoji.repeat(1000);
    expect(fitEdit("", full).text).toBe(full);
    expect(fitEdit(full, full + "a").text).toBe(full);
  });
});
