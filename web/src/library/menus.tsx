import { Check } from "lucide-react";
import type { ReactNode } from "react";

import {
  ContextMenu,
  DropdownMenu,
  MENU_CONTENT,
  MENU_ITEM,
  MENU_ITEM_DESTRUCTIVE,
  MENU_SEPARATOR,
} from "../components/Menu";
import { cx } from "../lib/cx";

export type MenuEntry =
  | { type: "item"; label: string; onSelect: () => void; destructive?: boolean; icon?: ReactNode }
  | { type: "sub"; label: string; entries: MenuEntry[] }
  | { type: "swatches"; colors: readonly string[]; current: string; onSelect: (color: string) => void }
  | { type: "separator" };

// A field opened from a menu entry (rename) takes the focus only once the menu
// has closed; otherwise the menu hands the focus back to its trigger and the
// field would lose it at once.
let menuClosing = false;
let placeField: (() => void) | null = null;

export function fieldFromMenu() {
  menuClosing = true;
}

export function focusField(place: () => void) {
  if (menuClosing) placeField = place;
  else place();
}

const onCloseAutoFocus = (event: Event) => {
  if (!menuClosing) return;
  event.preventDefault();
  menuClosing = false;
  const place = placeField;
  placeField = null;
  place?.();
};

// The two menu families share their parts' names; one renderer serves both.
type Kit = typeof DropdownMenu;

function Entries({ kit: K, entries }: { kit: Kit; entries: MenuEntry[] }) {
  return entries.map((entry, index) => {
    switch (entry.type) {
      case "separator":
        return <K.Separator key={index} className={MENU_SEPARATOR} />;
      case "item":
        return (
          <K.Item
            key={index}
            className={cx(MENU_ITEM, entry.destructive && MENU_ITEM_DESTRUCTIVE)}
            onSelect={entry.onSelect}
          >
            {entry.icon}
            {entry.label}
          </K.Item>
        );
      case "sub":
        return (
          <K.Sub key={index}>
            <K.SubTrigger className={MENU_ITEM}>{entry.label}</K.SubTrigger>
            <K.Portal>
              <K.SubContent data-mivra-context="" className={MENU_CONTENT}>
                <Entries kit={K} entries={entry.entries} />
              </K.SubContent>
            </K.Portal>
          </K.Sub>
        );
      case "swatches":
        return (
          <K.Group key={index} className="flex gap-1 px-1.5 py-1">
            {entry.colors.map((color) => (
              <K.Item
                key={color}
                aria-label={`Set folder color ${color}`}
                className="flex size-6 items-center justify-center rounded-full outline-none data-[highlighted]:ring-2 data-[highlighted]:ring-ring"
                style={{ backgroundColor: color }}
                onSelect={() => entry.onSelect(color)}
              >
                {color.toLowerCase() === entry.current.toLowerCase() ? (
                  <Check className="size-3.5 text-white" aria-hidden />
                ) : null}
              </K.Item>
            ))}
          </K.Group>
        );
    }
  });
}

export function ContextMenuEntries({ entries }: { entries: MenuEntry[] }) {
  return (
    <ContextMenu.Portal>
      <ContextMenu.Content data-mivra-context="" className={MENU_CONTENT} onCloseAutoFocus={onCloseAutoFocus}>
        <Entries kit={ContextMenu as unknown as Kit} entries={entries} />
      </ContextMenu.Content>
    </ContextMenu.Portal>
  );
}

export function DropdownMenuEntries({ entries }: { entries: MenuEntry[] }) {
  return (
    <DropdownMenu.Portal>
      <DropdownMenu.Content
        data-mivra-context=""
        align="end"
        className={MENU_CONTENT}
        onCloseAutoFocus={onCloseAutoFocus}
      >
        <Entries kit={DropdownMenu} entries={entries} />
      </DropdownMenu.Content>
    </DropdownMenu.Portal>
  );
}
