import { describe, expect, it } from "vitest";

import type { Client } from "../lib/client";
import { deferred } from "../test/deferred";
import { jobRecord, librarySnapshot } from "../test/record-fixtures";
import { nextTurn, until } from "../test/until";
import { InterfaceState, POLL_DELAY_MS, type Timers } from "./interface-state";
import type { SoundName, Sounds } from "./sounds";

type Handler = (args: Record<string, unknown>) => unknown;


function job(id: number, status = "processing", extra: Record<string, unknown> = {}) {
  return jobRecord(id, { status, stage: status, ...extra });
}

const snapshot = librarySnapshot;

class Harness {
  calls: [string, Record<string, unknown>][] = [];
  settings: Record<string, unknown> = {};
  handlers: Record<string, Handler> = {};
  played: SoundName[] = [];
  timers: { run: () => void; ms: number; live: boolean }[] = [];
  attentive = true;
  library: unknown = snapshot([]);
  // Answer library_snapshot as a back end without versions (the plain snapshot).
  unversioned = false;
  private version = { text: "", number: 0 };

  // The versioned answer: unchanged when the library is the same as at the
  // version asked for, else the whole snapshot under a new version.
  private snapshotAnswer(since: unknown) {
    if (this.unversioned) return this.library;
    const text = JSON.stringify(this.library);
    if (text !== this.version.text) this.version = { text, number: this.version.number + 1 };
    const version = `v${this.version.number}`;
    return since === version ? { version, unchanged: true } : { version, snapshot: this.library };
  }

  client: Client = {
    call: async (name, args = {}) => {
      const given = args as Record<string, unknown>;
      this.calls.push([name, given]);
      const handler = this.handlers[name];
      if (handler) return handler(given);
      switch (name) {
        case "store.load":
          return 7;
        case "store.get":
          return this.settings[given.key as string] ?? null;
        case "store.set":
          this.settings[given.key as string] = given.value;
          return null;
        case "browser_sessions":
          return [["brave", "Brave Browser"]];
        case "library_snapshot":
          return this.snapshotAnswer(given.since);
        case "extension_connected":
          return false;
        default:
          return null;
      }
    },
  };

  sounds: Sounds = { wake: () => undefined, play: (name) => void this.played.push(name) };

  fakeTimers: Timers = {
    setTimeout: (run, ms) => {
      const timer = { run, ms, live: true };
      this.timers.push(timer);
      return timer;
    },
    clearTimeout: (handle) => {
      (handle as { live: boolean }).live = false;
    },
  };

  state = new InterfaceState({
    client: this.client,
    sounds: this.sounds,
    timers: this.fakeTimers,
    attentive: () => this.attentive,
  });

  live() {
    return this.timers.filter((timer) => timer.live);
  }

  // Runs the poll timers that are due.
  fire() {
    for (const timer of this.live()) {
      timer.live = false;
      timer.run();
    }
  }

  // The poll loop has finished its run and set the timer of the next.
  async nextPollSet() {
    await until(() => expect(this.live()).toHaveLength(1));
  }

  async tick() {
    const due = this.live().length > 0;
    this.fire();
    if (due) await this.nextPollSet();
  }

  named(name: string) {
    return this.calls.filter(([called]) => called === name).map(([, args]) => args);
  }
}

async function started(settings: Record<string, unknown> = {}) {
  const h = new Harness();
  h.settings = settings;
  const stop = h.state.mount();
  await h.state.whenStarted();
  await h.nextPollSet();
  return { h, stop };
}

describe("start sequence", () => {
  it.each([
    ["no settings file", {}, undefined, "", { qualityHeight: null }],
    ["only the legacy key", { braveCookies: true }, undefined, "brave", { qualityHeight: null }],
    ["legacy key as text", { braveCookies: "true" }, undefined, "", { qualityHeight: null }],
    ["empty choice beats legacy", { cookieBrowser: "", braveCookies: true }, undefined, "", { qualityHeight: null }],
    ["non-text choice is absent", { cookieBrowser: 3, braveCookies: true }, undefined, "brave", { qualityHeight: null }],
    ["folder and choice", { outputFolder: "/clips", cookieBrowser: "firefox" }, "/clips", "firefox", { qualityHeight: null }],
    ["non-text folder", { outputFolder: 5 }, undefined, "", { qualityHeight: null }],
    ["stored preset", { activePreset: { qualityHeight: 720 } }, undefined, "", { qualityHeight: 720 }],
    ["preset out of range", { activePreset: { qualityHeight: 100 } }, undefined, "", { qualityHeight: null }],
    ["empty preset", { activePreset: {} }, undefined, "", { qualityHeight: null }],
  ])("%s", async (_, settings, folder, browser, preset) => {
    const { h } = await started(settings);
    expect(h.named("store.load")).toEqual([{ path: "settings.json", autoSave: true }]);
    expect(h.named("set_output_folder")).toEqual(folder === undefined ? [] : [{ path: folder }]);
    expect(h.named("set_cookie_browser")).toEqual([{ browser }]);
    expect(h.named("set_active_preset")).toEqual([{ preset }]);
    expect(h.state.get().cookieBrowser).toBe(browser);
    expect(h.state.get().activePreset).toEqual(preset);
    expect(h.state.get().browsers).toEqual([{ id: "brave", label: "Brave Browser" }]);
    expect(h.state.get().actionError).toBeNull();
  });

  it("goes on after a failed hand-over and shows the failure", async () => {
    const h = new Harness();
    h.settings = { outputFolder: "/gone", cookieBrowser: "brave", activePreset: { qualityHeight: 1080 } };
    h.handlers.set_output_folder = () => {
      throw new Error("The folder /gone does not exist.");
    };
    h.state.mount();
    await h.state.whenStarted();
    expect(h.named("set_cookie_browser")).toEqual([{ browser: "brave" }]);
    expect(h.named("set_active_preset")).toEqual([{ preset: { qualityHeight: 1080 } }]);
    expect(h.state.get().cookieBrowser).toBe("brave");
    expect(h.state.get().activePreset).toEqual({ qualityHeight: 1080 });
    expect(h.state.get().actionError).toBe("The folder /gone does not exist.");
  });

  it("sends nothing it could not read when the store will not open", async () => {
    const h = new Harness();
    h.handlers["store.load"] = () => {
      throw new Error("store broken");
    };
    h.state.mount();
    await h.state.whenStarted();
    expect(h.named("set_cookie_browser")).toEqual([]);
    expect(h.named("set_active_preset")).toEqual([]);
    expect(h.state.get().actionError).toBe("store broken");
    expect(h.state.get().library.outputFolder).toBe("/out");
  });

  it("reads side by side and still hands over in order", async () => {
    const h = new Harness();
    h.settings = { outputFolder: "/clips", cookieBrowser: "firefox", activePreset: { qualityHeight: 720 } };
    const opened = deferred();
    const folderRead = deferred();
    h.handlers["store.load"] = () => opened.promise;
    h.handlers["store.get"] = (args) => (args.key === "outputFolder" ? folderRead.promise : h.settings[args.key as string]);
    h.state.mount();
    // The browser list does not wait for the settings file.
    await until(() => expect(h.named("browser_sessions")).toHaveLength(1));
    opened.resolve(7);
    await until(() =>
      expect(h.named("store.get").map((args) => args.key)).toEqual(["outputFolder", "cookieBrowser", "activePreset"]),
    );
    expect(h.named("set_cookie_browser")).toEqual([]);
    folderRead.resolve("/clips");
    await h.state.whenStarted();
    const handOvers = h.calls
      .map(([name]) => name)
      .filter((name) => name.startsWith("set_") || name === "library_snapshot")
      .slice(1);
    expect(handOvers).toEqual(["set_output_folder", "set_cookie_browser", "set_active_preset", "library_snapshot"]);
  });

  it("shows the earliest step's failure when several fail", async () => {
    const h = new Harness();
    const folderRead = deferred();
    h.handlers["store.get"] = (args) => (args.key === "outputFolder" ? folderRead.promise : null);
    h.handlers.browser_sessions = () => {
      throw new Error("No browser list");
    };
    h.state.mount();
    // The browser list has failed before the folder read does.
    await until(() => {
      expect(h.named("browser_sessions")).toHaveLength(1);
      expect(h.named("store.get").map((args) => args.key)).toContain("outputFolder");
    });
    await nextTurn();
    folderRead.reject(new Error("Settings unreadable"));
    await h.state.whenStarted();
    expect(h.state.get().actionError).toBe("Settings unreadable");
    expect(h.named("set_cookie_browser")).toEqual([]);
    expect(h.named("set_active_preset")).toEqual([{ preset: { qualityHeight: null } }]);
  });

  it("runs once and keeps one loop when mounted twice", async () => {
    const h = new Harness();
    h.state.mount()();
    h.state.mount();
    await h.state.whenStarted();
    await h.nextPollSet();
    expect(h.named("store.load")).toHaveLength(1);
    expect(h.live()).toHaveLength(1);
    // One loop: each round asks for one snapshot.
    const before = h.named("library_snapshot").length;
    await h.tick();
    expect(h.named("library_snapshot")).toHaveLength(before + 1);
  });
});

describe("polling", () => {
  it("waits 800 ms after each run ends and never overlaps", async () => {
    const { h } = await started();
    expect(h.live().map((timer) => timer.ms)).toEqual([POLL_DELAY_MS]);
    const answer = deferred();
    h.handlers.library_snapshot = () => answer.promise;
    const before = h.named("library_snapshot").length;
    h.fire();
    h.fire();
    expect(h.named("library_snapshot").length).toBe(before + 1);
    expect(h.live()).toHaveLength(0);
    answer.resolve(snapshot([]));
    await until(() => expect(h.live().map((timer) => timer.ms)).toEqual([POLL_DELAY_MS]));
  });

  it("stops when unmounted", async () => {
    const { h, stop } = await started();
    stop();
    await h.tick();
    expect(h.live()).toHaveLength(0);
  });

  it("drops an answer overtaken by a submit", async () => {
    const { h } = await started();
    const late = deferred();
    h.handlers.library_snapshot = () => late.promise;
    h.fire();
    h.handlers.create_job = () => job(9, "queued");
    const record = await h.state.submit({
      requestId: "req",
      source: { kind: "local", path: "/v.mp4", title: "Video" },
      outputMode: "separate",
      preset: {},
      ranges: [{ id: "r1", startMs: 0, endMs: 5, mediaKind: "video" }],
    });
    expect(record.id).toBe(9);
    expect(h.played).toEqual(["submitted"]);
    late.resolve(snapshot([job(1)]));
    await h.nextPollSet();
    expect(h.state.get().library.jobs.map((j) => j.id)).toEqual([9]);
  });

  it("marks missing artifacts", async () => {
    const h = new Harness();
    h.library = snapshot([job(1), job(2)], { missing: ["/out/2.mp4"] });
    h.state.mount();
    await h.state.whenStarted();
    const exists = h.state.get().library.jobs.map((j) => j.artifacts[0]?.exists);
    expect(exists).toEqual([true, false]);
  });
});

describe("snapshot versions", () => {
  const sinceSent = (h: Harness) => h.named("library_snapshot").map((args) => args.since);

  it("asks since the last version and leaves the data alone when unchanged", async () => {
    const h = new Harness();
    h.library = snapshot([job(1, "completed"), job(2)]);
    h.state.mount();
    await h.state.whenStarted();
    await h.nextPollSet();
    const before = h.state.get();
    let changes = 0;
    h.state.subscribe(() => changes++);
    await h.tick();
    await h.tick();
    expect(sinceSent(h)).toEqual(["", "v1", "v1", "v1"]);
    expect(h.state.get()).toBe(before);
    expect(changes).toBe(0);
  });

  it("keeps the records of unchanged jobs and replaces only the changed one", async () => {
    const h = new Harness();
    h.library = snapshot([job(1, "completed"), job(2), job(3, "completed")], {
      folders: [{ name: "A", color: "#112233" }],
    });
    h.state.mount();
    await h.state.whenStarted();
    const [one, two, three] = h.state.get().library.jobs;
    const folders = h.state.get().library.folders;

    h.library = snapshot([job(1, "completed"), job(2, "processing", { progress: 40 }), job(3, "completed")], {
      folders: [{ name: "A", color: "#112233" }],
    });
    await h.tick();
    const jobs = h.state.get().library.jobs;
    expect(jobs[0]).toBe(one);
    expect(jobs[1]).not.toBe(two);
    expect(jobs[1]!.progress).toBe(40);
    expect(jobs[2]).toBe(three);
    expect(h.state.get().library.folders).toBe(folders);
  });

  it("replaces a record whose file went missing, and only that one", async () => {
    const h = new Harness();
    h.library = snapshot([job(1, "completed"), job(2, "completed")]);
    h.state.mount();
    await h.state.whenStarted();
    const [one] = h.state.get().library.jobs;
    h.library = snapshot([job(1, "completed"), job(2, "completed")], { missing: ["/out/2.mp4"] });
    await h.tick();
    const jobs = h.state.get().library.jobs;
    expect(jobs[0]).toBe(one);
    expect(jobs.map((j) => j.artifacts[0]!.exists)).toEqual([true, false]);
  });

  it("takes a plain snapshot from a back end without versions and keeps asking since nothing", async () => {
    const h = new Harness();
    h.unversioned = true;
    h.library = snapshot([job(1, "completed")]);
    h.state.mount();
    await h.state.whenStarted();
    h.library = snapshot([job(1, "completed"), job(2, "completed")]);
    await h.tick();
    expect(sinceSent(h)).toEqual(["", "", ""]);
    expect(h.state.get().library.jobs.map((j) => j.id)).toEqual([1, 2]);
  });

  it("asks for the whole snapshot again after a submit", async () => {
    const { h } = await started();
    h.handlers.create_job = () => job(9, "queued");
    await h.state.submit({
      requestId: "req",
      source: { kind: "local", path: "/v.mp4", title: "Video" },
      outputMode: "separate",
      preset: {},
      ranges: [{ id: "r1", startMs: 0, endMs: 5, mediaKind: "video" }],
    });
    await h.tick();
    expect(sinceSent(h).at(-1)).toBe("");
  });

  it("keeps showing the issues of bad records while the snapshot is unchanged", async () => {
    const h = new Harness();
    h.library = snapshot([job(1), job(2, "processing", { progress: 101 })]);
    h.state.mount();
    await h.state.whenStarted();
    await h.tick();
    expect(h.named("library_snapshot").at(-1)).toEqual({ since: "v1" });
    const issues = JSON.parse(h.state.get().actionError!) as { path: unknown[] }[];
    expect(issues.map((issue) => issue.path)).toEqual([["jobs", 1, "progress"]]);
    h.library = snapshot([job(1), job(2)]);
    await h.tick();
    expect(h.state.get().actionError).toBeNull();
  });

  it("does not take the version of an answer it dropped", async () => {
    const { h } = await started();
    const late = deferred();
    h.handlers.library_snapshot = () => late.promise;
    h.fire();
    delete h.handlers.library_snapshot;
    h.library = snapshot([job(4, "completed")]);
    await h.state.takeSnapshot();
    late.resolve({ version: "stale", unchanged: true });
    await h.nextPollSet();
    await h.tick();
    expect(sinceSent(h).at(-1)).toBe("v2");
    expect(h.state.get().library.jobs.map((j) => j.id)).toEqual([4]);
  });
});

describe("complete sound", () => {
  it.each([
    ["first snapshot plays nothing", [[job(1, "completed")]], true, []],
    ["each newly completed job plays once", [[job(1), job(2)], [job(1, "completed"), job(2, "completed")]], true, ["complete", "complete"]],
    ["one of two newly completed", [[job(1), job(2)], [job(1, "completed"), job(2)]], true, ["complete"]],
    ["a completed job that appears", [[], [job(3, "completed")]], true, ["complete"]],
    ["already completed stays quiet", [[job(1, "completed")], [job(1, "completed")]], true, []],
    ["not while the window is away", [[job(1)], [job(1, "completed")]], false, []],
    ["once per job across polls", [[job(1), job(2)], [job(1, "completed"), job(2)], [job(1, "completed"), job(2)], [job(1, "completed"), job(2, "completed")]], true, ["complete", "complete"]],
  ])("%s", async (_, lists, attentive, played) => {
    const h = new Harness();
    h.attentive = attentive;
    h.library = snapshot(lists[0]!);
    h.state.mount();
    await h.state.whenStarted();
    for (const list of lists.slice(1)) {
      h.library = snapshot(list);
      await h.tick();
    }
    expect(h.played).toEqual(played);
  });
});

describe("action errors", () => {
  it.each(["library_snapshot", "extension_connected"])(
    "clears a poll's failure of %s at the next clean poll",
    async (name) => {
      const { h } = await started();
      h.handlers[name] = () => {
        throw new Error("Connection lost");
      };
      await h.tick();
      expect(h.state.get().actionError).toBe("Connection lost");
      delete h.handlers[name];
      await h.tick();
      expect(h.state.get().actionError).toBeNull();
    },
  );

  it("clears a failed snapshot of the start sequence at the next clean poll", async () => {
    const h = new Harness();
    let calls = 0;
    h.handlers.library_snapshot = () => {
      calls++;
      if (calls === 2) throw new Error("Library busy");
      return snapshot([]);
    };
    h.state.mount();
    await h.state.whenStarted();
    await h.nextPollSet();
    expect(h.state.get().actionError).toBe("Library busy");
    await h.tick();
    expect(h.state.get().actionError).toBeNull();
  });

  it("keeps a settings failure across clean polls until a folder choice succeeds", async () => {
    const { h } = await started();
    h.handlers.set_cookie_browser = () => {
      throw new Error("Unknown browser");
    };
    await h.state.setCookieBrowser("opera");
    await h.tick();
    expect(h.state.get().actionError).toBe("Unknown browser");
    expect(h.settings.cookieBrowser).toBeUndefined();
    h.handlers["dialog.open"] = () => "/new";
    await h.state.chooseOutputFolder();
    expect(h.settings.outputFolder).toBe("/new");
    expect(h.state.get().actionError).toBeNull();
  });

  it("clears a failed snapshot after a folder choice at the next clean poll", async () => {
    const { h } = await started();
    h.handlers["dialog.open"] = () => "/new";
    h.handlers.library_snapshot = () => {
      delete h.handlers.library_snapshot;
      throw new Error("Library busy");
    };
    await h.state.chooseOutputFolder();
    expect(h.settings.outputFolder).toBe("/new");
    expect(h.state.get().actionError).toBe("Library busy");
    await h.tick();
    expect(h.state.get().actionError).toBeNull();
  });

  it("stops quietly when no folder is chosen", async () => {
    const { h } = await started();
    h.handlers["dialog.open"] = () => null;
    await h.state.chooseOutputFolder();
    expect(h.named("dialog.open")).toEqual([
      { directory: true, multiple: false, title: "Choose Mivra output folder" },
    ]);
    expect(h.named("set_output_folder")).toEqual([]);
  });

  it("keeps the good records of a snapshot and names the bad ones", async () => {
    const h = new Harness();
    h.library = snapshot([job(1), job(2)]);
    h.state.mount();
    await h.state.whenStarted();
    h.library = snapshot(
      [job(1, "completed"), job(2, "processing", { progress: 101 }), job(3)],
      { folders: [{ name: "A", color: "#112233" }, { name: "B", color: "red" }] },
    );
    await h.tick();
    const data = h.state.get();
    expect(data.library.jobs.map((j) => [j.id, j.status])).toEqual([
      [1, "completed"],
      [2, "processing"],
      [3, "processing"],
    ]);
    expect(data.library.folders.map((f) => f.name)).toEqual(["A"]);
    const issues = JSON.parse(data.actionError!) as { path: unknown[] }[];
    expect(issues.map((issue) => issue.path)).toEqual([
      ["jobs", 1, "progress"],
      ["folders", 1, "color"],
    ]);
  });

  it("fails the poll and keeps the library when the envelope is bad", async () => {
    const h = new Harness();
    h.library = snapshot([job(1)]);
    h.state.mount();
    await h.state.whenStarted();
    h.library = { jobs: "nope" };
    await h.tick();
    expect(h.state.get().library.jobs.map((j) => j.id)).toEqual([1]);
    expect(h.state.get().actionError).toMatch(/outputFolder/);
  });

  it("lets a failed preset change reach its caller", async () => {
    const { h } = await started();
    h.handlers.set_active_preset = () => {
      throw new Error("No.");
    };
    await expect(h.state.setActivePreset({ qualityHeight: 720 })).rejects.toThrow("No.");
    expect(h.state.get().activePreset).toEqual({ qualityHeight: null });
    expect(h.state.get().actionError).toBeNull();
  });
});
