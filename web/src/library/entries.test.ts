import { describe, expect, it } from "vitest";

import { clipFolder, libraryEntries, parentFolder, passesSearch } from "./entries";
import type { LibraryData, LibraryJob } from "./model";

describe("folder of a clip", () => {
  it.each([
    ["/out", "/out/clip.mp4", ""],
    ["/out/", "/out/Trips/clip.mp4", "Trips"],
    ["/out", "/out/Trips/2024/clip.mp4", "Trips/2024"],
    ["C:\\out", "C:\\out\\Trips\\clip.mp4", "Trips"],
    ["/out", "/outside/Trips/clip.mp4", ""],
    ["/out", "/elsewhere/clip.mp4", ""],
  ])("%s + %s → %s", (root, path, folder) => expect(clipFolder(root, path)).toBe(folder));

  it.each([
    ["Trips", ""],
    ["Trips/2024", "Trips"],
    ["a/b/c", "a/b"],
  ])("parent of %s is %s", (name, parent) => expect(parentFolder(name)).toBe(parent));
});

let nextId = 1;
function job(title: string, paths: string[], status = "completed"): LibraryJob {
  const id = nextId++;
  return {
    id,
    requestId: `r${id}`,
    status,
    source: { kind: "youtube", url: `https://youtu.be/${title}`, title },
    ranges: [{ id: "a", startMs: 0, endMs: 1000 }],
    artifacts: paths.map((path) => ({ kind: "video" as const, path })),
  };
}

const names = (data: LibraryData, current: string, search = "") => {
  const { folders, clips } = libraryEntries(data, current, search);
  return {
    folders: folders.map((f) => `${f.name}:${f.count}`),
    clips: clips.map((c) => c.artifact.path.replace("/out/", "")),
  };
};

describe("entries", () => {
  const split = job("Split", ["/out/home-a.mp4", "/out/Trips/in-trips.mp4"]);
  const old = job("Old", ["/out/old.mp4"]);
  const tie1 = job("Tie one", ["/out/tie1.mp4"]);
  const tie2 = job("Tie two", ["/out/tie2.mp4"]);
  const running = job("Running", ["/out/running.mp4"], "processing");
  const unlisted = job("Unlisted", ["/out/Ghost/ghost.mp4"]);
  const deep = job("Deep", ["/out/Trips/2024/deep.mp4", "/out/Trips/2024/deeper.mp4"]);
  const data: LibraryData = {
    outputFolder: "/out/",
    jobs: [old, tie1, split, tie2, running, unlisted, deep],
    folders: [
      { name: "Trips", color: "#5266EB" },
      { name: "Work", color: "" },
      { name: "Trips/2024", color: "#F43F5E" },
    ],
    modified: {
      "/out/old.mp4": 10,
      "/out/home-a.mp4": 20,
      "/out/Trips/in-trips.mp4": 90,
      "/out/tie1.mp4": 50,
      "/out/tie2.mp4": 50,
      "/out/Trips/2024/deep.mp4": 5,
      "/out/Trips/2024/deeper.mp4": 6,
      Work: 100,
    },
  };

  it("orders Home by each job's newest clip, ties keep the list order", () => {
    expect(names(data, "")).toEqual({
      folders: ["Work:0", "Trips:3"],
      clips: ["home-a.mp4", "tie1.mp4", "tie2.mp4", "old.mp4", "Ghost/ghost.mp4"],
    });
  });

  it("inside a folder orders by each clip's own time", () => {
    expect(names(data, "Trips")).toEqual({ folders: ["Trips/2024:2"], clips: ["Trips/in-trips.mp4"] });
    expect(names(data, "Trips/2024")).toEqual({ folders: [], clips: ["Trips/2024/deeper.mp4", "Trips/2024/deep.mp4"] });
    expect(names(data, "Gone")).toEqual({ folders: [], clips: [] });
  });

  it.each([
    ["deep", { folders: ["Trips:2"], clips: [] }, { folders: ["Trips/2024:2"], clips: [] }],
    ["WORK", { folders: ["Work:0"], clips: [] }, { folders: [], clips: [] }],
    // A passing job shows every clip, matching or not.
    ["split", { folders: ["Trips:1"], clips: ["home-a.mp4"] }, { folders: [], clips: ["Trips/in-trips.mp4"] }],
    ["nothing", { folders: [], clips: [] }, { folders: [], clips: [] }],
  ])("search %s", (search, home, trips) => {
    expect(names(data, "", search)).toEqual(home);
    expect(names(data, "Trips", search)).toEqual(trips);
  });

  it.each([
    ["SPL", true],
    ["youtu.be/split", true],
    ["home-a", true],
    ["IN-TRIPS", true],
    ["zzz", false],
    ["", true],
  ])("job passes %s: %s", (search, passes) => expect(passesSearch(split, search)).toBe(passes));
});
