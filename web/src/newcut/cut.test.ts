import { describe, expect, it } from "vitest";

import { Source } from "../lib/records";
import { canAdd, canSend, countToSend, cutState, cutTitle, endLimitMs, endsAfterVideo } from "./cut";

describe("cutState", () => {
  it.each([
    ["", "", { kind: "empty" }],
    ["0:05", "0:10", { kind: "complete", startMs: 5000, endMs: 10000 }],
    [" 1:5 ", "75:00", { kind: "complete", startMs: 65000, endMs: 4_500_000 }],
    ["0:10", "0:05", { kind: "reversed", startMs: 10000, endMs: 5000 }],
    ["0:05", "0:05", { kind: "incomplete" }],
    ["0:05", "", { kind: "incomplete" }],
    ["", "0:05", { kind: "incomplete" }],
    ["0:05", "1:60", { kind: "incomplete" }],
    [" ", "", { kind: "incomplete" }],
  ])("%j–%j", (start, end, expected) => {
    expect(cutState(start, end)).toEqual(expected);
  });
});

describe("counting and limits", () => {
  const complete = cutState("0:01", "0:02");
  const reversed = cutState("0:02", "0:01");
  const incomplete = cutState("0:01", "");
  const empty = cutState("", "");

  it.each([
    ["empty, nothing listed", empty, 0, 0, false, false],
    ["complete alone", complete, 0, 1, true, true],
    ["reversed counts", reversed, 0, 1, true, true],
    ["incomplete blocks send", incomplete, 3, 3, false, false],
    ["listed cuts alone", empty, 3, 3, false, true],
    ["19 listed + current = 20", complete, 19, 20, false, true],
    ["18 listed may still add", complete, 18, 19, true, true],
    ["20 listed and a current cut is too many", complete, 20, 21, false, false],
  ])("%s", (_name, state, listed, count, add, send) => {
    expect(countToSend(listed, state)).toBe(count);
    expect(canAdd(state, listed)).toBe(add);
    expect(canSend(state, listed)).toBe(send);
  });
});

describe("endLimitMs", () => {
  it.each([
    [4.03, 4030],
    [4.0301, 4031],
    [0.1 + 0.2, 301],
    [212.5, 212500],
    [212.0005, 212001],
    [1, 1000],
    [1e21, 1e24],
    [1.5e-7, 1],
    [3723.456789, 3723457],
  ])("%d s → %d ms", (seconds, ms) => {
    expect(endLimitMs(seconds)).toBe(ms);
  });

  it.each([
    ["no duration yet", 999_999, 0, false],
    ["exactly at the limit", 4030, 4.03, false],
    ["1 ms after", 4031, 4.03, true],
    ["rounded-up limit", 4031, 4.0301, false],
  ])("%s", (_name, endMs, duration, refused) => {
    expect(endsAfterVideo(endMs, duration)).toBe(refused);
  });
});

describe("cutTitle", () => {
  const pair = "😀"; // one character, two UTF-16 units
  it.each([
    ["kept as it is", "A title", "A title"],
    ["trimmed", "  A title \n", "A title"],
    ["blank is none", "   ", null],
    ["empty is none", "", null],
    ["not text is none", undefined, null],
    ["200 characters kept", "a".repeat(200), "a".repeat(200)],
    ["cut to 200 characters", "a".repeat(250), "a".repeat(200)],
    ["a pair at the edge stays whole", "a".repeat(199) + pair + "b", "a".repeat(199) + pair],
    ["200 pairs are 200 characters", pair.repeat(201), pair.repeat(200)],
    ["surrounding spaces do not use the room", " ".repeat(10) + "a".repeat(200), "a".repeat(200)],
    ["no trailing space after the cut", "a".repeat(199) + " " + "b".repeat(5), "a".repeat(199)],
  ])("%s", (_name, text, expected) => {
    expect(cutTitle(text)).toBe(expected);
  });

  it.each([
    ["long plain title", "a".repeat(400)],
    ["pairs across the edge", "a".repeat(199) + pair.repeat(5)],
    ["only pairs", pair.repeat(300)],
    ["spaces around", `  ${"b".repeat(300)}  `],
  ])("the source check accepts the cut: %s", (_name, text) => {
    const url = "https://youtu.be/dQw4w9WgXcQ";
    const title = cutTitle(text);
    expect(Source.safeParse({ kind: "youtube", url, title }).success).toBe(true);
    expect(title).not.toMatch(/[\uD800-\uDBFF](?![\uDC00-\uDFFF])|(?<![\uD800-\uDBFF])[\uDC00-\uDFFF]/);
  });
});
