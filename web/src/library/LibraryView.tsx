import { motion, useReducedMotion } from "motion/react";
import { ContextMenu } from "radix-ui";
import { useMemo, useRef, useState } from "react";

import { useFrame } from "../app/frame";
import { ContextMenuEntries, MenuFocus, MenuFocusProvider } from "../components/Menu";
import { useInterfaceData, useServices } from "../state/context";
import { shownError } from "../state/interface-state";
import { ClipPlayerDialog } from "./ClipPlayer";
import { DetailsDialog, type DetailsTarget } from "./DetailsDialog";
import { EmptyLibrary, OpeningLibrary } from "./EmptyLibrary";
import { libraryEntries } from "./entries";
import { LibraryGrid, entryItem } from "./LibraryGrid";
import { LibraryHeader } from "./LibraryHeader";
import { backgroundMenu, type MenuContext } from "./library-menus";
import { LibraryOperations } from "./library-operations";
import { EMPTY_SELECTION, selectionOf, type Selection } from "./selection";
import type { ViewMode } from "./Tiles";
import { useFolderDrops } from "./use-folder-drops";
import { useLibraryActions } from "./use-library-actions";
import { useLibraryKeys } from "./use-library-keys";
import { useNewlyFinishedSelection } from "./use-newly-finished";
import { BandOverlay, useRubberBand } from "./use-rubber-band";
import { ViewModeSwitch } from "./ViewModeSwitch";
import type { WindowedHandle } from "./WindowedEntries";

// The library: its own state is the open level, the view mode, the selection
// and the entry being renamed; every command goes through LibraryOperations.
export function LibraryView() {
  const { client, state, sounds } = useServices();
  const data = useInterfaceData();
  const frame = useFrame();
  const library = data.library;
  const search = frame.searchText;
  const reduced = useReducedMotion() ?? false;

  const [operations] = useState(() => new LibraryOperations({ client, sounds, state }));
  const [menuFocus] = useState(() => new MenuFocus());
  const [mode, setMode] = useState<ViewMode>("grid");
  const [current, setCurrent] = useState("");
  const [selection, setSelection] = useState<Selection>(EMPTY_SELECTION);
  const [renaming, setRenaming] = useState<string | null>(null);
  const [details, setDetails] = useState<DetailsTarget | null>(null);
  const body = useRef<HTMLDivElement>(null);
  const root = useRef<HTMLDivElement>(null);
  const windowed = useRef<WindowedHandle>(null);

  const entries = useMemo(() => libraryEntries(library, current, search), [library, current, search]);
  const shownItems = useMemo(
    () => selectionOf([...entries.folders.map((f) => ({ kind: "folder" as const, name: f.name })), ...entries.clips.map(entryItem)]),
    [entries],
  );

  const actions = useLibraryActions({
    operations,
    frame,
    menuFocus,
    view: { current, selection, setCurrent, setSelection, setRenaming, setDetails },
  });
  const menus: MenuContext = { current, folders: library.folders, selection, actions };
  // Everything the tiles' callbacks and menus read besides their own data.
  const generation = useMemo(
    () => ({}),
    // eslint-disable-next-line react-hooks/exhaustive-deps -- these inputs are the point: a new object when any changes
    [selection, renaming, mode, current, library.folders, frame, operations],
  );

  useNewlyFinishedSelection(library, current, setSelection);
  useLibraryKeys({ visible: frame.view === "home", selection, shownItems, select: setSelection, operations });
  const dropTarget = useFolderDrops({ root, jobs: library.jobs, operations, onMoved: () => setSelection(EMPTY_SELECTION) });
  const band = useRubberBand({ windowedRef: windowed, shownItems, select: setSelection });

  const error = shownError(data);
  const shownCount = entries.folders.length + entries.clips.length;
  const fade = (seconds: number) => ({ duration: reduced ? 0.01 : seconds });

  return (
    <MenuFocusProvider value={menuFocus}>
      <div ref={root} className="flex h-full min-h-0 flex-col">
        <LibraryHeader
          client={client}
          current={current}
          search={search}
          reduced={reduced}
          onGo={actions.openFolder}
          onSearch={frame.setSearchText}
        />

        <ContextMenu.Root>
          <ContextMenu.Trigger asChild>
            <div
              ref={body}
              data-mivra-context=""
              className="@container relative min-h-0 flex-1 overflow-y-auto px-7 pb-8"
              onPointerDown={band.onPointerDown}
            >
              {shownCount > 0 ? <ViewModeSwitch mode={mode} onChange={setMode} /> : null}
              {error ? (
                <p role="alert" className="mb-3 text-sm text-destructive">
                  {error}
                </p>
              ) : null}

              <motion.div key={current} initial={{ opacity: 0 }} animate={{ opacity: 1 }} transition={fade(0.16)}>
                <motion.div key={mode} initial={{ opacity: 0.82 }} animate={{ opacity: 1 }} transition={fade(0.18)}>
                  <LibraryGrid
                    entries={entries}
                    mode={mode}
                    renaming={renaming}
                    dropTarget={dropTarget}
                    generation={generation}
                    menus={menus}
                    actions={actions}
                    operations={operations}
                    setSelection={setSelection}
                    scrollerRef={body}
                    windowedRef={windowed}
                  />
                  {library.outputFolder === "" ? (
                    <OpeningLibrary />
                  ) : shownCount === 0 ? (
                    <EmptyLibrary search={search} current={current} onNewFolder={actions.newFolder} onNewCut={actions.newClip} />
                  ) : null}
                </motion.div>
              </motion.div>
            </div>
          </ContextMenu.Trigger>
          <ContextMenuEntries entries={backgroundMenu(menus)} />
        </ContextMenu.Root>

        <BandOverlay band={band.band} />
        <DetailsDialog target={details} operations={operations} onClose={() => setDetails(null)} />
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
