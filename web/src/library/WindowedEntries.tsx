import { useCallback, useEffect, useImperativeHandle, useLayoutEffect, useMemo, useRef, useState, type FocusEvent, type ReactNode, type RefObject } from "react";

import { useLatest } from "../lib/use-latest";
import type { ViewMode } from "./Tiles";
import type { Box } from "./rubber-band";
import { entriesInBox, entryBox, libraryLayout, rowIndexes, rowsBetween, rowTop, type Layout, type RowRef, type SectionName } from "./windowing";

// Drawn beyond the view on each side, so scrolling shows no blank edge.
const OVERSCAN = 600;

export interface WindowedHandle {
  // Keys of the entries a band (in window coordinates) meets, drawn or not.
  keysInBand(band: Box): string[];
}

interface Span {
  from: number;
  to: number;
}

const sameRow = (a: RowRef | undefined, b: RowRef | undefined) => a?.section === b?.section && a?.row === b?.row;

function sameRows(layout: Layout, a: Span, b: Span): boolean {
  const before = rowsBetween(layout, a.from, a.to);
  const after = rowsBetween(layout, b.from, b.to);
  return before.length === after.length && sameRow(before[0], after[0]) && sameRow(before.at(-1), after.at(-1));
}

// Rows numbered across both sections, folders first.
const globalRow = (layout: Layout, ref: RowRef) => (ref.section === "folders" ? ref.row : layout.folders.rows + ref.row);
const rowAt = (layout: Layout, row: number): RowRef =>
  row < layout.folders.rows ? { section: "folders", row } : { section: "clips", row: row - layout.folders.rows };

// The folder and clip entries of one library level, in a grid or a list, of
// which only the rows near the view are drawn. The focused entry's row and its
// neighbours stay drawn, so Tab moves through the whole library (the browser
// scrolls the focus into view); the pinned entry's row stays drawn and is
// scrolled into view when it is pinned.
export function WindowedEntries<F, C>({
  scrollerRef,
  mode,
  folders,
  clips,
  folderKey,
  clipKey,
  pinned,
  handleRef,
  renderFolder,
  renderClip,
}: {
  scrollerRef: RefObject<HTMLElement | null>;
  mode: ViewMode;
  folders: readonly F[];
  clips: readonly C[];
  folderKey(folder: F): string;
  clipKey(clip: C): string;
  pinned: string | null;
  handleRef: RefObject<WindowedHandle | null>;
  renderFolder(folder: F): ReactNode;
  renderClip(clip: C): ReactNode;
}) {
  const list = useRef<HTMLDivElement>(null);
  const [width, setWidth] = useState(0);
  const [span, setSpan] = useState<Span>({ from: -OVERSCAN, to: OVERSCAN });
  const [focused, setFocused] = useState<string | null>(null);
  const layout = useMemo(
    () => libraryLayout(mode, width, folders.length, clips.length),
    [mode, width, folders.length, clips.length],
  );
  const layoutRef = useLatest(layout);

  const measure = useCallback(() => {
    const body = scrollerRef.current;
    const element = list.current;
    if (!body || !element) return;
    setWidth(element.clientWidth);
    const top = element.getBoundingClientRect().top;
    const view = body.getBoundingClientRect();
    const next = { from: view.top - top - OVERSCAN, to: view.bottom - top + OVERSCAN };
    setSpan((old) => (sameRows(layoutRef.current, old, next) ? old : next));
  }, [scrollerRef, layoutRef]);

  useLayoutEffect(measure, [measure, layout]);
  useEffect(() => {
    const body = scrollerRef.current;
    const element = list.current;
    if (!body || !element) return;
    body.addEventListener("scroll", measure, { passive: true });
    const resize = typeof ResizeObserver === "function" ? new ResizeObserver(measure) : null;
    resize?.observe(body);
    resize?.observe(element);
    return () => {
      body.removeEventListener("scroll", measure);
      resize?.disconnect();
    };
  }, [scrollerRef, measure]);

  const indexes = useMemo(() => {
    const map = new Map<string, { section: SectionName; index: number }>();
    folders.forEach((folder, index) => map.set(folderKey(folder), { section: "folders", index }));
    clips.forEach((clip, index) => map.set(clipKey(clip), { section: "clips", index }));
    return map;
  }, [folders, clips, folderKey, clipKey]);
  const rowOf = (key: string | null): number | null => {
    const found = key === null ? undefined : indexes.get(key);
    if (!found) return null;
    return globalRow(layout, { section: found.section, row: Math.floor(found.index / layout[found.section].columns) });
  };

  // The pinned entry comes into view once, when it is pinned.
  const pinnedRow = rowOf(pinned);
  useEffect(() => {
    const body = scrollerRef.current;
    const element = list.current;
    if (pinnedRow === null || !body || !element) return;
    const ref = rowAt(layoutRef.current, pinnedRow);
    const part = layoutRef.current[ref.section];
    const offset = element.getBoundingClientRect().top - body.getBoundingClientRect().top + body.scrollTop;
    const top = offset + rowTop(part, ref.row);
    const bottom = top + part.rowHeight;
    if (top < body.scrollTop) body.scrollTop = top;
    else if (bottom > body.scrollTop + body.clientHeight) body.scrollTop = bottom - body.clientHeight;
    // eslint-disable-next-line react-hooks/exhaustive-deps -- scroll once per pinning, not on every layout change
  }, [pinned]);

  const totalRows = layout.folders.rows + layout.clips.rows;
  const drawn = new Set(rowsBetween(layout, span.from, span.to).map((ref) => globalRow(layout, ref)));
  const focusedRow = rowOf(focused);
  if (focusedRow !== null) {
    for (const row of [focusedRow - 1, focusedRow, focusedRow + 1]) if (row >= 0 && row < totalRows) drawn.add(row);
  }
  if (pinnedRow !== null) drawn.add(pinnedRow);

  useImperativeHandle(handleRef, () => ({
    keysInBand(band) {
      const at = list.current?.getBoundingClientRect();
      if (!at) return [];
      const found = entriesInBox(layoutRef.current, {
        left: band.left - at.left,
        top: band.top - at.top,
        right: band.right - at.left,
        bottom: band.bottom - at.top,
      });
      return [...found.folders.map((index) => folderKey(folders[index]!)), ...found.clips.map((index) => clipKey(clips[index]!))];
    },
  }));

  const onFocus = (event: FocusEvent<HTMLDivElement>) => {
    const entry = (event.target as Element).closest<HTMLElement>("[data-entry]");
    if (entry?.dataset.entry) setFocused(entry.dataset.entry);
  };

  // One element per entry, keyed by what it is and placed where the layout
  // puts it: an entry that moves to another row keeps its element, and with
  // it its focus, an open rename or menu and a held drag.
  const placed: ReactNode[] = [];
  for (const row of [...drawn].sort((a, b) => a - b)) {
    const ref = rowAt(layout, row);
    for (const index of rowIndexes(layout[ref.section], ref.row)) {
      const box = entryBox(layout, ref.section, index);
      const [key, node] =
        ref.section === "folders"
          ? [folderKey(folders[index]!), renderFolder(folders[index]!)]
          : [clipKey(clips[index]!), renderClip(clips[index]!)];
      placed.push(
        <div
          key={key}
          className="absolute"
          style={{ top: box.top, left: box.left, width: box.right - box.left, height: box.bottom - box.top }}
        >
          {node}
        </div>,
      );
    }
  }

  return (
    <div ref={list} className="relative" style={{ height: layout.height }} onFocus={onFocus}>
      {placed}
    </div>
  );
}
