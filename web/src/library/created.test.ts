import { describe, expect, it } from "vitest";

import { createdText, parseCreatedAt } from "./created";

describe("created stamp", () => {
  const utc = (ms: number) => new Date(ms).toISOString();
  it.each([
    ["2026-03-01T10:20:30+02:00", "2026-03-01T08:20:30.000Z"],
    ["2026-03-01T10:20:30.123+02:00", "2026-03-01T08:20:30.123Z"],
    ["2026-03-01T10:20:30.123456-05:30", "2026-03-01T15:50:30.123Z"],
    ["2026-03-01T00:20:30.987654321+01:00", "2026-02-28T23:20:30.987Z"],
    ["2024-02-29T12:00:00+00:00", "2024-02-29T12:00:00.000Z"],
  ])("%s is %s", (text, iso) => expect(utc(parseCreatedAt(text)!.getTime())).toBe(iso));

  it.each([
    "",
    "yesterday",
    "2026-03-01T10:20:30Z",
    "2026-03-01T10:20:30.12+02:00",
    "2026-03-01T10:20:30.1234+02:00",
    "2026-13-01T10:20:30+02:00",
    "2026-02-30T10:20:30+02:00",
    "2026-03-01T24:00:00+02:00",
    "2026-03-01T10:20:30+02",
  ])("%j is Unknown", (text) => {
    expect(parseCreatedAt(text)).toBeNull();
    expect(createdText(text)).toBe("Unknown");
  });

  it("shows a readable stamp as the local date and time", () => {
    const text = "2026-03-01T10:20:30.5+02:00".replace(".5", ".500");
    expect(createdText(text, "en-GB")).toBe(new Date(Date.UTC(2026, 2, 1, 8, 20, 30, 500)).toLocaleString("en-GB"));
  });
});
