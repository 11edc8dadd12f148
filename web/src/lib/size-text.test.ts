import { describe, expect, it } from "vitest";

import { sizeText } from "./size-text";

describe("sizeText", () => {
  it.each([
    [0, "0 B"],
    [1023, "1023 B"],
    [1024, "1.00 KB"],
    [1536, "1.50 KB"],
    [10 * 1024, "10.0 KB"],
    [1024 * 1024 - 1, "1024.0 KB"],
    [1024 * 1024, "1.00 MB"],
    [15_728_640, "15.0 MB"],
    [5 * 1024 ** 3, "5.00 GB"],
    [3 * 1024 ** 4, "3072.0 GB"],
  ])("%d bytes → %s", (bytes, text) => {
    expect(sizeText(bytes)).toBe(text);
  });
});
