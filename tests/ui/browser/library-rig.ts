// What the library browser tests share: a library back end answered inside the
// browser (snapshot, library commands, drag-out, drop events, local files)
// that records every call, on top of the test host for everything else.
import { execFileSync } from "node:child_process";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";

import type { Locator, Page, Route } from "@playwright/test";

import type { Host } from "../support/fixtures";
import { routeThumbnails } from "../support/outside";

export { expect, test } from "../support/fixtures";

// The output folder: a fixed name for these tests, linked for each test to a
// real folder in the host's home, so the host serves its images and its media
// server plays its clips under the real scope rules.
const ROOT = fs.mkdtempSync(path.join(os.tmpdir(), "mivra-ui-library-"));
export const OUT = path.join(ROOT, "out");
const ICON = path.join(OUT, ".icon.png");
const STORYBOARD = path.join(OUT, ".storyboard.png");
const UUID = "0f8fad5b-d9cb-469f-a165-70867728950e";
export const GENERATED = `${OUT}/mivra-${UUID}.mp4`;

export type Sent = { name: string; args: Record<string, unknown> };
type Artifact = { kind: string; path: string; rangeId: string | null; width: number | null; height: number | null };
export type Job = {
  id: number;
  requestId: string;
  source: { kind: "youtube"; url: string; title: string | null } | { kind: "local"; path: string; title: string };
  outputMode: "separate";
  preset: { qualityHeight: null };
  ranges: { id: string; startMs: number; endMs: number; mediaKind: "video" | "audio" }[];
  status: string;
  stage: string;
  progress: number | null;
  rangeProgress: Record<string, never>;
  artifacts: Artifact[];
  error: string | null;
};

let nextId = 1;
export function job(title: string, paths: string[], status = "completed"): Job {
  const id = nextId++;
  return {
    id,
    requestId: `request-${id}`,
    source: { kind: "youtube", url: `https://www.youtube.com/watch?v=video${id}`, title },
    outputMode: "separate",
    preset: { qualityHeight: null },
    ranges: [{ id: "r", startMs: 5_000, endMs: 64_600, mediaKind: "video" }],
    status,
    stage: status === "completed" ? "completed" : "queued",
    progress: null,
    rangeProgress: {},
    artifacts: paths.map((p) => ({
      kind: p.endsWith(".m4a") ? "audio" : "video",
      path: p,
      rangeId: "r",
      width: 1920,
      height: 1080,
    })),
    error: null,
  };
}

// A small PNG with a pHYs chunk, as file icons usually carry one.
export const ICON_PNG = Buffer.from(
  "iVBORw0KGgoAAAANSUhEUgAAAAgAAAAICAYAAADED76LAAAACXBIWXMAABYlAAAWJQFJUiTwAAAAEklEQVR4nGM4oWHzHx9mGBkKAHkRisEVEaP4AAAAAElFTkSuQmCC",
  "base64",
);

// A short H.264/AAC clip made at test time.
let clipFile: string | null = null;
export function realClip(): string {
  if (clipFile) return clipFile;
  clipFile = path.join(ROOT, "clip.mp4");
  execFileSync("ffmpeg", [
    "-v", "error", "-f", "lavfi", "-i", "testsrc=size=320x180:rate=25:duration=30",
    "-f", "lavfi", "-i", "sine=frequency=440:duration=30",
    "-c:v", "libx264", "-pix_fmt", "yuv420p", "-c:a", "aac", "-movflags", "+faststart", "-shortest", clipFile,
  ]);
  return clipFile;
}

type Held = { resolve(value: unknown): void };

export class Library {
  readonly sent: Sent[] = [];
  jobs: Job[];
  folders: { name: string; color: string }[];
  modified: Record<string, number> = {};
  missing: string[] = [];
  // Commands answered with a failure text.
  failing = new Map<string, string>();
  // The drag-out waiting for its result, and the drop listener waiting for events.
  drag: Held | null = null;
  private drops: Held | null = null;
  private queuedDrops: unknown[][] = [];

  constructor(jobs: Job[], folders: string[] = []) {
    this.jobs = jobs;
    this.folders = folders.map((name) => ({ name, color: "#5266EB" }));
    jobs.forEach((j, index) => j.artifacts.forEach((a) => (this.modified[a.path] = 1000 - index)));
  }

  named(name: string): Record<string, unknown>[] {
    return this.sent.filter((entry) => entry.name === name).map((entry) => entry.args);
  }

  // Window drop events, delivered to the page's held listen call.
  dropEvents(events: unknown[]) {
    if (this.drops) {
      this.drops.resolve(events);
      this.drops = null;
    } else this.queuedDrops.push(events);
  }

  private artifacts() {
    return this.jobs.flatMap((j) => j.artifacts.map((a) => ({ job: j, artifact: a })));
  }

  private movePath(from: string, to: string) {
    for (const { artifact } of this.artifacts()) if (artifact.path === from) artifact.path = to;
    this.modified[to] = this.modified[from] ?? 0;
  }

  // library_snapshot as the back end answers it: with `since`, unchanged or
  // the whole snapshot under a new version; without, the plain snapshot.
  private version = { text: "", number: 0 };
  private snapshotSince(since: unknown) {
    const snapshot = {
      outputFolder: OUT,
      jobs: this.jobs,
      folders: this.folders,
      modified: this.modified,
      missing: this.missing,
      error: null,
    };
    if (typeof since !== "string") return snapshot;
    const text = JSON.stringify(snapshot);
    if (text !== this.version.text) this.version = { text, number: this.version.number + 1 };
    const version = String(this.version.number);
    return since === version ? { version, unchanged: true } : { version, snapshot };
  }

  private answer(name: string, args: Record<string, unknown>): Promise<unknown> | unknown {
    const failure = this.failing.get(name);
    if (failure !== undefined) throw new Error(failure);
    switch (name) {
      case "desktop_preferences":
        return { setupComplete: true, background: false, launchAtLogin: false, notifications: true, notificationDecided: true };
      case "library_snapshot":
        return this.snapshotSince(args.since);
      case "copy_artifacts":
        return (args.items as unknown[]).length;
      case "rename_artifact": {
        const target = `${path.posix.dirname(args.path as string)}/${(args.name as string).trim()}`;
        if (target === args.path) throw new Error("A file with that name already exists");
        this.movePath(args.path as string, target);
        return target;
      }
      case "create_output_folder": {
        const parent = args.parent ? `${args.parent}/` : "";
        let name = `${parent}${args.name}`;
        for (let n = 2; this.folders.some((f) => f.name === name); n++) name = `${parent}${args.name} (${n})`;
        this.folders.push({ name, color: "#FE2C55" });
        return name;
      }
      case "rename_output_folder": {
        const folder = this.folders.find((f) => f.name === args.name);
        if (!folder) throw new Error("Folder no longer exists");
        const parent = path.posix.dirname(folder.name);
        folder.name = `${parent === "." ? "" : `${parent}/`}${(args.newName as string).trim()}`;
        return folder.name;
      }
      case "set_folder_color":
        this.folders.find((f) => f.name === args.name)!.color = args.color as string;
        return null;
      case "move_library_items":
        for (const item of args.items as { path: string }[]) {
          this.movePath(item.path, `${OUT}/${args.folder}/${path.posix.basename(item.path)}`);
        }
        return null;
      case "delete_library_items":
        for (const item of args.items as { kind: string; path?: string; name?: string }[]) {
          if (item.kind === "folder") this.folders = this.folders.filter((f) => f.name !== item.name);
          for (const j of this.jobs) j.artifacts = j.artifacts.filter((a) => a.path !== item.path);
        }
        this.jobs = this.jobs.filter((j) => j.artifacts.length > 0);
        return null;
      case "draggable_artifact":
        return { path: `/canonical${args.path}`, iconPath: ICON };
      case "drag.start_drag":
        return new Promise((resolve) => (this.drag = { resolve }));
      case "event.listen":
        if (args.listener === undefined) return 1;
        if (this.queuedDrops.length) return this.queuedDrops.shift();
        return new Promise((resolve) => (this.drops = { resolve }));
      case "event.unlisten":
        return null;
      case "clip_storyboard":
        return STORYBOARD;
      case "artifact_details":
        return {
          name: path.posix.basename(args.path as string),
          path: args.path,
          fileSize: 15_728_640,
          resolution: "3840 × 2160",
          createdAt: "",
          sourceUrl: null,
        };
      case "reveal_artifact":
      case "open_source_url":
        return null;
      default:
        return undefined;
    }
  }

  // Puts the output folder in the host's home and the clip files in it.
  place(home: string) {
    const real = path.join(home, "out");
    fs.mkdirSync(real, { recursive: true });
    fs.rmSync(OUT, { force: true });
    fs.symlinkSync(real, OUT);
    fs.writeFileSync(ICON, ICON_PNG);
    fs.writeFileSync(STORYBOARD, ICON_PNG);
    for (const file of this.jobs.flatMap((j) => j.artifacts.map((a) => a.path))) {
      fs.mkdirSync(path.dirname(file), { recursive: true });
      // One clip's bytes under every name: large libraries stay small on disk.
      if (fs.existsSync(file)) continue;
      try {
        fs.linkSync(realClip(), file);
      } catch {
        fs.copyFileSync(realClip(), file);
      }
    }
  }

  async install(page: Page): Promise<void> {
    await routeThumbnails(page);
    await page.route("**/__ipc/**", async (route: Route) => {
      const url = new URL(route.request().url());
      const name = decodeURIComponent(url.pathname.slice("/__ipc/".length));
      const args = JSON.parse(route.request().postData() || "{}") as Record<string, unknown>;
      this.sent.push({ name, args });
      let value: unknown;
      try {
        value = await this.answer(name, args);
      } catch (failure) {
        return route.fulfill({ status: 400, contentType: "text/plain", body: (failure as Error).message });
      }
      if (value === undefined) return route.fallback();
      return route.fulfill({ status: 200, contentType: "application/json", body: JSON.stringify(value) });
    });
  }
}

export async function openLibrary(page: Page, host: Host, library: Library): Promise<Library> {
  library.place(host.info.home);
  await library.install(page);
  await page.goto("/");
  await page.locator("[data-entry]").first().waitFor();
  return library;
}

export const entry = (page: Page, key: string): Locator => page.locator(`[data-entry="${key}"]`);
export const clip = (page: Page, file: string): Locator => entry(page, `artifact:${OUT}/${file}`);
export const folder = (page: Page, name: string): Locator => entry(page, `folder:${name}`);
export const selected = (page: Page) =>
  page.locator('[data-entry][aria-pressed="true"]').evaluateAll((all) => all.map((e) => (e as HTMLElement).dataset.entry));
export const toasts = (page: Page) => page.locator("[data-sonner-toast]");
