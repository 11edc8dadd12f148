import { z } from "zod";

// The page's content policy forbids eval, so zod must not compile parsers;
// and a rule without its own message says only "Invalid input".
z.config({ jitless: true, customError: () => "Invalid input" });

export const YOUTUBE_MAIN_DOMAIN = "youtube.com";
export const YOUTUBE_SHORT_DOMAIN = "youtu.be";

// Lengths count code points, as the back end does, so an emoji is one
// character, not two.
function text(min: number, max = Infinity, trimmed = false) {
  const base = trimmed ? z.string().trim() : z.string();
  return base.check((ctx) => {
    const length = [...ctx.value].length;
    if (length < min) {
      ctx.issues.push({
        code: "too_small",
        origin: "string",
        minimum: min,
        inclusive: true,
        input: ctx.value,
      });
    } else if (length > max) {
      ctx.issues.push({
        code: "too_big",
        origin: "string",
        maximum: max,
        inclusive: true,
        input: ctx.value,
      });
    }
  });
}

export function isYoutubeUrl(value: string): boolean {
  let url: URL;
  try {
    url = new URL(value);
  } catch {
    return false;
  }
  const host = url.hostname.toLowerCase();
  return (
    host === YOUTUBE_SHORT_DOMAIN ||
    host === YOUTUBE_MAIN_DOMAIN ||
    host.endsWith(`.${YOUTUBE_MAIN_DOMAIN}`)
  );
}

export const JOB_STATUSES = [
  "cancelled",
  "waiting",
  "queued",
  "processing",
  "completed",
  "failed",
] as const;
export const JOB_STAGES = [
  "cancelled",
  "waiting",
  "queued",
  "preparing",
  "downloading",
  "cutting",
  "processing",
  "combining",
  "completed",
  "failed",
] as const;

export const JobStatus = z.enum(JOB_STATUSES);
export const JobStage = z.enum(JOB_STAGES);

export const Source = z.discriminatedUnion("kind", [
  z.object({
    kind: z.literal("youtube"),
    url: z.string().refine(isYoutubeUrl, { message: "Use a YouTube video URL" }),
    title: text(1, 200, true).nullish(),
  }),
  z.object({
    kind: z.literal("local"),
    path: text(1, Infinity, true),
    title: text(1, 200, true),
  }),
]);

export const ClipRange = z
  .object({
    id: text(1, 64, true),
    startMs: z.int().min(0),
    endMs: z.int().min(1),
    mediaKind: z.enum(["video", "audio"]),
  })
  .refine((range) => range.endMs > range.startMs, {
    message: "End time must be after start time",
    path: ["endMs"],
  });

export const ProcessingPreset = z.object({
  qualityHeight: z.int().min(144).max(4320).nullable().default(null),
});

const oneMediaKind = {
  message: "Combined batches must use one media kind",
  path: ["ranges"],
};
function combinedUsesOneKind(batch: {
  outputMode: string;
  ranges: { mediaKind: string }[];
}): boolean {
  return (
    batch.outputMode !== "combined" ||
    batch.ranges.every((range) => range.mediaKind === batch.ranges[0]?.mediaKind)
  );
}

const captureBatchShape = {
  requestId: text(1, 128, true),
  source: Source,
  outputMode: z.enum(["separate", "combined"]),
  preset: ProcessingPreset,
  ranges: z.array(ClipRange).min(1).max(20),
};

export const CaptureBatch = z.object(captureBatchShape).refine(combinedUsesOneKind, oneMediaKind);

const positiveOrNull = z.int().min(1).nullable();

export const Artifact = z.object({
  kind: z.enum(["video", "audio", "slide", "transcript"]),
  path: text(1),
  rangeId: z.string().nullable(),
  exists: z.boolean().optional(),
  width: positiveOrNull.default(null),
  height: positiveOrNull.default(null),
});

export const OutputFolder = z.object({
  name: text(1),
  color: z.string().regex(/^#[0-9a-fA-F]{6}$/),
});

export const RangeProgress = z.object({
  stage: JobStage,
  progress: z.number().min(0).max(100).nullable(),
  downloadBytes: positiveOrNull.optional(),
  resolutionHeight: positiveOrNull.optional(),
});

export const JobRecord = z
  .object({
    id: z.int().min(0),
    ...captureBatchShape,
    status: JobStatus,
    stage: JobStage,
    progress: z.int().min(0).max(100).nullable(),
    rangeProgress: z.record(z.string(), RangeProgress).default({}),
    artifacts: z.array(Artifact),
    error: z.string().nullable(),
  })
  .refine(combinedUsesOneKind, oneMediaKind);

// The snapshot's outer shape only: its jobs and folders are checked one by
// one, so one bad record cannot hide the rest of the library.
export const LibrarySnapshot = z.object({
  outputFolder: z.string(),
  jobs: z.array(z.unknown()),
  folders: z.array(z.unknown()),
  modified: z.record(z.string(), z.number()),
  missing: z.array(z.string()),
  error: z.string().nullable(),
});

export const Preferences = z.object({
  setupComplete: z.boolean(),
  background: z.boolean(),
  launchAtLogin: z.boolean(),
  notifications: z.boolean(),
  notificationDecided: z.boolean(),
});

export const BrowserSessions = z.array(z.tuple([z.string(), z.string()]));

export type Source = z.output<typeof Source>;
export type ClipRange = z.output<typeof ClipRange>;
export type ProcessingPreset = z.output<typeof ProcessingPreset>;
export type CaptureBatch = z.output<typeof CaptureBatch>;
export type CaptureBatchInput = z.input<typeof CaptureBatch>;
export type Artifact = z.output<typeof Artifact>;
export type OutputFolder = z.output<typeof OutputFolder>;
export type JobRecord = z.output<typeof JobRecord>;
export type JobStatus = z.output<typeof JobStatus>;
export type JobStage = z.output<typeof JobStage>;
export type LibrarySnapshot = z.output<typeof LibrarySnapshot>;
export type Preferences = z.output<typeof Preferences>;

// A failed check throws the list of failed rules as indented JSON.
export function check<S extends z.ZodType>(schema: S, value: unknown): z.output<S> {
  const result = schema.safeParse(value);
  if (!result.success) throw new Error(result.error.message);
  return result.data;
}
