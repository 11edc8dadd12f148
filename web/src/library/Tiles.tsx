import { ContextMenu, DropdownMenu } from "radix-ui";
import { Folder, MoreHorizontal } from "lucide-react";
import { motion } from "motion/react";
import { memo, useEffect, useRef, type KeyboardEvent, type MouseEvent, type ReactNode } from "react";

import { FOCUS_RING } from "../components/Button";
import { ContextMenuEntries, DropdownMenuEntries, useMenuFocus, type MenuEntry } from "../components/Menu";
import { cx } from "../lib/cx";
import type { ClipEntry, FolderEntry } from "./entries";
import { useHold, type HoldClip } from "./hold";
import type { LibraryOperations } from "./library-operations";
import { extensionStart, fileName } from "./names";
import { AudioBadge, StillThumbnail, StoryboardHover } from "./Thumbnail";

export type ViewMode = "grid" | "list";

// Swatch colours in menu order; an empty folder colour draws as the first.
export const SWATCHES = ["#5266EB", "#F43F5E", "#A855F7", "#F97316", "#10B981", "#EAB308"] as const;

export interface EntryCommon {
  // Changes whenever anything the callbacks and menus read changes (the
  // selection, the folders, the level, the mode); between such changes an
  // entry whose own data is the same is not drawn again.
  generation: object;
  mode: ViewMode;
  selected: boolean;
  renaming: boolean;
  // Click with or without the toggle modifier.
  onSelect(toggle: boolean): void;
  onMenuOpen(): void;
  menu: () => MenuEntry[];
  onRename(text: string | null): void;
}

// The name field of the rename state. Enter leaves the field (which
// commits), Escape cancels, any other way out commits.
function RenameField({ initial, caret, onDone }: { initial: string; caret: number; onDone(text: string | null): void }) {
  const field = useRef<HTMLInputElement>(null);
  const cancelled = useRef(false);
  const done = useRef(false);
  const menuFocus = useMenuFocus();
  const finish = (text: string | null) => {
    if (done.current) return;
    done.current = true;
    onDone(text);
  };
  useEffect(() => {
    const place = () => {
      const element = field.current;
      if (!element || done.current) return;
      element.focus();
      element.setSelectionRange(caret, caret);
      element.scrollLeft = element.scrollWidth;
    };
    if (menuFocus) menuFocus.placeField(place);
    else place();
  }, [caret, menuFocus]);
  const onKeyDown = (event: KeyboardEvent<HTMLInputElement>) => {
    event.stopPropagation();
    if (event.key === "Enter") {
      event.preventDefault();
      field.current?.blur();
    } else if (event.key === "Escape") {
      event.preventDefault();
      cancelled.current = true;
      field.current?.blur();
    }
  };
  return (
    <input
      ref={field}
      defaultValue={initial}
      aria-label="Name"
      spellCheck={false}
      className="w-full min-w-0 rounded-sm border border-ring bg-background px-1 py-0.5 text-sm outline-none"
      onKeyDown={onKeyDown}
      onPointerDown={(event) => event.stopPropagation()}
      onClick={(event) => event.stopPropagation()}
      onDoubleClick={(event) => event.stopPropagation()}
      onBlur={(event) => finish(cancelled.current ? null : event.currentTarget.value)}
    />
  );
}

// Events from menus that portal out of an entry still bubble through it in
// React; only the entry's own elements count.
export function fromInside(event: { currentTarget: EventTarget; target: EventTarget }): boolean {
  return (event.currentTarget as Node).contains(event.target as Node);
}

function clickHandler(onSelect: (toggle: boolean) => void) {
  return (event: MouseEvent) => {
    if (fromInside(event)) onSelect(event.metaKey || event.ctrlKey);
  };
}

function ActionsButton({ label, entries, onOpen }: { label: string; entries: () => MenuEntry[]; onOpen(): void }) {
  return (
    <DropdownMenu.Root onOpenChange={(open) => open && onOpen()}>
      <DropdownMenu.Trigger
        aria-label={label}
        data-menu-trigger=""
        onPointerDown={(event) => event.stopPropagation()}
        onClick={(event) => event.stopPropagation()}
        className={cx(
          "ml-auto inline-flex size-7 shrink-0 items-center justify-center rounded-sm text-muted-foreground hover:bg-secondary hover:text-foreground",
          FOCUS_RING,
        )}
      >
        <MoreHorizontal className="size-4" aria-hidden />
      </DropdownMenu.Trigger>
      <DropdownMenuEntries entries={entries()} />
    </DropdownMenu.Root>
  );
}

// An entry with its own context menu; the menu selects it first.
function WithMenu({ common, children }: { common: EntryCommon; children: ReactNode }) {
  return (
    <ContextMenu.Root onOpenChange={(open) => open && common.onMenuOpen()}>
      <ContextMenu.Trigger asChild onContextMenu={(event) => event.stopPropagation()}>
        {children}
      </ContextMenu.Trigger>
      <ContextMenuEntries entries={common.menu()} />
    </ContextMenu.Root>
  );
}

interface FolderTileProps {
  entry: FolderEntry;
  common: EntryCommon;
  dropMarked: boolean;
  onOpen(): void;
}

interface ClipTileProps {
  shown: ClipShown;
  common: EntryCommon;
  operations: LibraryOperations;
  dragClips: () => HoldClip[];
  onOpen(): void;
}

const sameCommon = (a: EntryCommon, b: EntryCommon) =>
  a.generation === b.generation && a.mode === b.mode && a.selected === b.selected && a.renaming === b.renaming;

function sameFolderTile(a: FolderTileProps, b: FolderTileProps): boolean {
  const [x, y] = [a.entry, b.entry];
  return (
    sameCommon(a.common, b.common) &&
    a.dropMarked === b.dropMarked &&
    x.name === y.name &&
    x.color === y.color &&
    x.label === y.label &&
    x.count === y.count
  );
}

function sameClipTile(a: ClipTileProps, b: ClipTileProps): boolean {
  const [x, y] = [a.shown, b.shown];
  return (
    sameCommon(a.common, b.common) &&
    a.operations === b.operations &&
    x.entry.job === y.entry.job &&
    x.entry.artifact === y.entry.artifact &&
    x.entry.folder === y.entry.folder &&
    x.name === y.name &&
    x.homeName === y.homeName &&
    x.poster === y.poster &&
    x.quality === y.quality &&
    x.length === y.length
  );
}

const ENTRY_BASE = cx(
  "relative rounded-lg text-left outline-none select-none",
  "focus-visible:ring-2 focus-visible:ring-ring",
);

export const FolderTile = memo(function FolderTile({
  entry,
  common,
  dropMarked,
  onOpen,
}: FolderTileProps) {
  const color = entry.color || SWATCHES[0];
  const label = common.renaming ? (
    <RenameField initial={entry.label} caret={entry.label.length} onDone={common.onRename} />
  ) : (
    <span className="min-w-0 truncate text-sm font-medium">{entry.label}</span>
  );
  const badge = (
    <span
      aria-label={`${entry.count} files`}
      className="ml-auto shrink-0 rounded-full bg-foreground px-2 py-0.5 text-[0.6875rem] font-medium text-background tabular-nums"
    >
      {entry.count}
    </span>
  );
  return (
    <WithMenu common={common}>
      <motion.div
        layout="position"
        role="button"
        tabIndex={0}
        data-entry={`folder:${entry.name}`}
        data-folder-drop={entry.name}
        aria-pressed={common.selected}
        aria-label={entry.label}
        className={cx(
          ENTRY_BASE,
          "flex items-center gap-3 border px-3",
          common.mode === "grid" ? "h-16" : "h-11",
          common.selected ? "border-primary bg-primary/8" : "border-border bg-card hover:bg-secondary",
          dropMarked && "ring-2 ring-primary",
        )}
        onClick={clickHandler(common.onSelect)}
        onDoubleClick={(event) => fromInside(event) && onOpen()}
        onKeyDown={(event) => {
          if (event.key === "Enter" && event.target === event.currentTarget) onOpen();
        }}
      >
        <Folder className="size-6 shrink-0" style={{ color, fill: color }} aria-hidden />
        {label}
        {common.mode === "grid" ? (
          badge
        ) : (
          <>
            {badge}
            <ActionsButton label={`Actions for ${entry.label}`} entries={common.menu} onOpen={common.onMenuOpen} />
          </>
        )}
      </motion.div>
    </WithMenu>
  );
}, sameFolderTile);

export interface ClipShown {
  entry: ClipEntry;
  name: string;
  // The name at Home, shown for missing files.
  homeName: string;
  poster: string | null;
  quality: number | null;
  length: string;
}

export const ClipTile = memo(function ClipTile({
  shown,
  common,
  operations,
  dragClips,
  onOpen,
}: ClipTileProps) {
  const { artifact, job } = shown.entry;
  const present = artifact.exists !== false;
  const thumb = useRef<HTMLDivElement>(null);
  const hold = useHold({
    operations,
    clip: { jobId: job.id, path: artifact.path },
    clips: dragClips,
    thumb,
    enabled: present && !common.renaming,
  });
  const grid = common.mode === "grid";
  const name = present ? shown.name : shown.homeName;
  const file = fileName(artifact.path);

  const picture = !present ? (
    <div className="relative flex size-full items-center justify-center">
      {shown.poster ? (
        <img src={shown.poster} alt="" draggable={false} className="absolute inset-0 size-full object-contain opacity-40" />
      ) : null}
      <span className="relative text-xs font-medium text-muted-foreground">File doesn't exist</span>
    </div>
  ) : artifact.kind === "video" ? (
    <StoryboardHover path={artifact.path} poster={shown.poster} disabled={hold.dragging} />
  ) : (
    <StillThumbnail poster={shown.poster} path={artifact.path} />
  );

  const label = common.renaming ? (
    <RenameField initial={file} caret={extensionStart(file)} onDone={common.onRename} />
  ) : (
    <span title={name} className={cx("min-w-0 text-sm", grid ? "line-clamp-2 h-10 shrink-0 break-words" : "truncate")}>
      {name}
    </span>
  );

  return (
    <WithMenu common={common}>
      <div
        role="button"
        tabIndex={0}
        draggable={false}
        data-entry={`artifact:${artifact.path}`}
        aria-pressed={common.selected}
        aria-label={name}
        className={cx(
          ENTRY_BASE,
          grid ? "flex flex-col gap-1.5 p-1.5" : "flex h-14 items-center gap-3 border px-2",
          common.selected ? "bg-primary/8 ring-2 ring-primary" : grid ? "hover:bg-secondary" : "border-border bg-card hover:bg-secondary",
          hold.dragging && "opacity-60",
        )}
        onDragStart={(event) => event.preventDefault()}
        onPointerDown={(event) => fromInside(event) && hold.onPointerDown(event)}
        onClickCapture={hold.onClickCapture}
        onClick={clickHandler(common.onSelect)}
        onDoubleClick={(event) => fromInside(event) && present && onOpen()}
        onKeyDown={(event) => {
          if (event.key === "Enter" && event.target === event.currentTarget && present) onOpen();
        }}
      >
        <div
          ref={thumb}
          className={cx(
            "relative shrink-0 overflow-hidden bg-secondary",
            grid ? "aspect-square w-full rounded-md" : "h-10 w-16 rounded-sm",
          )}
        >
          {picture}
          {present && grid && artifact.kind === "audio" ? <AudioBadge /> : null}
          {present && grid && shown.quality !== null ? (
            <span className="absolute bottom-1.5 left-1.5 rounded-sm bg-black/70 px-1.5 py-0.5 text-[0.6875rem] font-medium text-white">
              {shown.quality}p
            </span>
          ) : null}
          {present && grid ? (
            <span className="absolute right-1.5 bottom-1.5 rounded-sm bg-black/70 px-1.5 py-0.5 text-[0.6875rem] font-medium text-white tabular-nums">
              {shown.length}
            </span>
          ) : null}
        </div>
        {label}
        {grid ? null : <ActionsButton label="Clip actions" entries={common.menu} onOpen={common.onMenuOpen} />}
      </div>
    </WithMenu>
  );
}, sameClipTile);
