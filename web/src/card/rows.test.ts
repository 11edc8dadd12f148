import { describe, expect, it } from "vitest";

import { computeRows, dismissKey, keepDismissals, type CardJob, type RowMemory } from "./rows";

type Progress = NonNullable<CardJob["rangeProgress"]>[string];

function job(id: number, status: string, cuts: number, progress: Record<string, Progress> = {}): CardJob {
  return {
    id,
    requestId: `req-${id}`,
    status,
    error: status === "failed" ? "The download failed." : null,
    source: { title: id === 1 ? "A song" : null },
    ranges: Array.from({ length: cuts }, (_, i) => ({
      id: `r${i}`,
      startMs: i * 10_000,
      endMs: i * 10_000 + 5_000,
      mediaKind: i === 1 ? "audio" : "video",
    })),
    rangeProgress: progress,
  };
}

const none = new Set<string>();

// Runs the card over a timeline of (ms, job list) steps, carrying its memory.
function timeline(steps: Array<[number, CardJob[]]>) {
  let memory = new Map<string, RowMemory>();
  return steps.map(([now, jobs]) => {
    const view = computeRows(jobs, none, memory, now);
    memory = view.memory;
    return view;
  });
}

describe("computeRows: rows", () => {
  it("draws one row per cut of unfinished jobs, in order", () => {
    const jobs = [
      job(1, "processing", 2, {
        r0: { stage: "downloading", progress: 40, downloadBytes: 1536, resolutionHeight: 720 },
        r1: { stage: "downloading", progress: 20, downloadBytes: null, resolutionHeight: 480 },
      }),
      job(2, "completed", 1),
      job(3, "cancelled", 1),
      job(4, "queued", 1),
    ];
    const view = computeRows(jobs, none, new Map(), 0);
    expect(view.rows.map((r) => [r.key, r.title, r.span, r.height, r.size, r.progress])).toEqual([
      ["1:r0", "A song", "0:00–0:05", "720p", "1.50 KB", 40],
      // An audio cut shows no resolution.
      ["1:r1", "A song", "0:10–0:15", null, null, 20],
      ["4:r0", "Clip", "0:00–0:05", null, null, 0],
    ]);
    expect(view.activeCount).toBe(3);
    expect(view.overall).toBe(20);
  });

  it.each([
    ["one job with one cut", [job(1, "queued", 1)], 1],
    ["two cuts of one job", [job(1, "queued", 2)], 2],
    ["failed rows are not active", [job(1, "failed", 3), job(2, "queued", 1)], 1],
  ])("counts active rows: %s", (_name, jobs, active) => {
    expect(computeRows(jobs, none, new Map(), 0).activeCount).toBe(active);
  });

  it("shows a failed job's message on its first row only, with no bars", () => {
    const rows = computeRows([job(1, "failed", 3)], none, new Map(), 0).rows;
    expect(rows.map((r) => [r.failed, r.firstOfJob, r.jobError])).toEqual([
      [true, true, "The download failed."],
      [true, false, "The download failed."],
      [true, false, "The download failed."],
    ]);
  });

  it("marks waiting by job status or by the cut's stage", () => {
    const waitingJob = computeRows([job(1, "waiting", 2)], none, new Map(), 0).rows;
    expect(waitingJob.map((r) => r.waiting)).toEqual([true, true]);
    const waitingCut = computeRows(
      [job(1, "processing", 2, { r1: { stage: "waiting", progress: null } })],
      none,
      new Map(),
      0,
    ).rows;
    expect(waitingCut.map((r) => r.waiting)).toEqual([false, true]);
  });
});

describe("computeRows: shown progress", () => {
  const preparing = (progress: number | null) =>
    job(1, "processing", 1, { r0: { stage: "preparing", progress } });

  it("creeps while preparing, keeps its peak and never shows 100", () => {
    const views = timeline([
      [1_000, [job(1, "queued", 1)]],
      [5_000, [preparing(null)]], // first seen processing
      [6_999, [preparing(null)]],
      [7_000, [preparing(null)]],
      [15_000, [preparing(null)]],
      [60_000, [preparing(null)]],
      [61_000, [preparing(4)]], // a later, lower report keeps the peak
      [62_000, [job(1, "processing", 1, { r0: { stage: "downloading", progress: 50 } })]],
      [63_000, [job(1, "processing", 1, { r0: { stage: "cutting", progress: 100 } })]],
    ]);
    expect(views.map((v) => v.rows[0].progress)).toEqual([0, 0, 0, 1, 5, 10, 10, 50, 99]);
  });

  it("does not creep in stages other than preparing", () => {
    const downloading = job(1, "processing", 1, { r0: { stage: "downloading", progress: null } });
    const views = timeline([
      [0, [downloading]],
      [30_000, [downloading]],
    ]);
    expect(views.map((v) => v.rows[0].progress)).toEqual([0, 0]);
  });

  it("a processing stage makes the bar and the overall value indeterminate", () => {
    const view = computeRows(
      [
        job(1, "processing", 2, {
          r0: { stage: "processing", progress: 70 },
          r1: { stage: "downloading", progress: 30 },
        }),
      ],
      none,
      new Map(),
      0,
    );
    expect(view.rows.map((r) => r.progress)).toEqual([null, 30]);
    expect(view.overall).toBeNull();
  });

  it("a failed job's processing stage does not touch the overall value", () => {
    const view = computeRows(
      [job(1, "failed", 1, { r0: { stage: "processing", progress: null } }), job(2, "queued", 2)],
      none,
      new Map(),
      0,
    );
    expect(view.overall).toBe(0);
  });

  it("takes the integer part of the mean, and 0 without active rows", () => {
    const view = computeRows(
      [
        job(1, "processing", 2, {
          r0: { stage: "downloading", progress: 3 },
          r1: { stage: "downloading", progress: 4 },
        }),
      ],
      none,
      new Map(),
      0,
    );
    expect(view.overall).toBe(3);
    expect(computeRows([job(1, "failed", 1)], none, new Map(), 0).overall).toBe(0);
  });

  it("forgets the memory of rows that left", () => {
    const [first, second] = timeline([
      [0, [job(1, "processing", 1), job(2, "processing", 1)]],
      [500, [job(2, "processing", 1)]],
    ]);
    expect([...first.memory.keys()]).toEqual(["1:r0", "2:r0"]);
    expect([...second.memory.keys()]).toEqual(["2:r0"]);
  });
});

describe("dismissed failures", () => {
  it("hides a dismissed failed job and shows it again once retried", () => {
    const failed = job(1, "failed", 3);
    const dismissed = new Set([dismissKey(failed)]);
    expect(computeRows([failed], dismissed, new Map(), 0).rows).toEqual([]);

    const retried = { ...failed, status: "queued", error: null };
    const kept = keepDismissals([retried], dismissed);
    expect(kept.size).toBe(0);
    expect(computeRows([retried], kept, new Map(), 0).rows).toHaveLength(3);
    // Its next failure shows, since the dismissal was forgotten.
    expect(computeRows([failed], kept, new Map(), 0).rows).toHaveLength(3);
  });

  it("a reused id with a new request id is not dismissed", () => {
    const old = job(7, "failed", 1);
    const reused = { ...old, requestId: "another-request" };
    const dismissed = keepDismissals([old], new Set([dismissKey(old)]));
    expect(dismissed.has(dismissKey(old))).toBe(true);
    expect(computeRows([reused], dismissed, new Map(), 0).rows).toHaveLength(1);
  });
});
