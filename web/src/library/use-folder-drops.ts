import { useEffect, useState, type RefObject } from "react";
import { toast } from "sonner";

import { useServices } from "../state/context";
import { useLatest } from "../lib/use-latest";
import { listenForDrops, type DropEvent } from "./drops";
import type { LibraryOperations } from "./library-operations";
import type { LibraryJob } from "./model";
import { DROPS_UNAVAILABLE } from "./texts";

// Files dropped onto a folder tile (from a drag out of this window, or from
// the file manager) move there. Answers the folder a drag is over, to mark it.
export function useFolderDrops({
  root,
  jobs,
  operations,
  onMoved,
}: {
  root: RefObject<HTMLElement | null>;
  jobs: readonly LibraryJob[];
  operations: LibraryOperations;
  onMoved: () => void;
}): string | null {
  const { client } = useServices();
  const [dropTarget, setDropTarget] = useState<string | null>(null);
  const latest = useLatest({ jobs, onMoved });
  useEffect(() => {
    const folderAt = (event: DropEvent): string | null => {
      const element = document.elementFromPoint(event.position.x, event.position.y);
      const tile = element?.closest<HTMLElement>("[data-folder-drop]");
      return tile && root.current?.contains(tile) ? (tile.dataset.folderDrop ?? null) : null;
    };
    return listenForDrops(
      client,
      (event) => {
        setDropTarget(null);
        if (event.type === "leave") return;
        const folder = folderAt(event);
        if (folder === null) return;
        if (event.type !== "drop") return setDropTarget(folder);
        void operations
          .moveDropped(event.paths ?? [], latest.current.jobs, folder)
          .then((moved) => moved && latest.current.onMoved());
      },
      () => toast.error(DROPS_UNAVAILABLE),
    );
  }, [client, operations, root, latest]);
  return dropTarget;
}
