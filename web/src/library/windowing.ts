// Where every folder and clip entry lies in the library's list, computed
// rather than measured, so only the entries near the view need elements and
// selection by rubber band reaches entries that have none.
import type { ViewMode } from "./Tiles";
import { boxesMeet, type Box } from "./rubber-band";

// Space between entries, both ways, and below the folders.
export const GAP = 8;
export const SECTION_GAP = 16;
// The width from which grids fill with columns of at least their minimum.
const WIDE = 768;
const MIN_COLUMN = { folders: 220, clips: 170 } as const;
const NARROW_COLUMNS = { folders: 1, clips: 2 } as const;
// Fixed entry heights; a clip tile in the grid is its square picture plus
// the padding, the spacing and two lines of name.
const LIST_HEIGHT = { folders: 44, clips: 56 } as const;
const FOLDER_TILE_HEIGHT = 64;
const CLIP_TILE_EXTRA = 46;

export type SectionName = "folders" | "clips";

export interface Section {
  count: number;
  columns: number;
  rowHeight: number;
  rows: number;
  // Offset of its first row from the top of the list.
  top: number;
}

export interface Layout {
  width: number;
  folders: Section;
  clips: Section;
  height: number;
}

export function columnsFor(mode: ViewMode, section: SectionName, width: number): number {
  if (mode === "list") return 1;
  if (width < WIDE) return NARROW_COLUMNS[section];
  return Math.max(1, Math.floor((width + GAP) / (MIN_COLUMN[section] + GAP)));
}

export function columnWidth(width: number, columns: number): number {
  return Math.max(0, (width - GAP * (columns - 1)) / columns);
}

function rowHeightFor(mode: ViewMode, section: SectionName, width: number, columns: number): number {
  if (mode === "list") return LIST_HEIGHT[section];
  if (section === "folders") return FOLDER_TILE_HEIGHT;
  return columnWidth(width, columns) + CLIP_TILE_EXTRA;
}

function section(mode: ViewMode, name: SectionName, width: number, count: number, top: number): Section {
  const columns = columnsFor(mode, name, width);
  return { count, columns, rowHeight: rowHeightFor(mode, name, width, columns), rows: Math.ceil(count / columns), top };
}

function sectionHeight(part: Section): number {
  return part.rows === 0 ? 0 : part.rows * part.rowHeight + (part.rows - 1) * GAP;
}

export function libraryLayout(mode: ViewMode, width: number, folderCount: number, clipCount: number): Layout {
  const folders = section(mode, "folders", width, folderCount, 0);
  const clipsTop = folderCount > 0 && clipCount > 0 ? sectionHeight(folders) + SECTION_GAP : sectionHeight(folders);
  const clips = section(mode, "clips", width, clipCount, clipsTop);
  return { width, folders, clips, height: clips.top + sectionHeight(clips) };
}

// A row of one section, numbered within it.
export interface RowRef {
  section: SectionName;
  row: number;
}

export const rowTop = (part: Section, row: number) => part.top + row * (part.rowHeight + GAP);

// The rows of both sections that meet the band [from, to] of the list, in order.
export function rowsBetween(layout: Layout, from: number, to: number): RowRef[] {
  const rows: RowRef[] = [];
  for (const name of ["folders", "clips"] as const) {
    const part = layout[name];
    if (part.rows === 0) continue;
    const step = part.rowHeight + GAP;
    let first = Math.max(0, Math.floor((from - part.top) / step));
    // A span starting in the gap below a row does not meet it.
    if (from > rowTop(part, first) + part.rowHeight) first++;
    const last = Math.min(part.rows - 1, Math.floor((to - part.top) / step));
    for (let row = first; row <= last; row++) rows.push({ section: name, row });
  }
  return rows;
}

// Indexes of the entries in one row of a section.
export function rowIndexes(part: Section, row: number): number[] {
  const first = row * part.columns;
  const end = Math.min(part.count, first + part.columns);
  return Array.from({ length: Math.max(0, end - first) }, (_, n) => first + n);
}

// The box of the entry at `index` of a section, in list coordinates.
export function entryBox(layout: Layout, name: SectionName, index: number): Box {
  const part = layout[name];
  const column = index % part.columns;
  const width = columnWidth(layout.width, part.columns);
  const left = column * (width + GAP);
  const top = rowTop(part, Math.floor(index / part.columns));
  return { left, top, right: left + width, bottom: top + part.rowHeight };
}

// Indexes of the entries of each section that a box (in list coordinates) meets.
export function entriesInBox(layout: Layout, box: Box): Record<SectionName, number[]> {
  const found: Record<SectionName, number[]> = { folders: [], clips: [] };
  for (const { section: name, row } of rowsBetween(layout, box.top, box.bottom)) {
    for (const index of rowIndexes(layout[name], row)) {
      if (boxesMeet(box, entryBox(layout, name, index))) found[name].push(index);
    }
  }
  return found;
}
