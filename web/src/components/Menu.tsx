import type { ComponentProps } from "react";
import { ContextMenu, DropdownMenu } from "radix-ui";

import { cx } from "../lib/cx";

// Shared looks of drop-down and context menus. Menus carry the context
// marker so a right-click inside one is not swallowed.
export const MENU_CONTENT =
  "menu-in z-50 min-w-[190px] rounded-[10px] bg-popover p-1 text-popover-foreground outline-none border border-border";

export const MENU_ITEM = cx(
  "relative flex h-8 cursor-default items-center gap-2 rounded-sm px-2.5 text-sm font-normal outline-none select-none",
  "data-[highlighted]:bg-black/4 data-[disabled]:opacity-40 [&_svg]:size-4",
);

export const MENU_ITEM_DESTRUCTIVE =
  "text-destructive data-[highlighted]:bg-destructive/10 data-[highlighted]:text-destructive";

export const MENU_SEPARATOR = "mx-2 my-1 h-px bg-border";

export function MenuContent({ className, ...rest }: ComponentProps<typeof DropdownMenu.Content>) {
  return (
    <DropdownMenu.Portal>
      <DropdownMenu.Content data-mivra-context="" className={cx(MENU_CONTENT, className)} {...rest} />
    </DropdownMenu.Portal>
  );
}

export function MenuItem({
  destructive,
  className,
  ...rest
}: ComponentProps<typeof DropdownMenu.Item> & { destructive?: boolean }) {
  return (
    <DropdownMenu.Item
      className={cx(MENU_ITEM, destructive && MENU_ITEM_DESTRUCTIVE, className)}
      {...rest}
    />
  );
}

export function MenuSeparator() {
  return <DropdownMenu.Separator className={MENU_SEPARATOR} />;
}

export function ContextMenuContent({
  className,
  ...rest
}: ComponentProps<typeof ContextMenu.Content>) {
  return (
    <ContextMenu.Portal>
      <ContextMenu.Content data-mivra-context="" className={cx(MENU_CONTENT, className)} {...rest} />
    </ContextMenu.Portal>
  );
}

export function ContextMenuItem({
  destructive,
  className,
  ...rest
}: ComponentProps<typeof ContextMenu.Item> & { destructive?: boolean }) {
  return (
    <ContextMenu.Item
      className={cx(MENU_ITEM, destructive && MENU_ITEM_DESTRUCTIVE, className)}
      {...rest}
    />
  );
}

export function ContextMenuSeparator() {
  return <ContextMenu.Separator className={MENU_SEPARATOR} />;
}

export { ContextMenu, DropdownMenu };
