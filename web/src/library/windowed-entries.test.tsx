import { act } from "react";
import { createRoot, type Root } from "react-dom/client";
import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from "vitest";

import { jobRecord } from "../test/record-fixtures";
import type { ClipEntry } from "./entries";
import { HOLD_MS } from "./hold";
import { LibraryGrid } from "./LibraryGrid";
import type { MenuContext } from "./library-menus";
import { LibraryOperations } from "./library-operations";
import { EMPTY_SELECTION } from "./selection";
import type { ViewMode } from "./Tiles";
import type { LibraryActions } from "./use-library-actions";
import type { WindowedHandle } from "./WindowedEntries";

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

vi.mock("./Thumbnail", () => ({ AudioBadge: () => null, StillThumbnail: () => null, StoryboardHover: () => null }));

// jsdom lays nothing out: the list is 0 px wide, so the grid has two clip
// columns and the list one, and every entry of a short library is drawn.
beforeAll(() => {
  // Menus measure their trigger; jsdom has no observer to do it with.
  globalThis.ResizeObserver ??= class {
    observe() {}
    unobserve() {}
    disconnect() {}
  } as unknown as typeof ResizeObserver;
});

const clip = (id: number): ClipEntry => {
  const job = jobRecord(id, { status: "completed" }) as unknown as ClipEntry["job"];
  return { job, artifact: job.artifacts[0]!, folder: "" };
};
const key = (id: number) => `artifact:/out/${id}.mp4`;

let root: Root | null = null;
let host: HTMLElement;
let operations: LibraryOperations;
let actions: LibraryActions;

beforeEach(() => {
  host = document.body.appendChild(document.createElement("div"));
  root = createRoot(host);
  operations = new LibraryOperations({
    client: { call: async () => null },
    sounds: { play: () => undefined },
    state: { takeSnapshot: async () => undefined },
  });
  const act = () => vi.fn();
  actions = {
    openFolder: act(),
    openClip: act(),
    showDetails: act(),
    reveal: act(),
    startRename: act(),
    setColor: act(),
    moveTo: act(),
    removeAll: act(),
    remove: act(),
    newClip: act(),
    newFolder: act(),
    rename: act(),
  };
});

afterEach(() => {
  act(() => root?.unmount());
  root = null;
  document.body.innerHTML = "";
  vi.useRealTimers();
});

// Draws the clips (by job id, newest first) as the library view does.
function draw(mode: ViewMode, ids: number[], renaming: number | null = null) {
  const menus: MenuContext = { current: "", folders: [], selection: EMPTY_SELECTION, actions };
  const windowed = { current: null as WindowedHandle | null };
  act(() =>
    root!.render(
      <LibraryGrid
        entries={{ folders: [], clips: ids.map(clip) }}
        mode={mode}
        renaming={renaming === null ? null : key(renaming)}
        dropTarget={null}
        generation={{}}
        menus={menus}
        actions={actions}
        operations={operations}
        setSelection={() => undefined}
        scrollerRef={{ current: host }}
        windowedRef={windowed}
      />,
    ),
  );
}

const tile = (id: number) => host.querySelector<HTMLElement>(`[data-entry="${key(id)}"]`)!;
const drawnOrder = () => [...host.querySelectorAll<HTMLElement>("[data-entry]")].map((e) => e.dataset.entry);
const nameField = () => host.querySelector<HTMLInputElement>('input[aria-label="Name"]');

// A clip finishing puts a newer one first: every other entry moves on by one,
// and the second entry moves to another row in both modes.
const FIRST = [3, 2, 1];
const FINISHED = [4, 3, 2, 1];

describe("an entry that moves to another row keeps its state", () => {
  it.each(["list", "grid"] as const)("%s: an open rename keeps its typed text and the focus", (mode) => {
    draw(mode, FIRST, 2);
    const field = nameField()!;
    expect(document.activeElement).toBe(field);
    field.value = "my name.mp4";

    draw(mode, FINISHED, 2);
    expect(drawnOrder()).toEqual(FINISHED.map(key));
    expect(nameField()?.value).toBe("my name.mp4");
    expect(document.activeElement).toBe(nameField());
    expect(actions.rename).not.toHaveBeenCalled();
  });

  it.each(["list", "grid"] as const)("%s: a focused tile keeps the focus", (mode) => {
    draw(mode, FIRST);
    act(() => tile(2).focus());

    draw(mode, FINISHED);
    expect(document.activeElement).toBe(tile(2));
  });

  it("an open actions menu stays open", () => {
    draw("list", FIRST);
    const trigger = tile(2).querySelector<HTMLElement>("[data-menu-trigger]")!;
    act(() => {
      trigger.dispatchEvent(new KeyboardEvent("keydown", { key: "Enter", bubbles: true, cancelable: true }));
    });
    expect(document.querySelectorAll('[role="menu"]')).toHaveLength(1);

    draw("list", FINISHED);
    expect(document.querySelectorAll('[role="menu"]')).toHaveLength(1);
    expect(tile(2).querySelector("[data-menu-trigger]")?.getAttribute("aria-expanded")).toBe("true");
  });

  it("a clip held for drag-out is still held and drags out", async () => {
    vi.useFakeTimers();
    const asked = vi.spyOn(operations, "draggableFiles").mockResolvedValue([]);
    draw("grid", FIRST);
    act(() => {
      tile(2).dispatchEvent(new MouseEvent("pointerdown", { button: 0, bubbles: true, cancelable: true }));
    });

    draw("grid", FINISHED);
    await act(async () => vi.advanceTimersByTime(HOLD_MS));
    expect(asked).toHaveBeenCalledWith([{ jobId: 2, path: "/out/2.mp4" }]);
  });
});
