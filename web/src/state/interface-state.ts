import { z } from "zod";

import { callChecked, type Client } from "../lib/client";
import { errorText } from "../lib/error-text";
import {
  Artifact,
  BrowserSessions,
  CaptureBatch,
  check,
  JobRecord,
  LibrarySnapshot,
  OutputFolder,
  ProcessingPreset,
} from "../lib/records";
import { openSettings, chooseFolder, type SettingsStore } from "../lib/shell";
import type { Sounds } from "./sounds";

export const POLL_DELAY_MS = 800;

export interface Timers {
  setTimeout(run: () => void, ms: number): unknown;
  clearTimeout(handle: unknown): void;
}

export interface LibraryData {
  outputFolder: string;
  jobs: JobRecord[];
  folders: OutputFolder[];
  modified: Record<string, number>;
}

export interface BrowserSession {
  id: string;
  label: string;
}

export interface InterfaceData {
  library: LibraryData;
  actionError: string | null;
  snapshotError: string | null;
  cookieBrowser: string;
  browsers: BrowserSession[];
  activePreset: ProcessingPreset;
  extensionConnected: boolean;
}

export interface InterfaceDeps {
  client: Client;
  sounds: Sounds;
  timers?: Timers;
  // True while the document is visible and focused: only then may the
  // "complete" sound play.
  attentive?: () => boolean;
}

const NO_PRESET: ProcessingPreset = { qualityHeight: null };

const INITIAL: InterfaceData = {
  library: { outputFolder: "", jobs: [], folders: [], modified: {} },
  actionError: null,
  snapshotError: null,
  cookieBrowser: "",
  browsers: [],
  activePreset: NO_PRESET,
  extensionConnected: false,
};

// The error a view shows: the last action's failure first, else the
// snapshot's own error.
export function shownError(data: InterfaceData): string | null {
  return data.actionError ?? data.snapshotError;
}

export function isActiveStatus(status: JobRecord["status"]): boolean {
  return status === "waiting" || status === "queued" || status === "processing";
}

const defaultTimers: Timers = {
  setTimeout: (run, ms) => globalThis.setTimeout(run, ms),
  clearTimeout: (handle) => globalThis.clearTimeout(handle as ReturnType<typeof setTimeout>),
};

function defaultAttentive(): boolean {
  return document.visibilityState === "visible" && document.hasFocus();
}

type Issue = z.core.$ZodIssue;

function issuesAt(prefix: (string | number)[], issues: readonly Issue[]): Issue[] {
  return issues.map((issue) => ({ ...issue, path: [...prefix, ...issue.path] }));
}

// What library_snapshot answers when asked with `since`: nothing new since
// that version, or the whole snapshot with its version. An answer without a
// version is a whole snapshot from a back end that keeps none.
const UnchangedAnswer = z.object({ version: z.string(), unchanged: z.literal(true) });
const VersionedAnswer = z.object({ version: z.string(), snapshot: z.unknown() });

type SnapshotAnswer = { unchanged: true; version: string } | { unchanged: false; version: string; snapshot: unknown };

function readSnapshotAnswer(raw: unknown): SnapshotAnswer {
  const unchanged = UnchangedAnswer.safeParse(raw);
  if (unchanged.success) return { unchanged: true, version: unchanged.data.version };
  const versioned = VersionedAnswer.safeParse(raw);
  if (versioned.success) return { unchanged: false, ...versioned.data };
  return { unchanged: false, version: "", snapshot: raw };
}

function sameExists(job: JobRecord, missing: ReadonlySet<string>): boolean {
  return job.artifacts.every((artifact) => artifact.exists === !missing.has(artifact.path));
}

function sameModified(a: Record<string, number>, b: Record<string, number>): boolean {
  const keys = Object.keys(a);
  return keys.length === Object.keys(b).length && keys.every((key) => b[key] === a[key]);
}

function sameList<T>(a: readonly T[], b: readonly T[]): boolean {
  return a.length === b.length && a.every((item, index) => item === b[index]);
}

function withExists(job: JobRecord, missing: ReadonlySet<string>): JobRecord {
  return {
    ...job,
    artifacts: job.artifacts.map((artifact: Artifact) => ({
      ...artifact,
      exists: !missing.has(artifact.path),
    })),
  };
}

// The start sequence's steps in their order; when several fail, the earliest
// one's failure is shown. The hand-overs run one after another, so the first
// of them to fail is the earliest.
const START_STEP = { openStore: 0, readChoices: 1, browsers: 2, readPreset: 3, handOver: 4 } as const;

// The stored output folder and cookie browser.
async function storedChoices(store: SettingsStore): Promise<{ folder: string; browser: string }> {
  const [folder, browser] = await Promise.all([store.get("outputFolder"), store.get("cookieBrowser")]);
  const path = typeof folder === "string" ? folder : "";
  if (typeof browser === "string") return { folder: path, browser };
  // The older key only ever meant Brave.
  return { folder: path, browser: (await store.get("braveCookies")) === true ? "brave" : "" };
}

// Owns the interface's picture of the library and the settings it hands to
// the back end. Views read it through subscribe/get and act through its
// operations; nothing here touches React.
export class InterfaceState {
  private data: InterfaceData = INITIAL;
  private readonly listeners = new Set<() => void>();
  private readonly client: Client;
  private readonly sounds: Sounds;
  private readonly timers: Timers;
  private readonly attentive: () => boolean;

  private sequence = 0;
  private previousJobs: JobRecord[] | null = null;
  // The version of the last accepted snapshot ("" when none or unknown), and
  // the issues its bad records had, which an unchanged answer repeats.
  private snapshotVersion = "";
  private snapshotIssues: Error | null = null;
  // Last accepted job records by their raw JSON text: a record whose text is
  // the same again is neither checked again nor replaced.
  private keptJobs = new Map<string, JobRecord>();
  private keptFolders = new Map<string, OutputFolder>();
  // Whether the action error came from a poll, so a clean poll may clear it.
  private errorFromPoll = false;
  private settingsStore: Promise<SettingsStore> | null = null;
  private startSequence: Promise<void> | null = null;
  private loopToken = 0;
  private pollTimer: unknown = null;
  private pollInFlight: Promise<void> | null = null;

  constructor(deps: InterfaceDeps) {
    this.client = deps.client;
    this.sounds = deps.sounds;
    this.timers = deps.timers ?? defaultTimers;
    this.attentive = deps.attentive ?? defaultAttentive;
  }

  get = (): InterfaceData => this.data;

  subscribe = (listener: () => void): (() => void) => {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  };

  private update(change: Partial<InterfaceData>) {
    this.data = { ...this.data, ...change };
    for (const listener of this.listeners) listener();
  }

  private fail(failure: unknown, fromPoll = false) {
    this.errorFromPoll = fromPoll;
    this.update({ actionError: errorText(failure) });
  }

  private clearActionError() {
    this.errorFromPoll = false;
    if (this.data.actionError !== null) this.update({ actionError: null });
  }

  private settings(): Promise<SettingsStore> {
    if (!this.settingsStore) {
      this.settingsStore = openSettings(this.client);
      // A store that could not be opened is tried again next time.
      this.settingsStore.catch(() => {
        this.settingsStore = null;
      });
    }
    return this.settingsStore;
  }

  // Starts polling, and the start sequence on the first mount only; the
  // returned function stops polling. Safe to call again after a stop (a
  // remount): still one loop, still one start sequence.
  mount(): () => void {
    const token = ++this.loopToken;
    const begin = () => void this.pollRun(token);
    if (this.pollInFlight) void this.pollInFlight.then(begin);
    else begin();
    this.startSequence ??= this.runStartSequence();
    return () => {
      if (this.loopToken === token) this.loopToken++;
      if (this.pollTimer !== null) this.timers.clearTimeout(this.pollTimer);
      this.pollTimer = null;
    };
  }

  whenStarted(): Promise<void> {
    return this.startSequence ?? Promise.resolve();
  }

  private async pollRun(token: number) {
    if (token !== this.loopToken) return;
    this.pollTimer = null;
    const run = this.pollOnce();
    this.pollInFlight = run;
    await run;
    this.pollInFlight = null;
    if (token !== this.loopToken) return;
    this.pollTimer = this.timers.setTimeout(() => void this.pollRun(token), POLL_DELAY_MS);
  }

  private async pollOnce() {
    try {
      const outcome = await this.snapshotStep();
      if (outcome === "dropped") return;
      if (outcome !== null) this.fail(outcome, true);
      else if (this.errorFromPoll) this.clearActionError();
    } catch (failure) {
      this.fail(failure, true);
    }
  }

  // One snapshot: null when accepted whole, "dropped" when a later step or a
  // submit overtook it, else the issues of the records that were left out.
  private async snapshotStep(): Promise<null | "dropped" | Error> {
    const mine = ++this.sequence;
    const [rawAnswer, rawConnected] = await Promise.all([
      this.client.call("library_snapshot", { since: this.snapshotVersion }),
      this.client.call("extension_connected", {}),
    ]);
    if (mine !== this.sequence) return "dropped";
    const answer = readSnapshotAnswer(rawAnswer);
    const connected = check(z.boolean(), rawConnected);
    if (answer.unchanged) {
      if (connected !== this.data.extensionConnected) this.update({ extensionConnected: connected });
      return this.snapshotIssues;
    }
    const snapshot = check(LibrarySnapshot, answer.snapshot);
    const missing = new Set(snapshot.missing);
    const issues: Issue[] = [];

    const jobs = this.acceptJobs(snapshot.jobs, missing, issues);
    this.playFinished(jobs);
    const folders = this.acceptFolders(snapshot.folders, issues);

    const old = this.data.library;
    const library: LibraryData = {
      outputFolder: snapshot.outputFolder,
      jobs: sameList(jobs, old.jobs) ? old.jobs : jobs,
      folders: sameList(folders, old.folders) ? old.folders : folders,
      modified: sameModified(snapshot.modified, old.modified) ? old.modified : snapshot.modified,
    };
    const libraryChanged =
      library.outputFolder !== old.outputFolder ||
      library.jobs !== old.jobs ||
      library.folders !== old.folders ||
      library.modified !== old.modified;
    const change: Partial<InterfaceData> = {};
    if (libraryChanged) change.library = library;
    if (snapshot.error !== this.data.snapshotError) change.snapshotError = snapshot.error;
    if (connected !== this.data.extensionConnected) change.extensionConnected = connected;
    if (Object.keys(change).length > 0) this.update(change);

    this.snapshotVersion = answer.version;
    this.snapshotIssues = issues.length ? new Error(JSON.stringify(issues, null, 2)) : null;
    return this.snapshotIssues;
  }

  // The snapshot's jobs as records: the same object as last time for a job
  // whose raw text and missing files are unchanged; a bad record keeps the
  // last good one of its id and adds its issues.
  private acceptJobs(raws: unknown[], missing: ReadonlySet<string>, issues: Issue[]): JobRecord[] {
    const lastValid = new Map(this.data.library.jobs.map((job) => [job.id, job]));
    const kept = new Map<string, JobRecord>();
    const jobs: JobRecord[] = [];
    raws.forEach((raw, index) => {
      const text = JSON.stringify(raw);
      const known = this.keptJobs.get(text);
      if (known) {
        const record = sameExists(known, missing) ? known : withExists(known, missing);
        kept.set(text, record);
        jobs.push(record);
        return;
      }
      const result = JobRecord.safeParse(raw);
      if (result.success) {
        const record = withExists(result.data, missing);
        kept.set(text, record);
        jobs.push(record);
        return;
      }
      issues.push(...issuesAt(["jobs", index], result.error.issues));
      const id = (raw as { id?: unknown } | null)?.id;
      const last = typeof id === "number" ? lastValid.get(id) : undefined;
      if (last) jobs.push(sameExists(last, missing) ? last : withExists(last, missing));
    });
    this.keptJobs = kept;
    return jobs;
  }

  private acceptFolders(raws: unknown[], issues: Issue[]): OutputFolder[] {
    const kept = new Map<string, OutputFolder>();
    const folders: OutputFolder[] = [];
    raws.forEach((raw, index) => {
      const text = JSON.stringify(raw);
      const known = this.keptFolders.get(text);
      const result = known ? null : OutputFolder.safeParse(raw);
      const folder = known ?? (result?.success ? result.data : null);
      if (folder) {
        kept.set(text, folder);
        folders.push(folder);
      } else if (result && !result.success) {
        issues.push(...issuesAt(["folders", index], result.error.issues));
      }
    });
    this.keptFolders = kept;
    return folders;
  }

  // One "complete" sound per job newly completed since the previous list,
  // all at once, while the window is in front; none for the first list.
  private playFinished(jobs: JobRecord[]) {
    if (this.previousJobs !== null && this.attentive()) {
      const before = new Map(this.previousJobs.map((job) => [job.id, job.status]));
      for (const job of jobs) {
        if (job.status === "completed" && before.get(job.id) !== "completed") this.sounds.play("complete");
      }
    }
    this.previousJobs = jobs;
  }

  // A snapshot awaited by an operation. Records left out of it become the
  // action error, which the next clean poll clears.
  async takeSnapshot(): Promise<void> {
    const outcome = await this.snapshotStep();
    if (outcome instanceof Error) this.fail(outcome, true);
  }

  private async runStartSequence() {
    const failures: { step: number; failure: unknown }[] = [];
    const attempt = async <T>(step: number, run: () => Promise<T>): Promise<T | undefined> => {
      try {
        return await run();
      } catch (failure) {
        failures.push({ step, failure });
        return undefined;
      }
    };

    // The reads go out together; only the hand-overs keep their order.
    const browsersRead = attempt(START_STEP.browsers, async () =>
      check(BrowserSessions, await this.client.call("browser_sessions", {})),
    ).then((browsers) => {
      if (browsers) this.update({ browsers: browsers.map(([id, label]) => ({ id, label })) });
    });
    const store = await attempt(START_STEP.openStore, () => this.settings());
    const [stored, preset] = store
      ? await Promise.all([
          attempt(START_STEP.readChoices, () => storedChoices(store)),
          attempt(START_STEP.readPreset, async () => {
            const parsed = ProcessingPreset.safeParse(await store.get("activePreset"));
            return parsed.success ? parsed.data : NO_PRESET;
          }),
        ])
      : [undefined, undefined];
    const cookieBrowser = stored?.browser;

    // Each hand-over stands alone: one that fails must not leave the others
    // at the back end's defaults.
    if (stored?.folder) {
      const path = stored.folder;
      await attempt(START_STEP.handOver, () => this.client.call("set_output_folder", { path }));
    }
    if (cookieBrowser !== undefined) {
      const browser = cookieBrowser;
      await attempt(START_STEP.handOver, () => this.client.call("set_cookie_browser", { browser }));
    }
    if (preset !== undefined) {
      const chosen = preset;
      await attempt(START_STEP.handOver, () => this.client.call("set_active_preset", { preset: chosen }));
    }
    let snapshotFailure: unknown = null;
    try {
      await this.takeSnapshot();
    } catch (failure) {
      snapshotFailure = failure;
    }
    await browsersRead;
    this.update({
      cookieBrowser: cookieBrowser ?? this.data.cookieBrowser,
      activePreset: preset ?? this.data.activePreset,
    });
    // A failed snapshot is a poll's kind of failure: the next clean poll
    // clears it. Failures of the hand-overs stay.
    const [earliest] = failures.sort((a, b) => a.step - b.step);
    if (earliest) this.fail(earliest.failure);
    else if (snapshotFailure !== null) this.fail(snapshotFailure, true);
  }

  private putFirst(record: JobRecord) {
    this.sequence++;
    // The list now differs from the back end's last version: ask for all of it.
    this.snapshotVersion = "";
    const jobs = [record, ...this.data.library.jobs.filter((job) => job.id !== record.id)];
    this.update({ library: { ...this.data.library, jobs } });
  }

  async submit(request: unknown): Promise<JobRecord> {
    this.sounds.wake();
    const batch = check(CaptureBatch, request);
    const record = await callChecked(this.client, "create_job", { request: batch }, JobRecord);
    this.sounds.play("submitted");
    this.putFirst(record);
    return record;
  }

  async retry(id: number): Promise<JobRecord> {
    const record = await callChecked(this.client, "retry_job", { id }, JobRecord);
    this.putFirst(record);
    return record;
  }

  async cancel(id: number): Promise<void> {
    await this.client.call("abandon_job", { id });
  }

  async chooseOutputFolder(): Promise<void> {
    try {
      const path = await chooseFolder(this.client);
      if (path === null) return;
      await this.client.call("set_output_folder", { path });
      await (await this.settings()).set("outputFolder", path);
    } catch (failure) {
      this.fail(failure);
      return;
    }
    this.clearActionError();
    // A failed snapshot here is a poll's kind of failure, cleared by the next clean poll.
    await this.takeSnapshot().catch((failure: unknown) => this.fail(failure, true));
  }

  async setCookieBrowser(browser: string): Promise<void> {
    try {
      await this.client.call("set_cookie_browser", { browser });
      await (await this.settings()).set("cookieBrowser", browser);
      this.update({ cookieBrowser: browser });
    } catch (failure) {
      this.fail(failure);
    }
  }

  // Failures pass on: the caller shows them and they reach the report of
  // unhandled failures.
  async setActivePreset(preset: unknown): Promise<void> {
    const checked = check(ProcessingPreset, preset);
    await this.client.call("set_active_preset", { preset: checked });
    await (await this.settings()).set("activePreset", checked);
    this.update({ activePreset: checked });
  }

  async cleanLibrary(): Promise<void> {
    await this.client.call("clean_library", { confirmed: true });
    await this.takeSnapshot();
  }
}
