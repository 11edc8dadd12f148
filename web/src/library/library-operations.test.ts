import { beforeEach, describe, expect, it, vi } from "vitest";

import { COPY_FAILED } from "../lib/desktop-text";
import { LibraryOperations, NEW_FOLDER } from "./library-operations";
import type { LibraryItem } from "./model";
import { DELETE_FAILED, DELETE_REFRESH_FAILED, MOVE_FAILED, MOVE_REFRESH_FAILED } from "./texts";

const toasts = vi.hoisted(() => ({ shown: [] as string[] }));
vi.mock("sonner", () => ({
  toast: {
    success: (text: string) => toasts.shown.push(`success: ${text}`),
    error: (text: string) => toasts.shown.push(`error: ${text}`),
  },
}));

// A back end that records every command; a command named in `failing` throws
// its sentence, one in `answers` answers its value.
function setUp({ answers = {}, failing = {}, refreshFails = false } = {} as {
  answers?: Record<string, unknown>;
  failing?: Record<string, string>;
  refreshFails?: boolean;
}) {
  const calls: [string, unknown][] = [];
  const played: string[] = [];
  let refreshes = 0;
  const operations = new LibraryOperations({
    client: {
      call: async (name, args) => {
        calls.push([name, args]);
        if (name in failing) throw new Error(failing[name]);
        return answers[name] ?? null;
      },
    },
    sounds: { play: (sound) => void played.push(sound) },
    state: {
      takeSnapshot: async () => {
        refreshes++;
        if (refreshFails) throw new Error("The library could not be read");
      },
    },
    wait: async () => undefined,
  });
  const commands = () => calls.filter(([name]) => name !== "report_exception").map(([name]) => name);
  const reports = () => calls.filter(([name]) => name === "report_exception").map(([, args]) => args);
  return { operations, calls, commands, reports, played, refreshes: () => refreshes };
}

const clip = (jobId: number, path: string): LibraryItem => ({ kind: "artifact", jobId, path });
const folder = (name: string): LibraryItem => ({ kind: "folder", name });

beforeEach(() => {
  toasts.shown = [];
});

describe("moving", () => {
  it("moves only the clips, with a toast, the drop sound and a refresh", async () => {
    const back = setUp();
    expect(await back.operations.move([clip(1, "/out/a.mp4"), folder("Old"), clip(2, "/out/b.mp4")], "Trips")).toBe(true);
    expect(back.calls[0]).toEqual([
      "move_library_items",
      { items: [clip(1, "/out/a.mp4"), clip(2, "/out/b.mp4")], folder: "Trips" },
    ]);
    expect(toasts.shown).toEqual(["success: 2 files moved to Trips."]);
    expect(back.played).toEqual(["drop"]);
    expect(back.refreshes()).toBe(1);
  });

  it.each([
    ["the command fails", { failing: { move_library_items: "No" } }, false, [`error: ${MOVE_FAILED}`], 0],
    ["the refresh fails", { refreshFails: true }, true, ["success: Moved to Trips.", `error: ${MOVE_REFRESH_FAILED}`], 1],
  ])("tells the user when %s", async (_case, setup, moved, shown, refreshes) => {
    const back = setUp(setup);
    expect(await back.operations.move([clip(1, "/out/a.mp4")], "Trips")).toBe(moved);
    expect(toasts.shown).toEqual(shown);
    expect(back.refreshes()).toBe(refreshes);
  });

  it("moves dropped files by the library paths the last drag handed out", async () => {
    const back = setUp();
    back.operations.dragOuts.started([["/tmp/drag/a copy.mp4", "/out/a.mp4"]]);
    const jobs = [{ id: 4, artifacts: [{ path: "/out/a.mp4" }, { path: "/out/b.mp4" }] }];
    expect(await back.operations.moveDropped(["/tmp/drag/a copy.mp4"], jobs, "Trips")).toBe(true);
    expect(back.calls[0]).toEqual(["move_library_items", { items: [clip(4, "/out/a.mp4")], folder: "Trips" }]);
    // The drag's own confirmation gives way to the move's toast.
    await back.operations.confirmDrop(1, 0);
    expect(toasts.shown).toEqual(["success: Moved to Trips."]);

    expect(await back.operations.moveDropped(["/elsewhere/c.mp4"], jobs, "Trips")).toBe(false);
    expect(back.commands()).toEqual(["move_library_items"]);
  });

  it("confirms a drop outside the library with a toast and the drop sound", async () => {
    const back = setUp();
    await back.operations.confirmDrop(2, 0);
    expect(toasts.shown).toEqual(["success: 2 files dropped."]);
    expect(back.played).toEqual(["drop"]);
  });
});

describe("deleting", () => {
  it.each([
    ["done", {}, true, ["success: 2 items moved to Trash."], 1],
    ["refused", { failing: { delete_library_items: "No" } }, false, [`error: ${DELETE_FAILED}`], 0],
    ["done but not refreshed", { refreshFails: true }, true, ["success: 2 items moved to Trash.", `error: ${DELETE_REFRESH_FAILED}`], 1],
  ])("%s", async (_case, setup, removed, shown, refreshes) => {
    const back = setUp(setup);
    const items = [clip(1, "/out/a.mp4"), folder("Trips")];
    expect(await back.operations.remove(items)).toBe(removed);
    expect(back.calls[0]).toEqual(["delete_library_items", { items }]);
    expect(toasts.shown).toEqual(shown);
    expect(back.refreshes()).toBe(refreshes);
  });
});

describe("folders", () => {
  it("creates a New Folder at the open level and answers it after the refresh", async () => {
    const back = setUp({ answers: { create_output_folder: "Trips/New Folder" } });
    expect(await back.operations.createFolder("Trips")).toEqual(folder("Trips/New Folder"));
    expect(back.calls[0]).toEqual(["create_output_folder", { name: NEW_FOLDER, parent: "Trips" }]);
    expect(back.refreshes()).toBe(1);

    await back.operations.createFolder("");
    expect(back.calls[1]).toEqual(["create_output_folder", { name: NEW_FOLDER, parent: null }]);
  });

  it.each([
    ["createFolder", (o: LibraryOperations) => o.createFolder(""), "create_output_folder"],
    ["setFolderColor", (o: LibraryOperations) => o.setFolderColor("Trips", "#F43F5E"), "set_folder_color"],
    ["reveal", (o: LibraryOperations) => o.reveal("/out/a.mp4"), "reveal_artifact"],
    ["openSource", (o: LibraryOperations) => o.openSource("https://www.youtube.com/watch?v=x"), "open_source_url"],
  ])("%s shows and reports a failure", async (_name, run, command) => {
    const back = setUp({ failing: { [command]: "The folder is read-only." } });
    await run(back.operations);
    expect(toasts.shown).toEqual(["error: The folder is read-only."]);
    expect(back.reports()).toEqual([expect.objectContaining({ message: "The folder is read-only." })]);
  });

  it("sets a folder's colour and refreshes", async () => {
    const back = setUp();
    await back.operations.setFolderColor("Trips", "#F43F5E");
    expect(back.calls).toEqual([["set_folder_color", { name: "Trips", color: "#F43F5E" }]]);
    expect(back.refreshes()).toBe(1);
  });
});

describe("details", () => {
  const details = { name: "a.mp4", path: "/out/a.mp4", fileSize: 10, resolution: "1280×720", createdAt: "", sourceUrl: null };

  it("answers the clip's details", async () => {
    const back = setUp({ answers: { artifact_details: details } });
    expect(await back.operations.details(3, "/out/a.mp4")).toEqual(details);
    expect(back.calls).toEqual([["artifact_details", { jobId: 3, path: "/out/a.mp4" }]]);
  });

  it("reports a failure and passes it on for the dialog to show, without a toast", async () => {
    const back = setUp({ failing: { artifact_details: "The file is gone." } });
    await expect(back.operations.details(3, "/out/a.mp4")).rejects.toThrow("The file is gone.");
    expect(back.reports()).toEqual([expect.objectContaining({ message: "The file is gone." })]);
    expect(toasts.shown).toEqual([]);
  });
});

describe("renaming", () => {
  it.each([
    ["a clip", clip(3, "/out/Trips/a.mp4"), "b", { rename_artifact: "/out/Trips/b.mp4" }, clip(3, "/out/Trips/b.mp4")],
    ["a folder", folder("Trips/Old"), "New", { rename_output_folder: "Trips/New" }, folder("Trips/New")],
  ])("follows %s to its new identity before the refresh", async (_case, item, text, answers, renamed) => {
    const back = setUp({ answers });
    const heard: [LibraryItem, number][] = [];
    await back.operations.rename(item, text, (next) => heard.push([next, back.refreshes()]));
    expect(heard).toEqual([[renamed, 0]]);
    expect(back.refreshes()).toBe(1);
  });

  it.each([
    ["an empty name", folder("Trips"), "  "],
    ["the same clip name", clip(3, "/out/a.mp4"), "a.mp4"],
    ["the same folder name", folder("Trips/Old"), "Old"],
  ])("gives no command for %s", async (_case, item, text) => {
    const back = setUp();
    await back.operations.rename(item, text, () => undefined);
    expect(back.calls).toEqual([]);
    expect(back.refreshes()).toBe(0);
  });

  it("shows and reports a refused name, and still refreshes", async () => {
    const back = setUp({ failing: { rename_output_folder: "A folder with that name already exists." } });
    const heard: LibraryItem[] = [];
    await back.operations.rename(folder("Old"), "Taken", (next) => heard.push(next));
    expect(heard).toEqual([]);
    expect(toasts.shown).toEqual(["error: A folder with that name already exists."]);
    expect(back.reports()).toHaveLength(1);
    expect(back.refreshes()).toBe(1);
  });
});

describe("copying", () => {
  it.each([
    ["the back end's count", { answers: { copy_artifacts: 3 } }, ["success: 3 files copied. Paste them anywhere."]],
    ["the clips' count without one", {}, ["success: File copied. Paste it anywhere."]],
    ["a failure", { failing: { copy_artifacts: "No" } }, [`error: ${COPY_FAILED}`]],
  ])("tells %s", async (_case, setup, shown) => {
    const back = setUp(setup);
    await back.operations.copy([{ kind: "artifact", jobId: 1, path: "/out/a.mp4" }]);
    expect(toasts.shown).toEqual(shown);
  });
});
