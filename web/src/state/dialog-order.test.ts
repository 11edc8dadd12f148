import { describe, expect, it } from "vitest";

import { dialogTurn, type DialogInputs } from "./dialog-order";

const none: DialogInputs = {
  updateInstalling: false,
  setupPending: false,
  cleanOpen: false,
  settingsShown: false,
  newCutOpen: false,
  clipTargetSet: false,
  updatePromptOpen: false,
  updateKnown: false,
  jobActive: false,
};
const prompt = { updatePromptOpen: true, updateKnown: true };

describe("dialog order", () => {
  it.each<[string, Partial<DialogInputs>, ReturnType<typeof dialogTurn>]>([
    ["nothing", {}, null],
    ["installing beats set-up", { updateInstalling: true, setupPending: true }, "update"],
    ["set-up beats everything else", { setupPending: true, newCutOpen: true, ...prompt }, "setup"],
    ["clean only in Settings", { cleanOpen: true, newCutOpen: true }, "clip"],
    ["clean in Settings", { cleanOpen: true, settingsShown: true, newCutOpen: true }, "clean"],
    ["new cut beats the editor", { newCutOpen: true, clipTargetSet: true }, "clip"],
    ["editor beats the prompt", { clipTargetSet: true, ...prompt }, "editor"],
    ["prompt with a known update", prompt, "update"],
    ["prompt without an update", { updatePromptOpen: true }, null],
    ["prompt waits for active jobs", { ...prompt, jobActive: true }, null],
  ])("%s", (_, change, turn) => {
    expect(dialogTurn({ ...none, ...change })).toBe(turn);
  });
});
