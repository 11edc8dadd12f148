import { MotionConfig } from "motion/react";
import { useEffect, useMemo, useState } from "react";
import { toast } from "sonner";

import { TooltipProvider } from "../components/Tooltip";
import { Toasts } from "../components/Toasts";
import type { Source } from "../lib/records";
import { useInterfaceData, useServices } from "../state/context";
import { dialogTurn } from "../state/dialog-order";
import { isActiveStatus } from "../state/interface-state";
import { watchFailures } from "../state/reports";
import { SettingsView } from "../views/SettingsView";
import { SetupDialog } from "../views/SetupDialog";
import { ProcessingCard } from "../card/ProcessingCard";
import { LibraryView } from "../library/LibraryView";
import { NewCutDialog } from "../newcut/NewCutDialog";
import { SupportView } from "../support/SupportView";
import { UpdateDialog } from "../update/UpdateDialog";
import { dragHandler } from "./drag";
import { FrameContext, type ClipTarget, type Frame, type UpdateStatus, type View } from "./frame";
import { Sidebar } from "./Sidebar";
import { useWindowInput } from "./window-input";

const TITLES: Record<View, string | null> = { home: null, settings: "Settings", support: "Support" };

export function MainFrame() {
  const services = useServices();
  const { state, client } = services;
  const data = useInterfaceData();

  const [view, setViewRaw] = useState<View>("home");
  const [searchText, setSearchText] = useState("");
  const [newCut, setNewCut] = useState<{ open: boolean; source: Source | null }>({
    open: false,
    source: null,
  });
  const [clipTarget, setClipTarget] = useState<ClipTarget | null>(null);
  const [setupPending, setSetupPending] = useState(true);
  const [cleanOpen, setCleanOpen] = useState(false);
  const [update, setUpdateRaw] = useState<UpdateStatus>({
    version: null,
    installing: false,
    promptOpen: false,
  });

  useEffect(() => state.mount(), [state]);
  useEffect(() => watchFailures(window, client, (text) => toast.error(text)), [client]);
  useWindowInput(services.sounds);

  const jobActive = data.library.jobs.some((job) => isActiveStatus(job.status));

  const frame = useMemo<Frame>(() => {
    const setView = (next: View) => {
      // Leaving Settings takes its clean dialog with it.
      if (next !== "settings") setCleanOpen(false);
      setViewRaw(next);
    };
    return {
      view,
      setView,
      searchText,
      setSearchText,
      newCutOpen: newCut.open,
      newCutSource: newCut.source,
      openNewCut: (source = null) => setNewCut({ open: true, source }),
      closeNewCut: () => setNewCut({ open: false, source: null }),
      clipTarget,
      setClipTarget,
      setupPending,
      setSetupPending,
      cleanOpen,
      setCleanOpen,
      update,
      setUpdate: (change) => setUpdateRaw((old) => ({ ...old, ...change })),
      jobActive,
      turn: dialogTurn({
        updateInstalling: update.installing,
        setupPending,
        cleanOpen,
        settingsShown: view === "settings",
        newCutOpen: newCut.open,
        clipTargetSet: clipTarget !== null,
        updatePromptOpen: update.promptOpen,
        updateKnown: update.version !== null,
        jobActive,
      }),
    };
  }, [view, searchText, newCut, clipTarget, setupPending, cleanOpen, update, jobActive]);

  const title = TITLES[view];
  return (
    <MotionConfig reducedMotion="user">
      <TooltipProvider>
        <FrameContext.Provider value={frame}>
          <div className="relative flex h-full w-full overflow-hidden bg-background text-foreground">
            <div
              className="absolute inset-x-0 top-0 z-40 h-7"
              onPointerDown={dragHandler(client)}
              aria-hidden
            />
            <Sidebar />
            <main className="relative flex min-w-0 flex-1 flex-col">
              {title ? (
                <header className="relative flex h-16 shrink-0 items-end px-7 pb-2">
                  <div className="absolute inset-0" onPointerDown={dragHandler(client)} aria-hidden />
                  <h1 className="relative text-[1.125rem] font-medium">{title}</h1>
                </header>
              ) : null}
              {/* Home: the library view stays mounted and is only hidden. */}
              <div className="min-h-0 flex-1" hidden={view !== "home"} data-view="home">
                <LibraryView />
              </div>
              {view === "settings" ? <SettingsView /> : null}
              {view === "support" ? (
                <div className="min-h-0 flex-1" data-view="support">
                  <SupportView />
                </div>
              ) : null}
            </main>

            {/* Over the views: the processing card, then the dialogs. */}
            <ProcessingCard />
            <SetupDialog />
            <UpdateDialog />
            <NewCutDialog />
            <Toasts />
          </div>
        </FrameContext.Provider>
      </TooltipProvider>
    </MotionConfig>
  );
}
