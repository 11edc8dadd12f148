import { createContext, useContext } from "react";

import type { Artifact, JobRecord, Source } from "../lib/records";
import type { DialogTurn } from "../state/dialog-order";

export type View = "home" | "settings" | "support";

export interface ClipTarget {
  job: JobRecord;
  artifact: Artifact;
  mode: "view" | "edit";
}

export interface UpdateStatus {
  // The version of a known update, or null.
  version: string | null;
  installing: boolean;
  promptOpen: boolean;
}

// The main frame's own state, shared with every view and dialog it hosts.
export interface Frame {
  view: View;
  setView(view: View): void;
  searchText: string;
  setSearchText(text: string): void;
  newCutOpen: boolean;
  newCutSource: Source | null;
  openNewCut(source?: Source | null): void;
  closeNewCut(): void;
  clipTarget: ClipTarget | null;
  setClipTarget(target: ClipTarget | null): void;
  setupPending: boolean;
  setSetupPending(pending: boolean): void;
  cleanOpen: boolean;
  setCleanOpen(open: boolean): void;
  update: UpdateStatus;
  setUpdate(change: Partial<UpdateStatus>): void;
  // True while a job is waiting, queued or processing.
  jobActive: boolean;
  // The one dialog allowed to show now.
  turn: DialogTurn;
}

export const FrameContext = createContext<Frame | null>(null);

export function useFrame(): Frame {
  const frame = useContext(FrameContext);
  if (!frame) throw new Error("useFrame outside the main frame");
  return frame;
}
