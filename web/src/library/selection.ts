import { itemKey, type LibraryItem } from "./model";

// The selected items by their keys; the view's selection is always a new map.
export type Selection = ReadonlyMap<string, LibraryItem>;

export const EMPTY_SELECTION: Selection = new Map();

export const selectionOf = (items: Iterable<LibraryItem>): Selection =>
  new Map([...items].map((item) => [itemKey(item), item]));

// A click: the item alone, or with the toggle modifier the item in or out.
export function clicked(old: Selection, item: LibraryItem, toggle: boolean): Selection {
  if (!toggle) return selectionOf([item]);
  const key = itemKey(item);
  const next = new Map(old);
  if (next.has(key)) next.delete(key);
  else next.set(key, item);
  return next;
}

// What an entry's command acts on: the whole selection when the entry is part
// of it, else the entry alone.
export function actedOn(selection: Selection, item: LibraryItem): LibraryItem[] {
  return selection.has(itemKey(item)) ? [...selection.values()] : [item];
}

// A renamed item keeps its place in the selection under its new identity.
export function renamedIn(old: Selection, from: LibraryItem, to: LibraryItem): Selection {
  const key = itemKey(from);
  if (!old.has(key)) return old;
  return new Map([...old].map(([k, item]) => (k === key ? [itemKey(to), to] : [k, item])));
}

export const foldersOf = (old: Selection): Selection => selectionOf([...old.values()].filter((item) => item.kind === "folder"));
