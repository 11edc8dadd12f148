import { AnimatePresence, motion, useReducedMotion } from "motion/react";
import { ChevronRight, FolderPlus, LayoutGrid, List, Plus, Search, Sparkles, FolderOpen, SearchX } from "lucide-react";
import { ContextMenu } from "radix-ui";
import {
  useEffect,
  useMemo,
  useRef,
  useState,
  type PointerEvent as ReactPointerEvent,
} from "react";
import { toast } from "sonner";

import { dragHandler } from "../app/drag";
import { useFrame } from "../app/frame";
import { isEditable } from "../app/window-input";
import { Button, FOCUS_RING } from "../components/Button";
import { ContextMenuEntries, MenuFocus, MenuFocusProvider, type MenuEntry } from "../components/Menu";
import { cutTime } from "../lib/cut-time";
import { cx } from "../lib/cx";
import { RESTORE_ACCESS_HINT, SHOW_IN_FOLDER } from "../lib/desktop-text";
import type { Artifact, JobRecord } from "../lib/records";
import { useLatest } from "../lib/use-latest";
import { useInterfaceData, useServices } from "../state/context";
import { shownError } from "../state/interface-state";
import { ClipPlayerDialog } from "./ClipPlayer";
import { DetailsDialog, type DetailsTarget } from "./DetailsDialog";
import { listenForDrops, type DropEvent } from "./drops";
import { libraryEntries, type ClipEntry, type FolderEntry } from "./entries";
import { ClipTile, FolderTile, fromInside, SWATCHES, type ClipShown, type EntryCommon, type ViewMode } from "./Entries";
import { clipsOf, LibraryOperations } from "./library-operations";
import { clipItem, itemKey, type LibraryItem } from "./model";
import { clipLength, folderName, homeName } from "./names";
import { jobStatuses, newlyFinishedSelection, type StatusMap } from "./newly-finished";
import { quality } from "./quality";
import { bandBox, type Box } from "./rubber-band";
import { DROPS_UNAVAILABLE } from "./texts";
import { thumbnailAddress } from "./thumbnail";
import { WindowedEntries, type WindowedHandle } from "./WindowedEntries";

type Selection = ReadonlyMap<string, LibraryItem>;

const EASE = [0.22, 1, 0.36, 1] as const;
const EMPTY: Selection = new Map();

const selectionOf = (items: LibraryItem[]): Selection => new Map(items.map((item) => [itemKey(item), item]));
const entryItem = (entry: ClipEntry): LibraryItem => clipItem(entry.job, entry.artifact);
const folderKey = (folder: FolderEntry) => itemKey({ kind: "folder", name: folder.name });
const clipKey = (entry: ClipEntry) => itemKey(entryItem(entry));

const EMPTY_STATES = {
  search: { heading: "No matching clips.", line: "Try another title.", Icon: SearchX },
  folder: {
    heading: "This folder is empty.",
    line: "Create a folder to organize your cuts, or start a new cut.",
    Icon: FolderOpen,
  },
  home: { heading: "Your next moment starts here.", line: "Bring your favorite moments together.", Icon: Sparkles },
};

export function LibraryView() {
  const { client, state, sounds } = useServices();
  const data = useInterfaceData();
  const frame = useFrame();
  const library = data.library;
  const visible = frame.view === "home";
  const search = frame.searchText;
  const error = shownError(data);
  const reduced = useReducedMotion() ?? false;

  const [mode, setMode] = useState<ViewMode>("grid");
  const [current, setCurrent] = useState("");
  const [selection, setSelection] = useState<Selection>(EMPTY);
  const [renaming, setRenaming] = useState<string | null>(null);
  const [band, setBand] = useState<Box | null>(null);
  const [dropTarget, setDropTarget] = useState<string | null>(null);
  const [details, setDetails] = useState<DetailsTarget | null>(null);
  const body = useRef<HTMLDivElement>(null);
  const root = useRef<HTMLDivElement>(null);
  const windowed = useRef<WindowedHandle>(null);
  const [menuFocus] = useState(() => new MenuFocus());
  const [operations] = useState(() => new LibraryOperations({ client, sounds, state }));

  const entries = useMemo(() => libraryEntries(library, current, search), [library, current, search]);
  const shownItems = useMemo(
    () => selectionOf([...entries.folders.map((f) => ({ kind: "folder" as const, name: f.name })), ...entries.clips.map(entryItem)]),
    [entries],
  );
  // Everything the entries' callbacks and menus read besides their own data.
  const generation = useMemo(
    () => ({}),
    // eslint-disable-next-line react-hooks/exhaustive-deps -- these inputs are the point: a new object when any changes
    [selection, renaming, mode, current, library.folders, frame, client, sounds, state],
  );
  const canMoveWith = (items: Iterable<LibraryItem>) =>
    current === "" && library.folders.length > 0 && clipsOf(items).length > 0;

  // Window listeners read the latest values through this.
  const latest = useLatest({ visible, selection, shownItems });

  // ---- newly finished jobs select their clips ----
  const before = useRef<StatusMap | null>(null);
  useEffect(() => {
    if (before.current !== null) {
      const items = newlyFinishedSelection(before.current, library, current);
      if (items) setSelection(selectionOf(items));
    }
    before.current = jobStatuses(library.jobs);
  }, [library, current]);

  const go = (folder: string) => {
    setCurrent(folder);
    setSelection(EMPTY);
    setRenaming(null);
  };

  // ---- operations ----
  const moveSelectionOr = async (item: LibraryItem, folder: string) => {
    const acted = selection.has(itemKey(item)) ? [...selection.values()] : [item];
    if (await operations.move(acted, folder)) {
      setSelection((old) => selectionOf([...old.values()].filter((i) => i.kind === "folder")));
    }
  };
  const remove = async (items: LibraryItem[]) => {
    if (await operations.remove(items)) setSelection(EMPTY);
  };
  const deleteSelectionOr = (item: LibraryItem) =>
    void remove(selection.has(itemKey(item)) ? [...selection.values()] : [item]);

  const newFolder = async () => {
    const item = await operations.createFolder(current);
    if (!item) return;
    setSelection(selectionOf([item]));
    setRenaming(itemKey(item));
  };

  const rename = async (item: LibraryItem, text: string | null) => {
    setRenaming(null);
    if (text === null) return;
    // The selection follows the item to its new identity.
    await operations.rename(item, text, (renamed) =>
      setSelection((old) =>
        old.has(itemKey(item))
          ? new Map([...old].map(([key, value]) => (key === itemKey(item) ? [itemKey(renamed), renamed] : [key, value])))
          : old,
      ),
    );
  };

  const startRename = (item: LibraryItem) => {
    menuFocus.fieldFromMenu();
    setRenaming(itemKey(item));
  };

  const setColor = (name: string, color: string) => void operations.setFolderColor(name, color);
  const reveal = (path: string) => void operations.reveal(path);

  const openClip = (entry: ClipEntry) =>
    frame.setClipTarget({
      job: entry.job as unknown as JobRecord,
      artifact: entry.artifact as Artifact,
      mode: "view",
    });

  // ---- menus ----
  const folderSubmenu = (label: string, item: LibraryItem): MenuEntry => ({
    type: "sub",
    label,
    entries: library.folders.map((folder) => ({
      type: "item",
      label: folder.name,
      onSelect: () => void moveSelectionOr(item, folder.name),
    })),
  });
  const multiMenu = (item: LibraryItem | null): MenuEntry[] => {
    const all = [...selection.values()];
    const entries: MenuEntry[] = [];
    if (canMoveWith(all)) entries.push(folderSubmenu("Move all", item ?? all[0]));
    entries.push({ type: "item", label: "Delete all", destructive: true, onSelect: () => void remove(all) });
    return entries;
  };
  const bodyMenu = (): MenuEntry[] =>
    selection.size > 1
      ? multiMenu(null)
      : [
          { type: "item", label: "New Clip", onSelect: () => frame.openNewCut() },
          { type: "item", label: "New Folder", onSelect: () => void newFolder() },
        ];

  const common = (item: LibraryItem, single: () => MenuEntry[]): EntryCommon => {
    const key = itemKey(item);
    return {
      generation,
      mode,
      selected: selection.has(key),
      renaming: renaming === key,
      onSelect(toggle) {
        setSelection((old) => {
          if (!toggle) return selectionOf([item]);
          const next = new Map(old);
          if (next.has(key)) next.delete(key);
          else next.set(key, item);
          return next;
        });
      },
      onMenuOpen() {
        setSelection((old) => (old.has(key) ? old : selectionOf([item])));
      },
      menu: () => (selection.size > 1 && selection.has(key) ? multiMenu(item) : single()),
      onRename: (text) => void rename(item, text),
    };
  };

  const clipShown = (entry: ClipEntry): ClipShown => ({
    entry,
    name: current === "" ? homeName(entry.job, entry.artifact) : folderName(entry.job, entry.artifact, cutTime),
    homeName: homeName(entry.job, entry.artifact),
    poster: thumbnailAddress(entry.job.source),
    quality: quality(entry.artifact),
    length: clipLength(entry.job, entry.artifact),
  });

  const dragClips = (item: LibraryItem) => () => {
    const chosen = selection.has(itemKey(item)) ? clipsOf(selection.values()) : clipsOf([item]);
    return chosen.map((clip) => ({ jobId: clip.jobId, path: clip.path }));
  };

  // ---- keyboard, copy ----
  useEffect(() => {
    const outsideViews = (target: EventTarget | null) =>
      target instanceof Element && target.closest("[role=dialog], [role=menu]") !== null;
    const onKeyDown = (event: KeyboardEvent) => {
      const { visible, selection, shownItems } = latest.current;
      if (!visible || isEditable(event.target) || outsideViews(event.target)) return;
      const key = event.key.toLowerCase();
      if ((event.ctrlKey || event.metaKey) && key === "a") {
        event.preventDefault();
        setSelection(new Map(shownItems));
      } else if (event.ctrlKey && !event.metaKey && key === "c" && clipsOf(selection.values()).length > 0) {
        // The key's own copy is held back so the copy happens once.
        event.preventDefault();
        const target = event.target instanceof EventTarget ? event.target : document;
        target.dispatchEvent(new Event("copy", { bubbles: true, cancelable: true }));
      }
    };
    const onCopy = (event: Event) => {
      const { visible, selection } = latest.current;
      if (!visible || isEditable(event.target)) return;
      const clips = clipsOf(selection.values());
      if (clips.length === 0) return;
      event.preventDefault();
      void operations.copy(clips);
    };
    window.addEventListener("keydown", onKeyDown);
    window.addEventListener("copy", onCopy);
    return () => {
      window.removeEventListener("keydown", onKeyDown);
      window.removeEventListener("copy", onCopy);
    };
  }, [operations, latest]);

  // ---- rubber band ----
  const onBodyPointerDown = (event: ReactPointerEvent<HTMLDivElement>) => {
    if (event.button !== 0 || !fromInside(event)) return;
    if ((event.target as Element).closest("[data-entry], button, input, a, [role=radiogroup]")) return;
    setSelection(EMPTY);
    const start = { x: event.clientX, y: event.clientY };
    const onMove = (move: PointerEvent) => {
      const box = bandBox(start, { x: move.clientX, y: move.clientY });
      setBand(box);
      if (!box || !windowed.current) return;
      const items = new Map<string, LibraryItem>();
      for (const key of windowed.current.keysInBand(box)) {
        const item = latest.current.shownItems.get(key);
        if (item) items.set(key, item);
      }
      setSelection(items);
    };
    const onUp = () => {
      setBand(null);
      window.removeEventListener("pointermove", onMove);
      window.removeEventListener("pointerup", onUp);
      window.removeEventListener("pointercancel", onUp);
    };
    window.addEventListener("pointermove", onMove);
    window.addEventListener("pointerup", onUp);
    window.addEventListener("pointercancel", onUp);
  };

  // ---- drops of files onto folders ----
  const jobsRef = useLatest(library.jobs);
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
        void operations.moveDropped(event.paths ?? [], jobsRef.current, folder).then((moved) => moved && setSelection(EMPTY));
      },
      () => toast.error(DROPS_UNAVAILABLE),
    );
  }, [client, operations, jobsRef]);

  // ---- view ----
  const segments = current === "" ? [] : current.split("/");
  const shownCount = entries.folders.length + entries.clips.length;
  const emptyCase = search !== "" ? "search" : current !== "" ? "folder" : "home";
  const fade = (seconds: number) => ({ duration: reduced ? 0.01 : seconds });

  return (
    <MenuFocusProvider value={menuFocus}>
    <div ref={root} className="flex h-full min-h-0 flex-col">
      <header className="relative shrink-0 px-7 pt-9 pb-3" onPointerDown={dragHandler(client)}>
        <div className="flex items-center gap-4">
          <nav aria-label="Breadcrumb" className="min-w-0 flex-1">
            <ol className="flex min-w-0 items-center gap-1 text-[1.125rem] font-medium">
              <li>
                <button
                  type="button"
                  className={cx("rounded-sm px-1 hover:bg-secondary", FOCUS_RING)}
                  aria-current={current === "" ? "page" : undefined}
                  onClick={() => go("")}
                >
                  Home
                </button>
              </li>
              <AnimatePresence initial={false}>
                {segments.map((segment, index) => {
                  const path = segments.slice(0, index + 1).join("/");
                  return (
                    <motion.li
                      key={path}
                      className="flex min-w-0 items-center gap-1"
                      initial={{ opacity: 0, x: reduced ? 0 : -8 }}
                      animate={{ opacity: 1, x: 0 }}
                      exit={{ opacity: 0, x: reduced ? 0 : -6 }}
                      transition={{ duration: reduced ? 0.01 : 0.16, ease: EASE }}
                    >
                      <ChevronRight className="size-4 shrink-0 text-muted-foreground" aria-hidden />
                      <button
                        type="button"
                        className={cx("truncate rounded-sm px-1 hover:bg-secondary", FOCUS_RING)}
                        aria-current={index === segments.length - 1 ? "page" : undefined}
                        onClick={() => go(path)}
                      >
                        {segment}
                      </button>
                    </motion.li>
                  );
                })}
              </AnimatePresence>
            </ol>
          </nav>
          <label className="relative flex w-64 items-center">
            <Search className="pointer-events-none absolute left-2.5 size-4 text-muted-foreground" aria-hidden />
            <input
              type="search"
              value={search}
              placeholder="Search clips"
              aria-label="Search clips"
              onChange={(event) => frame.setSearchText(event.currentTarget.value)}
              className={cx("h-8 w-full rounded-md border border-input bg-background pr-2 pl-8 text-sm", FOCUS_RING)}
            />
          </label>
        </div>
      </header>

      <ContextMenu.Root>
        <ContextMenu.Trigger asChild>
          <div
            ref={body}
            data-mivra-context=""
            className="@container relative min-h-0 flex-1 overflow-y-auto px-7 pb-8"
            onPointerDown={onBodyPointerDown}
          >
            {shownCount > 0 ? (
              <div role="radiogroup" aria-label="Clip view" className="mb-3 flex justify-end gap-1">
                {(
                  [
                    ["grid", "Grid view", LayoutGrid],
                    ["list", "List view", List],
                  ] as const
                ).map(([value, label, Icon]) => (
                  <button
                    key={value}
                    type="button"
                    role="radio"
                    aria-checked={mode === value}
                    aria-label={label}
                    onClick={() => setMode(value)}
                    className={cx(
                      "inline-flex size-8 items-center justify-center rounded-md",
                      mode === value ? "bg-secondary text-foreground" : "text-muted-foreground hover:bg-secondary",
                      FOCUS_RING,
                    )}
                  >
                    <Icon className="size-4" aria-hidden />
                  </button>
                ))}
              </div>
            ) : null}
            {error ? (
              <p role="alert" className="mb-3 text-sm text-destructive">
                {error}
              </p>
            ) : null}

            <motion.div key={current} initial={{ opacity: 0 }} animate={{ opacity: 1 }} transition={fade(0.16)}>
              <motion.div key={mode} initial={{ opacity: 0.82 }} animate={{ opacity: 1 }} transition={fade(0.18)}>
                <WindowedEntries
                  scrollerRef={body}
                  mode={mode}
                  folders={entries.folders}
                  clips={entries.clips}
                  folderKey={folderKey}
                  clipKey={clipKey}
                  pinned={renaming}
                  handleRef={windowed}
                  renderFolder={(folder) => {
                      const item: LibraryItem = { kind: "folder", name: folder.name };
                      return (
                        <FolderTile
                          key={folder.name}
                          entry={folder}
                          dropMarked={dropTarget === folder.name}
                          onOpen={() => go(folder.name)}
                          common={common(item, () => [
                            { type: "item", label: "Open", onSelect: () => go(folder.name) },
                            { type: "item", label: "Rename", onSelect: () => startRename(item) },
                            {
                              type: "swatches",
                              colors: SWATCHES,
                              current: folder.color || SWATCHES[0],
                              onSelect: (color) => void setColor(folder.name, color),
                            },
                            { type: "item", label: "Delete", destructive: true, onSelect: () => deleteSelectionOr(item) },
                          ])}
                        />
                      );
                  }}
                  renderClip={(entry) => {
                      const item = entryItem(entry);
                      const shown = clipShown(entry);
                      const present = entry.artifact.exists !== false;
                      const entryCommon = common(item, () => [
                        { type: "item", label: "Open", onSelect: () => openClip(entry) },
                        { type: "item", label: SHOW_IN_FOLDER, onSelect: () => reveal(entry.artifact.path) },
                        { type: "item", label: "Rename", onSelect: () => startRename(item) },
                        {
                          type: "item",
                          label: "See details",
                          onSelect: () =>
                            setDetails({
                              jobId: entry.job.id,
                              path: entry.artifact.path,
                              quality: shown.quality,
                              request: Date.now(),
                            }),
                        },
                        ...(canMoveWith([item]) ? [folderSubmenu("Move", item)] : []),
                        { type: "item", label: "Delete", destructive: true, onSelect: () => deleteSelectionOr(item) },
                      ]);
                      if (!present) {
                        // A vanished file can only leave the library.
                        entryCommon.menu = () => [
                          { type: "item", label: "Remove from library", destructive: true, onSelect: () => deleteSelectionOr(item) },
                        ];
                      }
                      return (
                        <ClipTile
                          key={itemKey(item)}
                          shown={shown}
                          common={entryCommon}
                          operations={operations}
                          dragClips={dragClips(item)}
                          onOpen={() => openClip(entry)}
                        />
                      );
                  }}
                />

                {library.outputFolder === "" ? (
                  <div className="flex flex-col items-center gap-2 py-24 text-center">
                    <p className="text-sm font-medium">Opening your library…</p>
                    <p className="max-w-md text-sm text-muted-foreground">
                      {RESTORE_ACCESS_HINT}
                    </p>
                  </div>
                ) : shownCount === 0 ? (
                  <EmptyState
                    {...EMPTY_STATES[emptyCase]}
                    buttons={search === ""}
                    onNewFolder={() => void newFolder()}
                    onNewCut={() => frame.openNewCut()}
                  />
                ) : null}
              </motion.div>
            </motion.div>
          </div>
        </ContextMenu.Trigger>
        <ContextMenuEntries entries={bodyMenu()} />
      </ContextMenu.Root>

      {band ? (
        <div
          aria-hidden
          className="pointer-events-none fixed z-30 border border-primary bg-primary/10"
          style={{ left: band.left, top: band.top, width: band.right - band.left, height: band.bottom - band.top }}
        />
      ) : null}

      <DetailsDialog target={details} onClose={() => setDetails(null)} />
      <ClipPlayerDialog
        open={frame.turn === "editor"}
        job={frame.clipTarget?.job ?? null}
        artifact={frame.clipTarget?.artifact ?? null}
        onClose={() => frame.setClipTarget(null)}
      />
    </div>
    </MenuFocusProvider>
  );
}

function EmptyState({
  heading,
  line,
  Icon,
  buttons,
  onNewFolder,
  onNewCut,
}: {
  heading: string;
  line: string;
  Icon: typeof Sparkles;
  buttons: boolean;
  onNewFolder(): void;
  onNewCut(): void;
}) {
  return (
    <div className="flex flex-col items-center gap-2 py-24 text-center">
      <Icon className="size-8 text-muted-foreground" aria-hidden />
      <p className="text-base font-medium">{heading}</p>
      <p className="text-sm text-muted-foreground">{line}</p>
      {buttons ? (
        <div className="mt-3 flex gap-2">
          <Button onClick={onNewFolder}>
            <FolderPlus aria-hidden />
            Create folder
          </Button>
          <Button variant="primary" onClick={onNewCut}>
            <Plus aria-hidden />
            New cut
          </Button>
        </div>
      ) : null}
    </div>
  );
}
