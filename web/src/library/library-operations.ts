import { toast } from "sonner";

import type { Client } from "../lib/client";
import { COPY_FAILED } from "../lib/desktop-text";
import type { InterfaceState } from "../state/interface-state";
import { reportCaught, showAndReport } from "../state/reports";
import type { Sounds } from "../state/sounds";
import { draggableArtifact, DragOuts, startDrag, type DragArtifact } from "./drag-out";
import { folderLabel } from "./entries";
import { clipItem, type LibraryItem } from "./model";
import { fileName } from "./names";
import {
  copiedText,
  DELETE_FAILED,
  DELETE_REFRESH_FAILED,
  droppedText,
  MOVE_FAILED,
  MOVE_REFRESH_FAILED,
  movedText,
  trashedText,
} from "./texts";

// What "See details" shows of a clip.
export interface ArtifactDetails {
  name: string;
  path: string;
  fileSize: number;
  resolution: string;
  createdAt: string;
  sourceUrl: string | null;
}

export type ClipItem = Extract<LibraryItem, { kind: "artifact" }>;

export const NEW_FOLDER = "New Folder";
// How long a finished drag waits for a drop onto one of our folders to be heard.
const DROP_SETTLE_MS = 250;

export const clipsOf = (items: Iterable<LibraryItem>): ClipItem[] =>
  [...items].filter((item): item is ClipItem => item.kind === "artifact");

export interface LibraryOperationsDeps {
  client: Client;
  sounds: Pick<Sounds, "play">;
  state: Pick<InterfaceState, "takeSnapshot">;
  wait?: (ms: number) => Promise<void>;
}

const pause = (ms: number) => new Promise<void>((resolve) => setTimeout(resolve, ms));

// Every command the library view gives, with what the user sees of it: the
// toasts, the sounds, the failure reports and the refresh after it. Views call
// these and keep only their own state (selection, renaming, the open folder).
export class LibraryOperations {
  readonly dragOuts = new DragOuts();
  private readonly client: Client;
  private readonly sounds: Pick<Sounds, "play">;
  private readonly state: Pick<InterfaceState, "takeSnapshot">;
  private readonly wait: (ms: number) => Promise<void>;

  constructor(deps: LibraryOperationsDeps) {
    this.client = deps.client;
    this.sounds = deps.sounds;
    this.state = deps.state;
    this.wait = deps.wait ?? pause;
  }

  async copy(clips: ClipItem[]): Promise<void> {
    try {
      const count = await this.client.call("copy_artifacts", { items: clips });
      toast.success(copiedText(typeof count === "number" ? count : clips.length));
    } catch {
      toast.error(COPY_FAILED);
    }
  }

  // Only clips move; answers whether the move was done.
  async move(items: LibraryItem[], folder: string): Promise<boolean> {
    const clips = clipsOf(items);
    try {
      await this.client.call("move_library_items", { items: clips, folder });
    } catch {
      toast.error(MOVE_FAILED);
      return false;
    }
    toast.success(movedText(clips.length, folder));
    this.sounds.play("drop");
    await this.refreshOr(MOVE_REFRESH_FAILED);
    return true;
  }

  // The clips among `jobs` whose files (as handed to a drag) were dropped onto `folder`.
  async moveDropped(paths: readonly string[], jobs: readonly { id: number; artifacts: readonly { path: string }[] }[], folder: string): Promise<boolean> {
    const wanted = new Set(paths.map((path) => this.dragOuts.libraryPath(path)));
    const items = jobs.flatMap((job) =>
      job.artifacts.filter((artifact) => wanted.has(artifact.path)).map((artifact) => clipItem(job, artifact)),
    );
    if (items.length === 0) return false;
    this.dragOuts.noteFolderDrop(Date.now());
    return this.move(items, folder);
  }

  // Answers whether the items went to the Trash.
  async remove(items: LibraryItem[]): Promise<boolean> {
    try {
      await this.client.call("delete_library_items", { items });
    } catch {
      toast.error(DELETE_FAILED);
      return false;
    }
    toast.success(trashedText(items.length));
    await this.refreshOr(DELETE_REFRESH_FAILED);
    return true;
  }

  // A "New Folder" in `parent` ("" for the home level); answers the new folder.
  async createFolder(parent: string): Promise<LibraryItem | null> {
    try {
      const name = await this.client.call("create_output_folder", { name: NEW_FOLDER, parent: parent === "" ? null : parent });
      await this.state.takeSnapshot();
      return typeof name === "string" ? { kind: "folder", name } : null;
    } catch (failure) {
      showAndReport(this.client, failure);
      return null;
    }
  }

  // `onRenamed` hears the item's new identity before the refresh shows it.
  async rename(item: LibraryItem, text: string, onRenamed: (renamed: LibraryItem) => void): Promise<void> {
    const now = item.kind === "artifact" ? fileName(item.path) : folderLabel(item.name);
    // The back end refuses an unchanged name; an empty one means no change.
    if (text.trim() === "" || text.trim() === now) return;
    try {
      let renamed: LibraryItem | null = null;
      if (item.kind === "artifact") {
        const path = await this.client.call("rename_artifact", { jobId: item.jobId, path: item.path, name: text });
        if (typeof path === "string") renamed = { ...item, path };
      } else {
        const name = await this.client.call("rename_output_folder", { name: item.name, newName: text });
        if (typeof name === "string") renamed = { kind: "folder", name };
      }
      if (renamed) onRenamed(renamed);
    } catch (failure) {
      showAndReport(this.client, failure);
    }
    await this.quietRefresh();
  }

  async setFolderColor(name: string, color: string): Promise<void> {
    try {
      await this.client.call("set_folder_color", { name, color });
    } catch (failure) {
      showAndReport(this.client, failure);
      return;
    }
    await this.quietRefresh();
  }

  // A failure is reported and passed on, for the details dialog to show.
  async details(jobId: number, path: string): Promise<ArtifactDetails> {
    try {
      return (await this.client.call("artifact_details", { jobId, path })) as ArtifactDetails;
    } catch (failure) {
      reportCaught(this.client, failure);
      throw failure;
    }
  }

  async openSource(url: string): Promise<void> {
    await this.client.call("open_source_url", { url }).catch((failure: unknown) => showAndReport(this.client, failure));
  }

  async reveal(path: string): Promise<void> {
    await this.client.call("reveal_artifact", { path }).catch((failure: unknown) => showAndReport(this.client, failure));
  }

  // The files a drag of these clips hands over, in the same order.
  draggableFiles(clips: readonly { jobId: number; path: string }[]): Promise<DragArtifact[]> {
    return Promise.all(clips.map((clip) => draggableArtifact(this.client, clip.jobId, clip.path)));
  }

  // Drags the files out of the window; answers once the drag has ended, and
  // whether it ended in a drop. `files[i]` stands for the clip `clips[i]`.
  async dragOut(files: readonly DragArtifact[], clips: readonly { path: string }[], image: string): Promise<{ dropped: boolean; startedAt: number }> {
    this.dragOuts.started(files.map((file, index) => [file.path, clips[index]!.path]));
    const startedAt = Date.now();
    const result = await startDrag(this.client, files.map((file) => file.path), image);
    return { dropped: result === "Dropped", startedAt };
  }

  // A drop elsewhere is confirmed; a drop onto one of our folders shows the move's toast instead.
  async confirmDrop(count: number, startedAt: number): Promise<void> {
    await this.wait(DROP_SETTLE_MS);
    if (this.dragOuts.folderDropSince(startedAt)) return;
    toast.success(droppedText(count));
    this.sounds.play("drop");
  }

  private async refreshOr(failureText: string): Promise<void> {
    try {
      await this.state.takeSnapshot();
    } catch {
      toast.error(failureText);
    }
  }

  private async quietRefresh(): Promise<void> {
    await this.state.takeSnapshot().catch((failure: unknown) => showAndReport(this.client, failure));
  }
}
