import { act } from "react";
import { createRoot, type Root } from "react-dom/client";
import { afterEach, describe, expect, it, vi } from "vitest";

import { jobRecord } from "../test/record-fixtures";
import type { ClipEntry } from "./entries";
import { ClipTile, type ClipShown, type EntryCommon } from "./Tiles";
import { LibraryOperations } from "./library-operations";

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

// Each drawing of a tile draws its picture once.
const pictures = vi.hoisted(() => ({ drawn: 0 }));
vi.mock("./Thumbnail", () => ({
  AudioBadge: () => null,
  StillThumbnail: () => null,
  StoryboardHover: () => {
    pictures.drawn++;
    return null;
  },
}));

const operations = new LibraryOperations({
  client: { call: async () => null },
  sounds: { play: () => undefined },
  state: { takeSnapshot: async () => undefined },
});

let root: Root | null = null;
afterEach(() => {
  act(() => root?.unmount());
  root = null;
  pictures.drawn = 0;
});

function entryOf(job: ReturnType<typeof jobRecord>): ClipEntry {
  return { job: job as ClipEntry["job"], artifact: job.artifacts[0]! as ClipEntry["artifact"], folder: "" };
}

// A tile drawn as the library view draws it: new props and callbacks each time.
function draw(entry: ClipEntry, generation: object, selected = false) {
  const shown: ClipShown = { entry: { ...entry }, name: "Video", homeName: "Video", poster: null, quality: null, length: "0:01" };
  const common: EntryCommon = {
    generation,
    mode: "grid",
    selected,
    renaming: false,
    onSelect: () => undefined,
    onMenuOpen: () => undefined,
    menu: () => [],
    onRename: () => undefined,
  };
  act(() =>
    root!.render(
      <ClipTile shown={shown} common={common} operations={operations} dragClips={() => []} onOpen={() => undefined} />,
    ),
  );
}

describe("clip tiles", () => {
  it("are drawn again only when their record, selection or generation changes", () => {
    const host = document.createElement("div");
    root = createRoot(host);
    let job = jobRecord(1, { status: "completed" });
    let generation = {};
    const steps: [string, () => void, number][] = [
      ["first drawing", () => draw(entryOf(job), generation), 1],
      ["same record, new props", () => draw(entryOf(job), generation), 1],
      ["selected", () => draw(entryOf(job), generation, true), 2],
      ["new generation", () => draw(entryOf(job), (generation = {}), true), 3],
      ["same again", () => draw(entryOf(job), generation, true), 3],
      ["changed record", () => draw(entryOf((job = jobRecord(1, { status: "completed" }))), generation, true), 4],
    ];
    for (const [step, run, drawn] of steps) {
      run();
      expect([step, pictures.drawn]).toEqual([step, drawn]);
    }
  });
});
