import type { MenuEntry } from "../components/Menu";
import { SHOW_IN_FOLDER } from "../lib/desktop-text";
import type { ClipEntry, FolderEntry } from "./entries";
import { clipsOf } from "./library-operations";
import { itemKey, type LibraryFolder, type LibraryItem } from "./model";
import type { Selection } from "./selection";
import { SWATCHES } from "./Tiles";

// What the library's menus can do; the view binds these to its state.
export interface LibraryMenuActions {
  openFolder(name: string): void;
  openClip(entry: ClipEntry): void;
  showDetails(entry: ClipEntry): void;
  reveal(path: string): void;
  startRename(item: LibraryItem): void;
  setColor(name: string, color: string): void;
  moveTo(item: LibraryItem, folder: string): void;
  removeAll(items: LibraryItem[]): void;
  remove(item: LibraryItem): void;
  newClip(): void;
  newFolder(): void;
}

export interface MenuContext {
  current: string;
  folders: readonly LibraryFolder[];
  selection: Selection;
  actions: LibraryMenuActions;
}

// Clips move only from the home level, into a folder that exists.
const canMove = ({ current, folders }: MenuContext, items: Iterable<LibraryItem>) =>
  current === "" && folders.length > 0 && clipsOf(items).length > 0;

const item = (label: string, onSelect: () => void, destructive = false): MenuEntry => ({
  type: "item",
  label,
  onSelect,
  destructive,
});

function moveSubmenu(context: MenuContext, label: string, target: LibraryItem): MenuEntry {
  return {
    type: "sub",
    label,
    entries: context.folders.map((folder) => item(folder.name, () => context.actions.moveTo(target, folder.name))),
  };
}

// The menu of a selection of more than one entry; `target` is the entry the
// menu opened on, when it opened on one.
function selectionMenu(context: MenuContext, target: LibraryItem | null): MenuEntry[] {
  const all = [...context.selection.values()];
  const entries: MenuEntry[] = [];
  if (canMove(context, all)) entries.push(moveSubmenu(context, "Move all", target ?? all[0]!));
  entries.push(item("Delete all", () => context.actions.removeAll(all), true));
  return entries;
}

// The menu of the library's empty space.
export function backgroundMenu(context: MenuContext): MenuEntry[] {
  if (context.selection.size > 1) return selectionMenu(context, null);
  return [item("New Clip", context.actions.newClip), item("New Folder", context.actions.newFolder)];
}

// An entry's own menu, or the selection's when the entry is part of a larger one.
function entryMenu(context: MenuContext, target: LibraryItem, own: () => MenuEntry[]): () => MenuEntry[] {
  return () =>
    context.selection.size > 1 && context.selection.has(itemKey(target)) ? selectionMenu(context, target) : own();
}

export function folderMenu(context: MenuContext, folder: FolderEntry): () => MenuEntry[] {
  const { actions } = context;
  const target: LibraryItem = { kind: "folder", name: folder.name };
  return entryMenu(context, target, () => [
    item("Open", () => actions.openFolder(folder.name)),
    item("Rename", () => actions.startRename(target)),
    {
      type: "swatches",
      colors: SWATCHES,
      current: folder.color || SWATCHES[0],
      onSelect: (color) => actions.setColor(folder.name, color),
    },
    item("Delete", () => actions.remove(target), true),
  ]);
}

export function clipMenu(context: MenuContext, entry: ClipEntry, target: LibraryItem): () => MenuEntry[] {
  const { actions } = context;
  // A vanished file can only leave the library.
  if (entry.artifact.exists === false) return () => [item("Remove from library", () => actions.remove(target), true)];
  return entryMenu(context, target, () => [
    item("Open", () => actions.openClip(entry)),
    item(SHOW_IN_FOLDER, () => actions.reveal(entry.artifact.path)),
    item("Rename", () => actions.startRename(target)),
    item("See details", () => actions.showDetails(entry)),
    ...(canMove(context, [target]) ? [moveSubmenu(context, "Move", target)] : []),
    item("Delete", () => actions.remove(target), true),
  ]);
}
