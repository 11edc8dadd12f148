// The parts of the library records this view reads. The foundation's validated
// records satisfy these shapes; keeping them narrow lets the pure rules be
// tested with small fixtures.

export type ArtifactKind = "video" | "audio" | "slide" | "transcript";

export interface LibraryArtifact {
  kind: ArtifactKind;
  path: string;
  rangeId?: string | null;
  exists?: boolean;
  width?: number | null;
  height?: number | null;
}

export interface LibraryRange {
  id: string;
  startMs: number;
  endMs: number;
}

export type LibrarySource =
  | { kind: "youtube"; url: string; title?: string | null }
  | { kind: "local"; path: string; title: string };

export interface LibraryJob {
  id: number;
  requestId: string;
  status: string;
  source: LibrarySource;
  ranges: readonly LibraryRange[];
  artifacts: readonly LibraryArtifact[];
}

export interface LibraryFolder {
  name: string;
  color: string;
}

export interface LibraryData {
  outputFolder: string;
  jobs: readonly LibraryJob[];
  folders: readonly LibraryFolder[];
  modified: Readonly<Record<string, number>>;
}

// A selected item; its identity is the kind with its path or name.
export type LibraryItem =
  | { kind: "artifact"; jobId: number; path: string }
  | { kind: "folder"; name: string };

export function itemKey(item: LibraryItem): string {
  return item.kind === "artifact" ? `artifact:${item.path}` : `folder:${item.name}`;
}

// The one way to name a job's clip as an item.
export function clipItem(job: Pick<LibraryJob, "id">, artifact: Pick<LibraryArtifact, "path">): LibraryItem {
  return { kind: "artifact", jobId: job.id, path: artifact.path };
}
