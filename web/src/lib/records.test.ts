import { describe, expect, it } from "vitest";

import {
  Artifact,
  CaptureBatch,
  check,
  ClipRange,
  JobRecord,
  OutputFolder,
  ProcessingPreset,
  Source,
} from "./records";

const range = { id: "r1", startMs: 0, endMs: 1000, mediaKind: "video" };
const batch = {
  requestId: "req",
  source: { kind: "youtube", url: "https://www.youtube.com/watch?v=abc" },
  outputMode: "separate",
  preset: { qualityHeight: null },
  ranges: [range],
};
const job = {
  ...batch,
  id: 1,
  status: "completed",
  stage: "completed",
  progress: 100,
  artifacts: [{ kind: "video", path: "/out/a.mp4", rangeId: "r1" }],
  error: null,
};

function failure(schema: Parameters<typeof check>[0], value: unknown) {
  try {
    check(schema, value);
  } catch (error) {
    return JSON.parse((error as Error).message) as { message: string; path: unknown[] }[];
  }
  throw new Error("the check passed");
}

describe("record checks", () => {
  it.each([
    ["short link", "https://youtu.be/abc"],
    ["subdomain", "https://m.youtube.com/watch?v=abc"],
    ["plain http passes here", "http://youtube.com/watch?v=abc"],
  ])("accepts a YouTube url: %s", (_, url) => {
    expect(check(Source, { kind: "youtube", url })).toEqual({ kind: "youtube", url });
  });

  it.each([
    ["host merely ending in the name", "https://notyoutube.com/watch?v=abc"],
    ["not a url", "youtube.com/watch"],
    ["other site", "https://vimeo.com/1"],
  ])("refuses %s", (_, url) => {
    expect(failure(Source, { kind: "youtube", url })).toEqual([
      expect.objectContaining({ message: "Use a YouTube video URL", path: ["url"] }),
    ]);
  });

  it.each([
    [200, true],
    [201, false],
  ])("counts a title's length in code points (%i emoji)", (count, ok) => {
    const value = { kind: "local", path: " /a.mp4 ", title: "😀".repeat(count) };
    if (ok) expect(check(Source, value)).toMatchObject({ path: "/a.mp4", title: value.title });
    else expect(failure(Source, value)[0]).toMatchObject({ path: ["title"], message: "Invalid input" });
  });

  it("trims texts and yields the trimmed form", () => {
    const parsed = check(Source, { kind: "local", path: "  /a.mp4 ", title: " Clip " });
    expect(parsed).toEqual({ kind: "local", path: "/a.mp4", title: "Clip" });
    expect(failure(Source, { kind: "local", path: "/a", title: "   " })[0].path).toEqual(["title"]);
  });

  it.each([
    [{ ...range, endMs: 0 }, ["endMs"], "Invalid input"],
    [{ ...range, startMs: 500, endMs: 500 }, ["endMs"], "End time must be after start time"],
    [{ ...range, startMs: -1 }, ["startMs"], "Invalid input"],
    [{ ...range, startMs: 1.5 }, ["startMs"], "Invalid input"],
    [{ ...range, id: "x".repeat(65) }, ["id"], "Invalid input"],
  ])("refuses a bad range %#", (value, path, message) => {
    expect(failure(ClipRange, value)[0]).toMatchObject({ path, message });
  });

  it.each([
    [{}, { qualityHeight: null }],
    [{ qualityHeight: null }, { qualityHeight: null }],
    [{ qualityHeight: 144 }, { qualityHeight: 144 }],
    [{ qualityHeight: 4320 }, { qualityHeight: 4320 }],
  ])("accepts the preset %j", (value, parsed) => {
    expect(check(ProcessingPreset, value)).toEqual(parsed);
  });

  it.each([{ qualityHeight: 100 }, { qualityHeight: 4321 }, { qualityHeight: 720.5 }])(
    "refuses the preset %j",
    (value) => {
      expect(ProcessingPreset.safeParse(value).success).toBe(false);
    },
  );

  it("refuses a combined batch mixing media kinds, on ranges", () => {
    const mixed = {
      ...batch,
      outputMode: "combined",
      ranges: [range, { ...range, id: "r2", mediaKind: "audio" }],
    };
    expect(failure(CaptureBatch, mixed)).toEqual([
      expect.objectContaining({ path: ["ranges"], message: "Combined batches must use one media kind" }),
    ]);
    expect(check(CaptureBatch, { ...mixed, outputMode: "separate" }).ranges).toHaveLength(2);
  });

  it.each([
    [0, false],
    [1, true],
    [20, true],
    [21, false],
  ])("takes %i ranges: %s", (count, ok) => {
    const ranges = Array.from({ length: count }, (_, i) => ({ ...range, id: `r${i}` }));
    expect(CaptureBatch.safeParse({ ...batch, ranges }).success).toBe(ok);
  });

  it("fills absent fields and drops unnamed keys of a job", () => {
    const parsed = check(JobRecord, { ...job, captureOrigin: "extension" });
    expect(parsed).not.toHaveProperty("captureOrigin");
    expect(parsed.rangeProgress).toEqual({});
    expect(parsed.artifacts[0]).toEqual({
      kind: "video",
      path: "/out/a.mp4",
      rangeId: "r1",
      width: null,
      height: null,
    });
  });

  it.each([
    [{ progress: 101 }, ["progress"]],
    [{ status: "paused" }, ["status"]],
    [{ id: -1 }, ["id"]],
    [{ rangeProgress: { r1: { stage: "cutting", progress: 120 } } }, ["rangeProgress", "r1", "progress"]],
    [{ artifacts: [{ kind: "video", path: "/a", rangeId: null, width: 0 }] }, ["artifacts", 0, "width"]],
  ])("refuses a job with %j", (change, path) => {
    expect(failure(JobRecord, { ...job, ...change })[0].path).toEqual(path);
  });

  it.each([
    [{ name: "Trips", color: "#A1b2C3" }, true],
    [{ name: "Trips", color: "#abc" }, false],
    [{ name: "", color: "#aabbcc" }, false],
  ])("checks the folder %j", (value, ok) => {
    expect(OutputFolder.safeParse(value).success).toBe(ok);
  });

  it("keeps an artifact's exists flag when given", () => {
    expect(check(Artifact, { kind: "audio", path: "/a.m4a", rangeId: null, exists: false }).exists).toBe(false);
  });
});
