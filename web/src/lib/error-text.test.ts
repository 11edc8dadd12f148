import { describe, expect, it } from "vitest";

import { errorText } from "./error-text";

describe("errorText", () => {
  it.each([
    ["an error object gives its message", new Error("Download not found"), "Download not found"],
    ["a subclass gives its message", new TypeError("bad"), "bad"],
    ["a command's sentence stays as it is", "Command nope not found", "Command nope not found"],
    ["a number becomes text", 42, "42"],
    ["nothing becomes text", undefined, "undefined"],
    ["null becomes text", null, "null"],
    ["an object becomes text", { a: 1 }, "[object Object]"],
  ])("%s", (_name, failure, expected) => {
    expect(errorText(failure)).toBe(expected);
  });
});
