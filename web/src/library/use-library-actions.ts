import type { Dispatch, SetStateAction } from "react";

import type { Frame } from "../app/frame";
import type { MenuFocus } from "../components/Menu";
import type { Artifact, JobRecord } from "../lib/records";
import type { DetailsTarget } from "./DetailsDialog";
import type { ClipEntry } from "./entries";
import type { LibraryMenuActions } from "./library-menus";
import type { LibraryOperations } from "./library-operations";
import { itemKey, type LibraryItem } from "./model";
import { quality } from "./quality";
import { actedOn, EMPTY_SELECTION, foldersOf, renamedIn, selectionOf, type Selection } from "./selection";

export interface LibraryViewState {
  current: string;
  selection: Selection;
  setCurrent(folder: string): void;
  setSelection: Dispatch<SetStateAction<Selection>>;
  setRenaming(key: string | null): void;
  setDetails(target: DetailsTarget | null): void;
}

export interface LibraryActions extends LibraryMenuActions {
  // Commits a rename; null when it was cancelled.
  rename(item: LibraryItem, text: string | null): void;
}

// The user's commands in the library view: each runs its operation and then
// brings the view's own state (level, selection, renaming) along.
export function useLibraryActions({
  operations,
  frame,
  menuFocus,
  view,
}: {
  operations: LibraryOperations;
  frame: Frame;
  menuFocus: MenuFocus;
  view: LibraryViewState;
}): LibraryActions {
  const { current, selection, setCurrent, setSelection, setRenaming, setDetails } = view;

  const removeAll = async (items: LibraryItem[]) => {
    if (await operations.remove(items)) setSelection(EMPTY_SELECTION);
  };

  const moveTo = async (item: LibraryItem, folder: string) => {
    // Folders stay selected; the moved clips have left this level.
    if (await operations.move(actedOn(selection, item), folder)) setSelection(foldersOf);
  };

  const newFolder = async () => {
    const folder = await operations.createFolder(current);
    if (!folder) return;
    setSelection(selectionOf([folder]));
    setRenaming(itemKey(folder));
  };

  const rename = async (item: LibraryItem, text: string | null) => {
    setRenaming(null);
    if (text === null) return;
    await operations.rename(item, text, (renamed) => setSelection((old) => renamedIn(old, item, renamed)));
  };

  return {
    openFolder(folder) {
      setCurrent(folder);
      setSelection(EMPTY_SELECTION);
      setRenaming(null);
    },
    openClip: (entry: ClipEntry) =>
      frame.setClipTarget({ job: entry.job as unknown as JobRecord, artifact: entry.artifact as Artifact, mode: "view" }),
    showDetails: (entry: ClipEntry) =>
      setDetails({ jobId: entry.job.id, path: entry.artifact.path, quality: quality(entry.artifact), request: Date.now() }),
    reveal: (path) => void operations.reveal(path),
    startRename(item) {
      menuFocus.fieldFromMenu();
      setRenaming(itemKey(item));
    },
    rename: (item, text) => void rename(item, text),
    setColor: (name, color) => void operations.setFolderColor(name, color),
    moveTo: (item, folder) => void moveTo(item, folder),
    removeAll: (items) => void removeAll(items),
    remove: (item) => void removeAll(actedOn(selection, item)),
    newClip: () => frame.openNewCut(),
    newFolder: () => void newFolder(),
  };
}
