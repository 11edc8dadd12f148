// Which dialog of the main frame has the turn: at most one shows at a time.
export type DialogTurn = "update" | "setup" | "clean" | "clip" | "editor" | null;

export interface DialogInputs {
  updateInstalling: boolean;
  setupPending: boolean;
  cleanOpen: boolean;
  settingsShown: boolean;
  newCutOpen: boolean;
  clipTargetSet: boolean;
  updatePromptOpen: boolean;
  updateKnown: boolean;
  jobActive: boolean;
}

export function dialogTurn(inputs: DialogInputs): DialogTurn {
  if (inputs.updateInstalling) return "update";
  if (inputs.setupPending) return "setup";
  if (inputs.cleanOpen && inputs.settingsShown) return "clean";
  if (inputs.newCutOpen) return "clip";
  if (inputs.clipTargetSet) return "editor";
  if (inputs.updatePromptOpen && inputs.updateKnown && !inputs.jobActive) return "update";
  return null;
}
