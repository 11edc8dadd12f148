import { describe, expect, it } from "vitest";

import { avatarDisplayName, avatarInitial, avatarSource, avatarSourceAfterError } from "./avatar";

describe("avatarDisplayName", () => {
  it.each([
    ["the support person", "Ravo", "", "Ravo"],
    ["a name differing from the mail name wins", "Ana Lima", "ana.lima@example.com", "Ana Lima"],
    ["a name is used trimmed", "  Ana  ", "x@example.com", "Ana"],
    ["a name equal to the mail name gives the title-cased mail name", "ana.lima", "ana.lima@example.com", "Ana Lima"],
    ["spaces only as name", "   ", "jo_smith@example.com", "Jo Smith"],
    ["runs of other characters become one space", "", "--jo..__smith--@x.org", "Jo Smith"],
    ["digits are kept", "", "r2d2.droid@x.org", "R2d2 Droid"],
    ["upper case is lowered first", "", "JOHN.DOE@x.org", "John Doe"],
    ["Unicode letters count as letters", "", "élodie.ßmith@x.org", "Élodie SSmith"],
    ["cut to 14 characters", "", "maximilian.alexander@x.org", "Maximilian Ale"],
    ["trailing space after the cut is stripped", "", "abcdefghijklm.n@x.org", "Abcdefghijklm"],
    ["a long name is cut too", "Bartholomew Fitzgerald", "", "Bartholomew Fi"],
    ["the cut never splits an emoji", "😀😀😀😀😀😀😀😀😀😀😀😀😀😀😀", "", "😀😀😀😀😀😀😀😀😀😀😀😀😀😀"],
    ["nothing at all", "", "", ""],
    ["no at sign: the whole address is the mail name", "", "plain_name", "Plain Name"],
  ])("%s", (_name, name, email, expected) => {
    expect(avatarDisplayName(name, email)).toBe(expected);
  });
});

describe("avatar picture and initial", () => {
  it.each([
    ["the picture first", "https://x/a.png", "/ravo-support.png", "https://x/a.png"],
    ["the fallback without a picture", "", "/ravo-support.png", "/ravo-support.png"],
    ["the initial circle without either", "", "", null],
  ])("source: %s", (_name, picture, fallback, expected) => {
    expect(avatarSource(picture, fallback)).toBe(expected);
  });

  it.each([
    ["a failed picture swaps to the fallback", "https://x/a.png", "/ravo-support.png", "/ravo-support.png"],
    ["a failed fallback is not retried", "/ravo-support.png", "/ravo-support.png", null],
    ["no fallback to swap to", "https://x/a.png", "", null],
  ])("after error: %s", (_name, failed, fallback, expected) => {
    expect(avatarSourceAfterError(failed, fallback)).toBe(expected);
  });

  it.each([
    ["Ravo", "R"],
    ["élodie", "É"],
    ["😀 smile", "😀"],
    ["", ""],
  ])("initial of %j is %j", (name, expected) => {
    expect(avatarInitial(name)).toBe(expected);
  });
});
