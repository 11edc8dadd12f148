import { Check } from "lucide-react";
import { ContextMenu, DropdownMenu } from "radix-ui";
import { createContext, useContext, type ComponentProps, type ReactNode } from "react";

import { cx } from "../lib/cx";

// Drop-down and context menus, drawn from a list of entries. Menus carry the
// context marker so a right-click inside one is not swallowed.
const MENU_CONTENT =
  "menu-in z-50 min-w-[190px] rounded-[10px] bg-popover p-1 text-popover-foreground outline-none border border-border";

export const MENU_ITEM = cx(
  "relative flex h-8 cursor-default items-center gap-2 rounded-sm px-2.5 text-sm font-normal outline-none select-none",
  "data-[highlighted]:bg-black/4 data-[disabled]:opacity-40 [&_svg]:size-4",
);

const MENU_ITEM_DESTRUCTIVE =
  "text-destructive data-[highlighted]:bg-destructive/10 data-[highlighted]:text-destructive";

const MENU_SEPARATOR = "mx-2 my-1 h-px bg-border";

export type MenuEntry =
  | { type: "item"; label: string; onSelect: () => void; destructive?: boolean; icon?: ReactNode }
  | { type: "sub"; label: string; entries: MenuEntry[] }
  | { type: "swatches"; colors: readonly string[]; current: string; onSelect: (color: string) => void }
  | { type: "separator" };

// A field opened from a menu entry (rename) takes the focus only once the menu
// has closed; otherwise the menu hands the focus back to its trigger and the
// field would lose it at once. One per view, handed down by MenuFocusProvider.
export class MenuFocus {
  private closing = false;
  private pending: (() => void) | null = null;

  // The next field placed waits for the menu that is closing now.
  fieldFromMenu(): void {
    this.closing = true;
  }

  placeField(place: () => void): void {
    if (this.closing) this.pending = place;
    else place();
  }

  onCloseAutoFocus = (event: Event): void => {
    if (!this.closing) return;
    event.preventDefault();
    this.closing = false;
    const place = this.pending;
    this.pending = null;
    place?.();
  };
}

const MenuFocusContext = createContext<MenuFocus | null>(null);
export const MenuFocusProvider = MenuFocusContext.Provider;

// Without a provider, fields take the focus at once.
export function useMenuFocus(): MenuFocus | null {
  return useContext(MenuFocusContext);
}

// A drop-down menu's panel, for menus whose items are drawn by hand (Select).
export function MenuContent({ className, ...rest }: ComponentProps<typeof DropdownMenu.Content>) {
  return (
    <DropdownMenu.Portal>
      <DropdownMenu.Content data-mivra-context="" className={cx(MENU_CONTENT, className)} {...rest} />
    </DropdownMenu.Portal>
  );
}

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
  const focus = useMenuFocus();
  return (
    <ContextMenu.Portal>
      <ContextMenu.Content data-mivra-context="" className={MENU_CONTENT} onCloseAutoFocus={focus?.onCloseAutoFocus}>
        <Entries kit={ContextMenu as unknown as Kit} entries={entries} />
      </ContextMenu.Content>
    </ContextMenu.Portal>
  );
}

export function DropdownMenuEntries({ entries }: { entries: MenuEntry[] }) {
  const focus = useMenuFocus();
  return (
    <DropdownMenu.Portal>
      <DropdownMenu.Content
        data-mivra-context=""
        align="end"
        className={MENU_CONTENT}
        onCloseAutoFocus={focus?.onCloseAutoFocus}
      >
        <Entries kit={DropdownMenu} entries={entries} />
      </DropdownMenu.Content>
    </DropdownMenu.Portal>
  );
}
