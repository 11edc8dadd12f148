import type { Dispatch, RefObject, SetStateAction } from "react";

import { cutTime } from "../lib/cut-time";
import type { ClipEntry, Entries, FolderEntry } from "./entries";
import { clipMenu, folderMenu, type MenuContext } from "./library-menus";
import { clipsOf, type LibraryOperations } from "./library-operations";
import { clipItem, itemKey, type LibraryItem } from "./model";
import { clipLength, folderName, homeName } from "./names";
import { quality } from "./quality";
import { actedOn, clicked, selectionOf, type Selection } from "./selection";
import { thumbnailAddress } from "./thumbnail";
import { ClipTile, FolderTile, type ClipShown, type EntryCommon, type ViewMode } from "./Tiles";
import type { LibraryActions } from "./use-library-actions";
import { WindowedEntries, type WindowedHandle } from "./WindowedEntries";

export const entryItem = (entry: ClipEntry): LibraryItem => clipItem(entry.job, entry.artifact);
const folderItem = (folder: FolderEntry): LibraryItem => ({ kind: "folder", name: folder.name });
const folderKey = (folder: FolderEntry) => itemKey(folderItem(folder));
const clipKey = (entry: ClipEntry) => itemKey(entryItem(entry));

// What a clip tile shows: at Home its source's name, inside a folder its cut times.
function clipShown(entry: ClipEntry, current: string): ClipShown {
  return {
    entry,
    name: current === "" ? homeName(entry.job, entry.artifact) : folderName(entry.job, entry.artifact, cutTime),
    homeName: homeName(entry.job, entry.artifact),
    poster: thumbnailAddress(entry.job.source),
    quality: quality(entry.artifact),
    length: clipLength(entry.job, entry.artifact),
  };
}

// The folder and clip tiles of the open level, drawn near the view only.
export function LibraryGrid({
  entries,
  mode,
  renaming,
  dropTarget,
  generation,
  menus,
  actions,
  operations,
  setSelection,
  scrollerRef,
  windowedRef,
}: {
  entries: Entries;
  mode: ViewMode;
  renaming: string | null;
  dropTarget: string | null;
  // Changes whenever anything the tiles' callbacks and menus read changes.
  generation: object;
  menus: MenuContext;
  actions: LibraryActions;
  operations: LibraryOperations;
  setSelection: Dispatch<SetStateAction<Selection>>;
  scrollerRef: RefObject<HTMLElement | null>;
  windowedRef: RefObject<WindowedHandle | null>;
}) {
  const { selection, current } = menus;

  const common = (item: LibraryItem, menu: () => ReturnType<EntryCommon["menu"]>): EntryCommon => {
    const key = itemKey(item);
    return {
      generation,
      mode,
      selected: selection.has(key),
      renaming: renaming === key,
      onSelect: (toggle) => setSelection((old) => clicked(old, item, toggle)),
      onMenuOpen: () => setSelection((old) => (old.has(key) ? old : selectionOf([item]))),
      menu,
      onRename: (text) => actions.rename(item, text),
    };
  };

  // A drag of a selected clip takes every selected clip along.
  const dragClips = (item: LibraryItem) => () =>
    clipsOf(actedOn(selection, item)).map((clip) => ({ jobId: clip.jobId, path: clip.path }));

  return (
    <WindowedEntries
      scrollerRef={scrollerRef}
      mode={mode}
      folders={entries.folders}
      clips={entries.clips}
      folderKey={folderKey}
      clipKey={clipKey}
      pinned={renaming}
      handleRef={windowedRef}
      renderFolder={(folder) => (
        <FolderTile
          entry={folder}
          dropMarked={dropTarget === folder.name}
          onOpen={() => actions.openFolder(folder.name)}
          common={common(folderItem(folder), folderMenu(menus, folder))}
        />
      )}
      renderClip={(entry) => {
        const item = entryItem(entry);
        return (
          <ClipTile
            shown={clipShown(entry, current)}
            common={common(item, clipMenu(menus, entry, item))}
            operations={operations}
            dragClips={dragClips(item)}
            onOpen={() => actions.openClip(entry)}
          />
        );
      }}
    />
  );
}
