import type { LibraryArtifact, LibraryData, LibraryFolder, LibraryJob } from "./model";
import { jobLink, jobTitle } from "./names";

const slashes = (path: string) => path.replaceAll("\\", "/");

// The folder a clip lies in, relative to the output folder; empty at the top.
export function clipFolder(outputFolder: string, path: string): string {
  const root = slashes(outputFolder).replace(/\/$/, "") + "/";
  const clip = slashes(path);
  if (!clip.startsWith(root)) return "";
  const rest = clip.slice(root.length);
  const cut = rest.lastIndexOf("/");
  return cut < 0 ? "" : rest.slice(0, cut);
}

export function parentFolder(name: string): string {
  const cut = name.lastIndexOf("/");
  return cut < 0 ? "" : name.slice(0, cut);
}

export function folderLabel(name: string): string {
  return name.slice(name.lastIndexOf("/") + 1);
}

// How many clips lie in each folder's subtree, counted once per clip and
// ancestor rather than once per clip and folder.
function subtreeCounts(clips: readonly ClipEntry[]): Map<string, number> {
  const counts = new Map<string, number>();
  for (const clip of clips) {
    for (let folder = clip.folder; folder !== ""; folder = parentFolder(folder)) {
      counts.set(folder, (counts.get(folder) ?? 0) + 1);
    }
  }
  return counts;
}

export function passesSearch(job: LibraryJob, search: string): boolean {
  const text = search.toLowerCase();
  if (text === "") return true;
  return [jobTitle(job), jobLink(job), ...job.artifacts.map((a) => a.path)].some((value) =>
    value.toLowerCase().includes(text),
  );
}

export interface ClipEntry {
  job: LibraryJob;
  artifact: LibraryArtifact;
  // The listed folder holding the clip, or "" at Home.
  folder: string;
}

export interface FolderEntry extends LibraryFolder {
  label: string;
  count: number;
}

export interface Entries {
  folders: FolderEntry[];
  clips: ClipEntry[];
}

// Newest first; equal times keep the given order (Array.sort is stable).
function newestFirst<T>(items: T[], time: (item: T) => number): T[] {
  return items.sort((a, b) => time(b) - time(a));
}

// The clips of completed jobs passing the search, each placed in its listed
// folder or at Home.
export function passingClips(data: LibraryData, search: string): ClipEntry[] {
  const listed = new Set(data.folders.map((folder) => folder.name));
  const clips: ClipEntry[] = [];
  for (const job of data.jobs) {
    if (job.status !== "completed" || !passesSearch(job, search)) continue;
    for (const artifact of job.artifacts) {
      const folder = clipFolder(data.outputFolder, artifact.path);
      clips.push({ job, artifact, folder: listed.has(folder) ? folder : "" });
    }
  }
  return clips;
}

// What the view shows at Home (current "") or inside a folder.
export function libraryEntries(data: LibraryData, current: string, search: string): Entries {
  const modifiedAt = (key: string) => data.modified[key] ?? 0;
  const clips = passingClips(data, search);
  const text = search.toLowerCase();
  const counts = subtreeCounts(clips);

  const folders = newestFirst(
    data.folders.filter((folder) => parentFolder(folder.name) === current),
    (folder) => modifiedAt(folder.name),
  )
    .map((folder) => ({
      ...folder,
      label: folderLabel(folder.name),
      count: counts.get(folder.name) ?? 0,
    }))
    .filter((folder) => folder.count > 0 || folder.name.toLowerCase().includes(text));

  let shown: ClipEntry[];
  if (current === "") {
    const newest = new Map<LibraryJob, number>();
    for (const job of data.jobs) {
      newest.set(job, Math.max(0, ...job.artifacts.map((a) => modifiedAt(a.path))));
    }
    const order = newestFirst([...new Set(clips.map((clip) => clip.job))], (job) => newest.get(job) ?? 0);
    const rank = new Map(order.map((job, index) => [job, index]));
    shown = clips
      .filter((clip) => clip.folder === "")
      .sort((a, b) => (rank.get(a.job) ?? 0) - (rank.get(b.job) ?? 0));
  } else {
    shown = newestFirst(
      clips.filter((clip) => clip.folder === current),
      (clip) => modifiedAt(clip.artifact.path),
    );
  }
  return { folders, clips: shown };
}
