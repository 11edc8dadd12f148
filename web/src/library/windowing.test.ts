import { describe, expect, it } from "vitest";

import { columnsFor, entriesInBox, entryBox, libraryLayout, rowsBetween } from "./windowing";

describe("library layout", () => {
  it.each([
    ["list", "clips", 1200, 1],
    ["grid", "folders", 700, 1],
    ["grid", "clips", 700, 2],
    ["grid", "clips", 768, 4],
    ["grid", "clips", 1000, 5],
    ["grid", "folders", 1000, 4],
    ["grid", "folders", 1131, 4],
    ["grid", "folders", 1132, 5],
  ] as const)("%s of %s at %d px has %d columns", (mode, section, width, columns) => {
    expect(columnsFor(mode, section, width)).toBe(columns);
  });

  it("stacks the folder rows, a section gap, then the clip rows", () => {
    // 1000 px: folders 4 across (64 px), clips 5 across ((1000 - 32) / 5 + 46 px).
    const layout = libraryLayout("grid", 1000, 9, 11);
    expect(layout.folders).toMatchObject({ rows: 3, rowHeight: 64, top: 0 });
    expect(layout.clips).toMatchObject({ rows: 3, rowHeight: 239.6, top: 3 * 64 + 2 * 8 + 16 });
    expect(layout.height).toBeCloseTo(224 + 3 * 239.6 + 2 * 8);
    expect(libraryLayout("list", 1000, 0, 3)).toMatchObject({ clips: { top: 0 }, height: 3 * 56 + 2 * 8 });
    expect(libraryLayout("list", 1000, 2, 0).height).toBe(2 * 44 + 8);
  });

  it("finds the rows of a span of the list, across both sections", () => {
    const layout = libraryLayout("list", 1000, 2, 6000);
    // Folder rows at 0 and 52; clips from 120, every 64 px.
    expect(rowsBetween(layout, 0, 130)).toEqual([
      { section: "folders", row: 0 },
      { section: "folders", row: 1 },
      { section: "clips", row: 0 },
    ]);
    expect(rowsBetween(layout, 120 + 64 * 4000 + 10, 120 + 64 * 4001)).toEqual([
      { section: "clips", row: 4000 },
      { section: "clips", row: 4001 },
    ]);
    expect(rowsBetween(layout, -600, -1)).toEqual([]);
    expect(rowsBetween(layout, 100, 110)).toEqual([]);
    expect(rowsBetween(layout, layout.height + 1, layout.height + 600)).toEqual([]);
  });

  it("places each entry in its row and column", () => {
    const layout = libraryLayout("grid", 1000, 0, 12);
    const width = (1000 - 4 * 8) / 5;
    expect(entryBox(layout, "clips", 7)).toEqual({
      left: 2 * (width + 8),
      top: width + 46 + 8,
      right: 2 * (width + 8) + width,
      bottom: 2 * (width + 46) + 8,
    });
  });
});

describe("entries met by a band", () => {
  // Grid of 5 clips across at 1000 px, rows of 239.6 px plus 8 px gaps.
  const layout = libraryLayout("grid", 1000, 0, 6000);
  const row = (n: number) => n * (239.6 + 8);

  it.each([
    ["one tile", { left: 10, top: 10, right: 20, bottom: 20 }, [0]],
    ["the gap between two tiles", { left: 194, top: 10, right: 199, bottom: 20 }, []],
    ["touching a tile's edge", { left: 193.6, top: 10, right: 199, bottom: 20 }, [0]],
    ["two rows of two columns", { left: 150, top: 200, right: 250, bottom: 300 }, [0, 1, 5, 6]],
    [
      "rows far down the list",
      { left: 0, top: row(1000) + 1, right: 1000, bottom: row(1001) + 1 },
      [5000, 5001, 5002, 5003, 5004, 5005, 5006, 5007, 5008, 5009],
    ],
  ])("%s", (_, box, clips) => {
    expect(entriesInBox(layout, box)).toEqual({ folders: [], clips });
  });

  it("stops at the last entry of a short last row", () => {
    const short = libraryLayout("grid", 1000, 3, 7);
    const clipsTop = short.clips.top;
    expect(entriesInBox(short, { left: 0, top: 0, right: 1000, bottom: clipsTop + row(1) + 1 })).toEqual({
      folders: [0, 1, 2],
      clips: [0, 1, 2, 3, 4, 5, 6],
    });
  });
});
