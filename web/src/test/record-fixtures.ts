// Records as the back end sends them, for tests of the page and of the
// browser: plain data, so a test can also send what the checks must refuse.

// A processing job of one local video range, with its clip.
export function jobRecord(id: number, fields: Record<string, unknown> = {}) {
  return {
    id,
    requestId: `req-${id}`,
    source: { kind: "local", path: "/v.mp4", title: "Video" },
    outputMode: "separate",
    preset: { qualityHeight: null },
    ranges: [{ id: "r1", startMs: 0, endMs: 1000, mediaKind: "video" }],
    status: "processing",
    stage: "processing",
    progress: null,
    artifacts: [{ kind: "video", path: `/out/${id}.mp4`, rangeId: "r1" }],
    error: null,
    ...fields,
  };
}

// What library_snapshot answers, around the given jobs.
export function librarySnapshot(jobs: unknown[], fields: Record<string, unknown> = {}) {
  return { outputFolder: "/out", jobs, folders: [], modified: {}, missing: [], error: null, ...fields };
}
