import { useState, type PointerEvent as ReactPointerEvent, type RefObject } from "react";

import { useLatest } from "../lib/use-latest";
import type { LibraryItem } from "./model";
import { bandBox, type Box } from "./rubber-band";
import { EMPTY_SELECTION, type Selection } from "./selection";
import { fromInside } from "./Tiles";
import type { WindowedHandle } from "./WindowedEntries";

// Dragging on the empty part of the library draws a band that selects every
// shown entry it meets, drawn or not.
export function useRubberBand({
  windowedRef,
  shownItems,
  select,
}: {
  windowedRef: RefObject<WindowedHandle | null>;
  shownItems: Selection;
  select: (selection: Selection) => void;
}) {
  const [band, setBand] = useState<Box | null>(null);
  const shownRef = useLatest(shownItems);

  const onPointerDown = (event: ReactPointerEvent<HTMLDivElement>) => {
    if (event.button !== 0 || !fromInside(event)) return;
    if ((event.target as Element).closest("[data-entry], button, input, a, [role=radiogroup]")) return;
    select(EMPTY_SELECTION);
    const start = { x: event.clientX, y: event.clientY };
    const onMove = (move: PointerEvent) => {
      const box = bandBox(start, { x: move.clientX, y: move.clientY });
      setBand(box);
      if (!box || !windowedRef.current) return;
      const items = new Map<string, LibraryItem>();
      for (const key of windowedRef.current.keysInBand(box)) {
        const item = shownRef.current.get(key);
        if (item) items.set(key, item);
      }
      select(items);
    };
    const onUp = () => {
      setBand(null);
      window.removeEventListener("pointermove", onMove);
      window.removeEventListener("pointerup", onUp);
      window.removeEventListener("pointercancel", onUp);
    };
    window.addEventListener("pointermove", onMove);
    window.addEventListener("pointerup", onUp);
    window.addEventListener("pointercancel", onUp);
  };

  return { band, onPointerDown };
}

// The band as drawn over the window.
export function BandOverlay({ band }: { band: Box | null }) {
  return band ? (
    <div
      aria-hidden
      className="pointer-events-none fixed z-30 border border-primary bg-primary/10"
      style={{ left: band.left, top: band.top, width: band.right - band.left, height: band.bottom - band.top }}
    />
  ) : null;
}
