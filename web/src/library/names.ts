import type { LibraryArtifact, LibraryJob } from "./model";

// The part after the last "/" or "\"; "Clip" when that is empty.
export function fileName(path: string): string {
  const cut = Math.max(path.lastIndexOf("/"), path.lastIndexOf("\\"));
  const name = path.slice(cut + 1);
  return name === "" ? "Clip" : name;
}

export function jobTitle(job: Pick<LibraryJob, "source">): string {
  const { source } = job;
  if (source.title) return source.title;
  return source.kind === "local" ? fileName(source.path) : "YouTube clip";
}

export function jobLink(job: Pick<LibraryJob, "source">): string {
  return job.source.kind === "youtube" ? job.source.url : job.source.path;
}

// File names the cutter gives its own output: nothing a person would recognise.
// The extension may hold digits, as the cutter's own ".mp4" and ".m4a" do.
const GENERATED_NAME =
  /^mivra-[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}(?:-[0-9]+|-combined)?\.[a-z0-9]+$/i;

export function isGeneratedName(name: string): boolean {
  return GENERATED_NAME.test(name);
}

// The ranges an artifact was cut from: the one its rangeId names, else all.
export function artifactRanges(job: LibraryJob, artifact: LibraryArtifact) {
  if (artifact.rangeId == null) return job.ranges;
  return job.ranges.filter((range) => range.id === artifact.rangeId);
}

export function homeName(job: LibraryJob, artifact: LibraryArtifact): string {
  const name = fileName(artifact.path);
  return isGeneratedName(name) ? jobTitle(job) : name;
}

// Inside a folder a clip is named by its cut times.
export function folderName(
  job: LibraryJob,
  artifact: LibraryArtifact,
  cutTime: (ms: number) => string,
): string {
  return artifactRanges(job, artifact)
    .map((range) => `${cutTime(range.startMs)} – ${cutTime(range.endMs)}`)
    .join(", ");
}

// Where the extension starts: the last point, unless it is the first character.
export function extensionStart(name: string): number {
  const dot = name.lastIndexOf(".");
  return dot > 0 ? dot : name.length;
}

// Total cut length as m:ss; the total is rounded before it is split.
export function clipLength(job: LibraryJob, artifact: LibraryArtifact): string {
  const totalMs = artifactRanges(job, artifact).reduce(
    (sum, range) => sum + (range.endMs - range.startMs),
    0,
  );
  const seconds = Math.round(totalMs / 1000);
  return `${Math.floor(seconds / 60)}:${String(seconds % 60).padStart(2, "0")}`;
}
