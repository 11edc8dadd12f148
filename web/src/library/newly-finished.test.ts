import { describe, expect, it } from "vitest";

import type { LibraryData, LibraryJob } from "./model";
import { jobStatuses, newlyFinishedSelection } from "./newly-finished";

const job = (id: number, requestId: string, status: string, paths: string[]): LibraryJob => ({
  id,
  requestId,
  status,
  source: { kind: "youtube", url: "https://youtu.be/x" },
  ranges: [],
  artifacts: paths.map((path) => ({ kind: "video" as const, path })),
});

const data = (jobs: LibraryJob[]): LibraryData => ({
  outputFolder: "/out",
  jobs,
  folders: [
    { name: "A", color: "" },
    { name: "A/B", color: "" },
  ],
  modified: {},
});

describe("newly finished selection", () => {
  const paths = ["/out/home.mp4", "/out/A/a.mp4", "/out/A/B/b.mp4", "/out/A/B/C/unlisted.mp4", "/out/Z/z.mp4"];
  const before = jobStatuses([job(1, "r1", "processing", paths)]);
  const after = data([job(1, "r1", "completed", paths)]);

  it.each([
    [
      "",
      [
        { kind: "artifact", jobId: 1, path: "/out/home.mp4" },
        { kind: "folder", name: "A" },
        // Folders the scan has not listed belong to Home.
        { kind: "artifact", jobId: 1, path: "/out/A/B/C/unlisted.mp4" },
        { kind: "artifact", jobId: 1, path: "/out/Z/z.mp4" },
      ],
    ],
    [
      "A",
      [
        { kind: "artifact", jobId: 1, path: "/out/A/a.mp4" },
        { kind: "folder", name: "A/B" },
      ],
    ],
    ["A/B", [{ kind: "artifact", jobId: 1, path: "/out/A/B/b.mp4" }]],
    ["Q", []],
  ])("at %s", (current, items) => {
    expect(newlyFinishedSelection(before, after, current)).toEqual(items);
  });

  it.each([
    ["first sighting", [], job(2, "r2", "completed", ["/out/x.mp4"])],
    ["already completed", [job(2, "r2", "completed", [])], job(2, "r2", "completed", ["/out/x.mp4"])],
    ["still running", [job(2, "r2", "queued", [])], job(2, "r2", "processing", [])],
    // A reused id with a new request is a different job, seen for the first time.
    ["reused id", [job(2, "old", "failed", [])], job(2, "new", "completed", ["/out/x.mp4"])],
  ])("%s selects nothing", (_, previous, current) => {
    expect(newlyFinishedSelection(jobStatuses(previous), data([current]), "")).toBeNull();
  });
});
