import { useEffect, useRef } from "react";

import type { LibraryData } from "./model";
import { jobStatuses, newlyFinishedSelection, type StatusMap } from "./newly-finished";
import { selectionOf, type Selection } from "./selection";

// A job that finishes selects its clips, or the folder that holds them.
export function useNewlyFinishedSelection(library: LibraryData, current: string, select: (selection: Selection) => void) {
  const before = useRef<StatusMap | null>(null);
  useEffect(() => {
    if (before.current !== null) {
      const items = newlyFinishedSelection(before.current, library, current);
      if (items) select(selectionOf(items));
    }
    before.current = jobStatuses(library.jobs);
  }, [library, current, select]);
}
