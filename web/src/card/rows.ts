// What the processing card shows for the job list: one row per unfinished cut.

import { cutSpan } from "../lib/cut-time";
import { sizeText } from "../lib/size-text";

// The parts of a job record the card reads.
export interface CardJob {
  id: number;
  requestId: string;
  status: string;
  error: string | null;
  source: { title?: string | null };
  ranges: ReadonlyArray<{ id: string; startMs: number; endMs: number; mediaKind: string }>;
  rangeProgress?: Readonly<
    Record<
      string,
      {
        stage: string;
        progress: number | null;
        downloadBytes?: number | null;
        resolutionHeight?: number | null;
      }
    >
  >;
}

export interface CardRow {
  key: string;
  jobId: number;
  // The job's dismissal key (see dismissKey).
  jobKey: string;
  title: string;
  span: string;
  height: string | null;
  size: string | null;
  failed: boolean;
  // The first row of a failed job carries its message and Retry.
  firstOfJob: boolean;
  jobError: string | null;
  // Shown percentage; null draws an indeterminate bar.
  progress: number | null;
  waiting: boolean;
}

export interface RowMemory {
  processingSince: number | null;
  peak: number;
}

export interface CardView {
  rows: CardRow[];
  activeCount: number;
  overall: number | null;
  memory: Map<string, RowMemory>;
}

const PREPARING_STEP_MS = 2000;
const PREPARING_CAP = 10;
const REPORTED_CAP = 99;

// A job's failure stays dismissed only for that submission: ids come back
// after clean-up, with a new request id.
export const dismissKey = (job: Pick<CardJob, "id" | "requestId">) => `${job.id}:${job.requestId}`;

// Dismissals of jobs seen not failed are dropped, so a later failure shows.
export function keepDismissals(
  jobs: readonly CardJob[],
  dismissed: ReadonlySet<string>,
): Set<string> {
  const kept = new Set(dismissed);
  for (const job of jobs) if (job.status !== "failed") kept.delete(dismissKey(job));
  return kept;
}

export function computeRows(
  jobs: readonly CardJob[],
  dismissed: ReadonlySet<string>,
  memory: ReadonlyMap<string, RowMemory>,
  now: number,
): CardView {
  const rows: CardRow[] = [];
  const nextMemory = new Map<string, RowMemory>();
  const activeStages: string[] = [];
  for (const job of jobs) {
    if (job.status === "completed" || job.status === "cancelled") continue;
    const failed = job.status === "failed";
    if (failed && dismissed.has(dismissKey(job))) continue;
    const processing = job.status === "processing";
    job.ranges.forEach((range, index) => {
      const key = `${job.id}:${range.id}`;
      const entry = job.rangeProgress?.[range.id];
      const stage = entry?.stage ?? "queued";
      const reported = entry?.progress == null ? null : Math.min(REPORTED_CAP, entry.progress);

      const previous = memory.get(key) ?? { processingSince: null, peak: 0 };
      const processingSince =
        processing && previous.processingSince === null ? now : previous.processingSince;
      const elapsed = processing && processingSince !== null ? now - processingSince : 0;
      // Preparing reports no percentage: creep a point every 2 s, to 10 at most.
      const creep =
        stage === "preparing"
          ? Math.min(PREPARING_CAP, Math.floor(Math.max(0, elapsed) / PREPARING_STEP_MS))
          : 0;
      const peak = Math.max(previous.peak, reported ?? creep);
      nextMemory.set(key, { processingSince, peak });

      const height = range.mediaKind === "video" ? entry?.resolutionHeight : null;
      rows.push({
        key,
        jobId: job.id,
        jobKey: dismissKey(job),
        title: job.source.title || "Clip",
        span: cutSpan(range.startMs, range.endMs),
        height: height == null ? null : `${height}p`,
        size: entry?.downloadBytes == null ? null : sizeText(entry.downloadBytes),
        failed,
        firstOfJob: index === 0,
        jobError: job.error,
        progress: stage === "processing" ? null : peak,
        waiting: job.status === "waiting" || stage === "waiting",
      });
      if (!failed) activeStages.push(stage);
    });
  }
  const active = rows.filter((row) => !row.failed);
  let overall: number | null = 0;
  if (activeStages.includes("processing")) overall = null;
  else if (active.length > 0) {
    overall = Math.floor(active.reduce((sum, row) => sum + (row.progress ?? 0), 0) / active.length);
  }
  return { rows, activeCount: active.length, overall, memory: nextMemory };
}
