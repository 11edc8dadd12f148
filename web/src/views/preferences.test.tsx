import { act } from "react";
import { createRoot, type Root } from "react-dom/client";
import { toast } from "sonner";
import { afterEach, describe, expect, it, vi } from "vitest";

import { FrameContext, type Frame } from "../app/frame";
import type { Client } from "../lib/client";
import { InterfaceProvider, type InterfaceServices } from "../state/context";
import { InterfaceState } from "../state/interface-state";
import { nextTurn, untilDrawn } from "../test/until";
import { SettingsView } from "./SettingsView";
import { SetupDialog } from "./SetupDialog";

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

type Answer = unknown | Error | (() => unknown);

const prefs = (change: Record<string, boolean> = {}) => ({
  setupComplete: false,
  background: false,
  launchAtLogin: false,
  notifications: false,
  notificationDecided: false,
  ...change,
});

let root: Root | null = null;
let services: InterfaceServices | null = null;
let host: HTMLElement | null = null;

afterEach(() => {
  act(() => root?.unmount());
  host?.remove();
  document.body.innerHTML = "";
});

function fakeClient(answers: Record<string, Answer[]>) {
  const calls: [string, unknown][] = [];
  const client: Client = {
    call: async (name, args = {}) => {
      calls.push([name, args]);
      const queue = answers[name];
      const next = queue && queue.length > 1 ? queue.shift() : queue?.[0];
      const value = typeof next === "function" ? (next as () => unknown)() : next;
      if (value instanceof Error) throw value;
      return value ?? null;
    },
  };
  return { client, calls };
}

function frameWith(change: Partial<Frame>, pending: { value: boolean }): Frame {
  return {
    view: "settings",
    setView: () => undefined,
    searchText: "",
    setSearchText: () => undefined,
    newCutOpen: false,
    newCutSource: null,
    openNewCut: () => undefined,
    closeNewCut: () => undefined,
    clipTarget: null,
    setClipTarget: () => undefined,
    setupPending: true,
    setSetupPending: (value) => {
      pending.value = value;
    },
    cleanOpen: false,
    setCleanOpen: () => undefined,
    update: { version: null, installing: false, promptOpen: false },
    setUpdate: () => undefined,
    jobActive: false,
    turn: "setup",
    ...change,
  };
}

async function render(node: React.ReactNode, answers: Record<string, Answer[]>, turn: Frame["turn"]) {
  const { client, calls } = fakeClient(answers);
  const sounds = { wake: () => undefined, play: () => undefined };
  const state = new InterfaceState({ client, sounds });
  services = { client, sounds, state };
  const pending = { value: true };
  host = document.createElement("div");
  document.body.append(host);
  root = createRoot(host);
  await act(async () => {
    root!.render(
      <InterfaceProvider services={{ client, sounds, state }}>
        <FrameContext.Provider value={frameWith({ turn }, pending)}>{node}</FrameContext.Provider>
      </InterfaceProvider>,
    );
  });
  return { calls, pending };
}

const byText = (text: string) =>
  [...document.querySelectorAll("button, [role=switch]")].find(
    (el) => el.textContent === text || el.getAttribute("aria-label") === text,
  ) as HTMLButtonElement | undefined;
const switchNamed = (label: string) => {
  const labelEl = [...document.querySelectorAll("label")].find((el) => el.textContent === label);
  return document.getElementById(labelEl!.htmlFor) as HTMLButtonElement;
};

describe("set-up dialog", () => {
  it("asks for notifications at once on a first run and then allows starting", async () => {
    const { calls, pending } = await render(
      <SetupDialog />,
      { desktop_preferences: [prefs()], set_notifications: [false] },
      "setup",
    );
    await untilDrawn(() => expect(byText("Start clipping")!.disabled).toBe(false));
    expect(calls.filter(([name]) => name === "set_notifications")).toEqual([
      ["set_notifications", { enabled: true }],
    ]);
    expect(pending.value).toBe(true);
    expect(document.body.textContent).toContain("Set up Mivra");
    expect(switchNamed("Clip notifications").getAttribute("aria-checked")).toBe("false");
    expect(byText("Start clipping")!.disabled).toBe(false);
  });

  it.each([
    ["refused", false, "false", null],
    ["granted", true, "true", null],
    ["failed", new Error("The notification service is not running."), "false", "The notification service is not running."],
  ])("leaves Start clipping enabled when the question is %s", async (_, answer, shownOn, failureText) => {
    const errors = vi.spyOn(toast, "error");
    await render(<SetupDialog />, { desktop_preferences: [prefs()], set_notifications: [answer] }, "setup");
    await untilDrawn(() => expect(byText("Start clipping")!.disabled).toBe(false));
    expect(switchNamed("Clip notifications").getAttribute("aria-checked")).toBe(shownOn);
    expect(errors.mock.calls.map(([text]) => text)).toEqual(failureText === null ? [] : [failureText]);
    expect(document.querySelector("[role=alert]")?.textContent ?? null).toBe(failureText);
    errors.mockRestore();
  });

  it("keeps Start clipping disabled while the question is open", async () => {
    const { calls } = await render(
      <SetupDialog />,
      { desktop_preferences: [prefs()], set_notifications: [() => new Promise(() => undefined)] },
      "setup",
    );
    await untilDrawn(() => expect(calls.map(([name]) => name)).toContain("set_notifications"));
    expect(byText("Start clipping")!.disabled).toBe(true);
  });

  it.each([
    ["later run", [prefs({ setupComplete: true, notificationDecided: true })]],
    ["failed load", [new Error("Settings unreadable")]],
  ])("is not pending after a %s", async (_, answers) => {
    const { calls, pending } = await render(<SetupDialog />, { desktop_preferences: answers }, "setup");
    await untilDrawn(() => expect(pending.value).toBe(false));
    expect(calls.some(([name]) => name === "set_notifications")).toBe(false);
    expect(document.body.textContent).not.toContain("Set up Mivra");
  });

  it("stays hidden while another dialog has the turn", async () => {
    const { calls } = await render(<SetupDialog />, { desktop_preferences: [prefs({ notificationDecided: true })] }, "update");
    await untilDrawn(() => expect(calls.map(([name]) => name)).toContain("desktop_preferences"));
    // Let the answer be drawn, then look.
    await act(nextTurn);
    expect(document.body.textContent).not.toContain("Set up Mivra");
  });
});

describe("preferences in Settings", () => {
  const loaded = prefs({ setupComplete: true, notificationDecided: true });

  it("clears a failed load at the next good load", async () => {
    await render(
      <SettingsView />,
      { desktop_preferences: [new Error("Store locked"), loaded] },
      null,
    );
    await untilDrawn(() => expect(document.body.textContent).toContain("Store locked"));
    await act(async () => {
      window.dispatchEvent(new Event("focus"));
    });
    await untilDrawn(() => expect(document.body.textContent).not.toContain("Store locked"));
    expect(switchNamed("Clip notifications").disabled).toBe(false);
  });

  it("keeps a switch as it was when saving fails", async () => {
    const { calls } = await render(
      <SettingsView />,
      { desktop_preferences: [loaded], save_desktop_preferences: [new Error("Disk full")] },
      null,
    );
    await untilDrawn(() => expect(switchNamed("Open at login").disabled).toBe(false));
    await act(async () => {
      switchNamed("Open at login").click();
    });
    await untilDrawn(() => expect(document.querySelector("[role=alert]")?.textContent).toBe("Disk full"));
    expect(calls.filter(([name]) => name === "save_desktop_preferences")).toEqual([
      ["save_desktop_preferences", { background: false, launchAtLogin: true, setupComplete: true }],
    ]);
    expect(switchNamed("Open at login").getAttribute("aria-checked")).toBe("false");
    expect(document.querySelector("[role=alert]")?.textContent).toBe("Disk full");
  });

  it.each([
    [null, "Auto"],
    [720, "720p"],
    [144, "None"],
  ])("shows the quality %s as %s", async (height, shown) => {
    await render(
      <SettingsView />,
      { desktop_preferences: [loaded], "store.load": [1] },
      null,
    );
    await act(async () => {
      await services!.state.setActivePreset({ qualityHeight: height });
    });
    await untilDrawn(() => expect(byText("Video quality")!.textContent).toBe(shown));
  });
});
