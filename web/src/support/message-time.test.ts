import { afterEach, describe, expect, it, vi } from "vitest";

import { formatMessageTime } from "./message-time";

describe("formatMessageTime", () => {
  // Monday 24 March 2025, 15:00 UTC.
  const now = new Date("2025-03-24T15:00:00Z");

  it.each([
    ["this afternoon", "2025-03-24T15:07:00Z", "Today · 3.07 PM"],
    ["noon is PM", "2025-03-24T12:00:00Z", "Today · 12.00 PM"],
    ["a minute before noon is AM", "2025-03-24T11:59:00Z", "Today · 11.59 AM"],
    ["midnight reads 12 AM", "2025-03-24T00:00:00Z", "Today · 12.00 AM"],
    ["yesterday just after midnight", "2025-03-23T00:05:00Z", "Yesterday · 12.05 AM"],
    ["the 22nd two days ago", "2025-03-22T09:05:00Z", "22nd March, 2025 · 9.05 AM"],
    ["1st", "2025-03-01T09:05:00Z", "1st March, 2025 · 9.05 AM"],
    ["2nd", "2025-02-02T21:30:00Z", "2nd February, 2025 · 9.30 PM"],
    ["3rd", "2025-01-03T10:00:00Z", "3rd January, 2025 · 10.00 AM"],
    ["11th", "2024-12-11T10:00:00Z", "11th December, 2024 · 10.00 AM"],
    ["12th", "2024-12-12T10:00:00Z", "12th December, 2024 · 10.00 AM"],
    ["13th", "2024-12-13T10:00:00Z", "13th December, 2024 · 10.00 AM"],
    ["21st", "2024-12-21T10:00:00Z", "21st December, 2024 · 10.00 AM"],
    ["23rd", "2024-12-23T10:00:00Z", "23rd December, 2024 · 10.00 AM"],
    ["31st", "2024-12-31T23:59:00Z", "31st December, 2024 · 11.59 PM"],
    ["a leap day", "2024-02-29T06:00:00Z", "29th February, 2024 · 6.00 AM"],
  ])("%s", (_name, createdAt, expected) => {
    expect(formatMessageTime(createdAt, { now, timeZone: "UTC" })).toBe(expected);
  });

  it.each([
    ["Z with nine fraction digits", "2025-03-24T15:07:59.123456789Z", "Today · 3.07 PM"],
    ["Z with one fraction digit", "2025-03-24T15:07:59.9Z", "Today · 3.07 PM"],
    ["six digits and an offset", "2025-03-24T17:07:00.123456+02:00", "Today · 3.07 PM"],
    ["an offset that moves the day back", "2025-03-24T01:30:00+02:00", "Yesterday · 11.30 PM"],
    ["a negative offset that moves the day on", "2025-03-23T22:00:00-05:00", "Today · 3.00 AM"],
    ["an offset without a colon", "2025-03-24T20:37:00+0530", "Today · 3.07 PM"],
    ["no seconds", "2025-03-24T15:07Z", "Today · 3.07 PM"],
    ["a space between date and time", "2025-03-24 15:07:00+00:00", "Today · 3.07 PM"],
    ["no zone is the viewer's wall time", "2025-03-24T08:00:00", "Today · 8.00 AM"],
  ])("reads %s", (_name, createdAt, expected) => {
    expect(formatMessageTime(createdAt, { now, timeZone: "UTC" })).toBe(expected);
  });

  it.each([
    ["words", "yesterday"],
    ["empty", ""],
    ["ten fraction digits", "2025-03-24T15:07:00.1234567890Z"],
    ["the 30th of February", "2025-02-30T10:00:00Z"],
    ["hour 24", "2025-03-24T24:00:00Z"],
    ["minute 60", "2025-03-24T10:60:00Z"],
    ["a date alone", "2025-03-24"],
    ["an offset of 25 hours", "2025-03-24T10:00:00+25:00"],
    ["a bare fraction point", "2025-03-24T10:00:00.Z"],
  ])("shows an unreadable stamp as received: %s", (_name, createdAt) => {
    expect(formatMessageTime(createdAt, { now, timeZone: "UTC" })).toBe(createdAt);
  });

  it.each([
    // Half an hour into the 24th: 24 h 25 min ago is still yesterday's date,
    // 31 min before yesterday began is not.
    ["yesterday by date, more than a day ago", "2025-03-23T00:05:00Z", "Yesterday · 12.05 AM"],
    ["two dates back, less than 25 h ago", "2025-03-22T23:59:00Z", "22nd March, 2025 · 11.59 PM"],
    ["earlier today, minutes ago", "2025-03-24T00:01:00Z", "Today · 12.01 AM"],
  ])("decides the day by calendar date: %s", (_name, createdAt, expected) => {
    const justAfterMidnight = new Date("2025-03-24T00:30:00Z");
    expect(formatMessageTime(createdAt, { now: justAfterMidnight, timeZone: "UTC" })).toBe(expected);
  });

  describe("in Berlin across the clock changes", () => {
    it.each([
      // Spring forward on 30 March 2025 (02:00 CET → 03:00 CEST).
      ["2025-03-30T12:00:00+02:00", "2025-03-29T23:30:00Z", "Today · 12.30 AM"],
      ["2025-03-30T12:00:00+02:00", "2025-03-30T01:30:00Z", "Today · 3.30 AM"],
      ["2025-03-30T12:00:00+02:00", "2025-03-29T22:59:00Z", "Yesterday · 11.59 PM"],
      ["2025-03-31T00:30:00+02:00", "2025-03-29T23:30:00Z", "Yesterday · 12.30 AM"],
      ["2025-03-31T00:30:00+02:00", "2025-03-29T22:30:00Z", "29th March, 2025 · 11.30 PM"],
      // Fall back on 26 October 2025 (03:00 CEST → 02:00 CET): 2.30 twice.
      ["2025-10-26T12:00:00+01:00", "2025-10-26T00:30:00Z", "Today · 2.30 AM"],
      ["2025-10-26T12:00:00+01:00", "2025-10-26T01:30:00Z", "Today · 2.30 AM"],
      ["2025-10-27T00:30:00+01:00", "2025-10-25T23:30:00Z", "Yesterday · 1.30 AM"],
      ["2025-10-27T00:30:00+01:00", "2025-10-25T21:59:00Z", "25th October, 2025 · 11.59 PM"],
    ])("now %s, message %s → %s", (nowText, createdAt, expected) => {
      const context = { now: new Date(nowText), timeZone: "Europe/Berlin" };
      expect(formatMessageTime(createdAt, context)).toBe(expected);
    });
  });

  describe("without a zone given", () => {
    afterEach(() => {
      vi.unstubAllEnvs();
    });

    it("follows the process's own zone", () => {
      vi.stubEnv("TZ", "Europe/Berlin");
      const context = { now: new Date("2025-03-31T00:30:00+02:00") };
      expect(formatMessageTime("2025-03-29T23:30:00Z", context)).toBe("Yesterday · 12.30 AM");
      vi.stubEnv("TZ", "America/New_York");
      expect(formatMessageTime("2025-03-29T23:30:00Z", context)).toBe("Yesterday · 7.30 PM");
    });
  });
});
