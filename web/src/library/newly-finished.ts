import { clipFolder } from "./entries";
import { clipItem, itemKey, type LibraryData, type LibraryItem } from "./model";

// Job ids are reused after a clean-up, so a job is known by id and request.
export type StatusMap = ReadonlyMap<string, string>;

const jobKey = (job: { id: number; requestId: string }) => `${job.id}\u0000${job.requestId}`;

export function jobStatuses(jobs: LibraryData["jobs"]): StatusMap {
  return new Map(jobs.map((job) => [jobKey(job), job.status]));
}

// The items to select for jobs that finished since `before`: each clip when
// it shows at the current level, else the folder just below that level which
// holds it, else nothing. None at all when nothing newly finished.
export function newlyFinishedSelection(
  before: StatusMap,
  data: LibraryData,
  current: string,
): LibraryItem[] | null {
  const finished = data.jobs.filter((job) => {
    const previous = before.get(jobKey(job));
    return job.status === "completed" && previous !== undefined && previous !== "completed";
  });
  if (finished.length === 0) return null;

  const listed = new Set(data.folders.map((folder) => folder.name));
  const items = new Map<string, LibraryItem>();
  const add = (item: LibraryItem) => items.set(itemKey(item), item);
  for (const job of finished) {
    for (const artifact of job.artifacts) {
      const raw = clipFolder(data.outputFolder, artifact.path);
      const folder = listed.has(raw) ? raw : "";
      if (folder === current) {
        add(clipItem(job, artifact));
        continue;
      }
      const prefix = current === "" ? "" : current + "/";
      if (!folder.startsWith(prefix)) continue;
      const next = folder.slice(prefix.length).split("/")[0];
      add({ kind: "folder", name: prefix + next });
    }
  }
  return [...items.values()];
}
