import { useEffect } from "react";

import { isEditable } from "../app/window-input";
import { useLatest } from "../lib/use-latest";
import { clipsOf, type LibraryOperations } from "./library-operations";
import type { Selection } from "./selection";

const inDialogOrMenu = (target: EventTarget | null) =>
  target instanceof Element && target.closest("[role=dialog], [role=menu]") !== null;

// Ctrl+A selects every shown entry; copy (the key or the system's) copies the
// selected clips. Both only while the library is the view in front.
export function useLibraryKeys({
  visible,
  selection,
  shownItems,
  select,
  operations,
}: {
  visible: boolean;
  selection: Selection;
  shownItems: Selection;
  select: (selection: Selection) => void;
  operations: LibraryOperations;
}) {
  const latest = useLatest({ visible, selection, shownItems, select });
  useEffect(() => {
    const onKeyDown = (event: KeyboardEvent) => {
      const { visible, selection, shownItems, select } = latest.current;
      if (!visible || isEditable(event.target) || inDialogOrMenu(event.target)) return;
      const key = event.key.toLowerCase();
      if ((event.ctrlKey || event.metaKey) && key === "a") {
        event.preventDefault();
        select(new Map(shownItems));
      } else if (event.ctrlKey && !event.metaKey && key === "c" && clipsOf(selection.values()).length > 0) {
        // The key's own copy is held back so the copy happens once.
        event.preventDefault();
        const target = event.target instanceof EventTarget ? event.target : document;
        target.dispatchEvent(new Event("copy", { bubbles: true, cancelable: true }));
      }
    };
    const onCopy = (event: Event) => {
      const { visible, selection } = latest.current;
      if (!visible || isEditable(event.target)) return;
      const clips = clipsOf(selection.values());
      if (clips.length === 0) return;
      event.preventDefault();
      void operations.copy(clips);
    };
    window.addEventListener("keydown", onKeyDown);
    window.addEventListener("copy", onCopy);
    return () => {
      window.removeEventListener("keydown", onKeyDown);
      window.removeEventListener("copy", onCopy);
    };
  }, [operations, latest]);
}
