import { describe, expect, it } from "vitest";

import type { LibraryArtifact, LibraryJob } from "./model";
import { clipLength, extensionStart, fileName, folderName, homeName, jobLink, jobTitle } from "./names";

const UUID = "0f8fad5b-d9cb-469f-a165-70867728950e";

function job(overrides: Partial<LibraryJob> = {}): LibraryJob {
  return {
    id: 1,
    requestId: "r1",
    status: "completed",
    source: { kind: "youtube", url: "https://www.youtube.com/watch?v=abc", title: "Talk" },
    ranges: [
      { id: "a", startMs: 0, endMs: 30_000 },
      { id: "b", startMs: 60_000, endMs: 89_600 },
    ],
    artifacts: [],
    ...overrides,
  };
}

const video = (path: string, rangeId: string | null = null): LibraryArtifact => ({
  kind: "video",
  path,
  rangeId,
});

describe("file names", () => {
  it.each([
    ["/out/a/clip.mp4", "clip.mp4"],
    ["C:\\out\\clip.mp4", "clip.mp4"],
    ["/out/dir/", "Clip"],
    ["", "Clip"],
    ["plain", "plain"],
  ])("%s → %s", (path, name) => expect(fileName(path)).toBe(name));

  it.each([
    ["clip.mp4", 4],
    ["archive.tar.gz", 11],
    [".hidden", 7],
    ["no-extension", 12],
    ["trailing.", 8],
  ])("caret for %s at %i", (name, at) => expect(extensionStart(name)).toBe(at));
});

describe("job title and link", () => {
  it.each<[LibraryJob["source"], string, string]>([
    [{ kind: "youtube", url: "https://youtu.be/x", title: "Talk" }, "Talk", "https://youtu.be/x"],
    [{ kind: "youtube", url: "https://youtu.be/x", title: null }, "YouTube clip", "https://youtu.be/x"],
    [{ kind: "youtube", url: "https://youtu.be/x" }, "YouTube clip", "https://youtu.be/x"],
    [{ kind: "local", path: "/films/holiday.mkv", title: "" }, "holiday.mkv", "/films/holiday.mkv"],
    [{ kind: "local", path: "/films/holiday.mkv", title: "Trip" }, "Trip", "/films/holiday.mkv"],
  ])("%o", (source, title, link) => {
    expect(jobTitle({ source })).toBe(title);
    expect(jobLink({ source })).toBe(link);
  });
});

describe("display names", () => {
  it.each([
    [`mivra-${UUID}.mp4`, "Talk"],
    [`mivra-${UUID.toUpperCase()}.MP4`, "Talk"],
    [`mivra-${UUID}-2.m4a`, "Talk"],
    [`mivra-${UUID}-combined.mp4`, "Talk"],
    [`mivra-${UUID}-x.mp4`, `mivra-${UUID}-x.mp4`],
    [`mivra-${UUID}`, `mivra-${UUID}`],
    [`mivra-${UUID}.mp4.part`, `mivra-${UUID}.mp4.part`],
    [`mivra-${UUID}.`, `mivra-${UUID}.`],
    [`mivra-${UUID}.m-4`, `mivra-${UUID}.m-4`],
    [`mivra-${UUID.slice(1)}.mp4`, `mivra-${UUID.slice(1)}.mp4`],
    ["my clip #1.mp4", "my clip #1.mp4"],
  ])("at Home %s shows %s", (name, shown) => {
    expect(homeName(job(), video(`/out/${name}`))).toBe(shown);
  });

  const cutTime = (ms: number) => `t${ms / 1000}`;
  it.each([
    ["a", "t0 – t30"],
    ["b", "t60 – t89.6"],
    [null, "t0 – t30, t60 – t89.6"],
    ["gone", ""],
  ])("inside a folder, range %s is named %s", (rangeId, shown) => {
    expect(folderName(job(), video("/out/f/x.mp4", rangeId), cutTime)).toBe(shown);
  });
});

describe("clip length", () => {
  it.each<[string | null, LibraryJob["ranges"], string]>([
    ["a", [{ id: "a", startMs: 0, endMs: 59_600 }], "1:00"],
    ["a", [{ id: "a", startMs: 0, endMs: 59_499 }], "0:59"],
    ["a", [{ id: "a", startMs: 1000, endMs: 3_726_000 }], "62:05"],
    // The total is rounded, not each range: 0.4 s + 0.4 s → 1 s.
    [null, [{ id: "a", startMs: 0, endMs: 400 }, { id: "b", startMs: 0, endMs: 400 }], "0:01"],
    ["missing", [{ id: "a", startMs: 0, endMs: 5000 }], "0:00"],
  ])("range %s of %o → %s", (rangeId, ranges, shown) => {
    expect(clipLength(job({ ranges }), video("/out/x.mp4", rangeId))).toBe(shown);
  });
});
