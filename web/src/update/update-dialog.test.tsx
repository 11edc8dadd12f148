import { act } from "react";
import { createRoot, type Root } from "react-dom/client";
import { afterEach, describe, expect, it } from "vitest";

import { MainFrame } from "../app/MainFrame";
import type { Client } from "../lib/client";
import { InterfaceProvider } from "../state/context";
import { InterfaceState } from "../state/interface-state";
import { jobRecord, librarySnapshot } from "../test/record-fixtures";
import { nextTurn, until, untilDrawn } from "../test/until";

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

const job = (status: string) => jobRecord(1, { status, stage: status, artifacts: [] });

// The back end as the frame sees it: set-up done, one update on offer, and
// a job list the test can change.
class FakeBackEnd {
  calls: string[] = [];
  jobs: unknown[] = [];
  offers: (object | null)[] = [{ rid: 11, version: "1.3.0", currentVersion: "1.1.2" }];
  failures = new Map<string, string>();
  enabled = true;

  client: Client = {
    call: async (name) => {
      this.calls.push(name);
      const failure = this.failures.get(name);
      if (failure) throw new Error(failure);
      switch (name) {
        case "desktop_preferences":
          return { setupComplete: true, background: false, launchAtLogin: false, notifications: true, notificationDecided: true };
        case "library_snapshot":
          return librarySnapshot(this.jobs, { outputFolder: "/home/u/Mivra" });
        case "extension_connected":
          return false;
        case "updater_enabled":
          return this.enabled;
        case "updater.check":
          return this.offers.length > 1 ? this.offers.shift() : this.offers[0];
        case "updater.download":
          return 12;
        default:
          return null;
      }
    },
  };
}

let root: Root | null = null;
let state: InterfaceState | null = null;

afterEach(() => {
  act(() => root?.unmount());
  document.body.innerHTML = "";
});

async function mount(backEnd: FakeBackEnd) {
  const sounds = { wake: () => undefined, play: () => undefined };
  // Polling only when the test asks for a snapshot.
  const timers = { setTimeout: () => 0, clearTimeout: () => undefined };
  state = new InterfaceState({ client: backEnd.client, sounds, timers });
  const host = document.createElement("div");
  document.body.append(host);
  root = createRoot(host);
  await act(async () => {
    root!.render(
      <InterfaceProvider services={{ client: backEnd.client, sounds, state: state! }}>
        <MainFrame />
      </InterfaceProvider>,
    );
  });
  await act(() => state!.whenStarted());
  // The update check asks first whether updates are on.
  await untilDrawn(() => expect(backEnd.calls).toContain("updater_enabled"));
}

const dialog = () => document.querySelector("[role=dialog]");
const button = (name: string) =>
  [...document.querySelectorAll("button")].find(
    (el) => el.textContent === name || el.getAttribute("aria-label") === name,
  ) as HTMLButtonElement | undefined;
const click = (name: string) => act(async () => button(name)!.click());

describe("update prompt in the main frame", () => {
  it("opens on an update found at start, and Later leaves the sidebar button that brings it back", async () => {
    const backEnd = new FakeBackEnd();
    await mount(backEnd);
    await untilDrawn(() => expect(dialog()?.textContent).toContain("Mivra 1.3.0 is available"));
    expect(dialog()?.textContent).toContain("Install the update and restart Mivra.");
    await click("Later");
    await untilDrawn(() => expect(dialog()).toBeNull());
    expect(button("Update to v1.3.0")?.disabled).toBe(false);
    await click("Update to v1.3.0");
    await untilDrawn(() => expect(dialog()?.textContent).toContain("Mivra 1.3.0 is available"));
  });

  it("stays hidden while a job is active and shows when the job list has none", async () => {
    const backEnd = new FakeBackEnd();
    backEnd.jobs = [job("queued")];
    await mount(backEnd);
    await act(async () => state!.takeSnapshot());
    await untilDrawn(() => expect(button("Update to v1.3.0")?.disabled).toBe(true));
    expect(dialog()).toBeNull();
    backEnd.jobs = [job("completed")];
    await act(async () => state!.takeSnapshot());
    await untilDrawn(() => expect(dialog()?.textContent).toContain("Mivra 1.3.0 is available"));
  });

  it("removes prompt and button without an error when the second check finds nothing", async () => {
    const backEnd = new FakeBackEnd();
    backEnd.offers = [{ rid: 11, version: "1.3.0" }, null];
    await mount(backEnd);
    await untilDrawn(() => expect(button("Update and restart")).toBeDefined());
    await click("Update and restart");
    await untilDrawn(() => expect(backEnd.calls).toContain("resources.close"));
    await untilDrawn(() => expect(dialog()).toBeNull());
    expect(button("Update to v1.3.0")).toBeUndefined();
    expect(backEnd.calls.filter((name) => name.includes("update") || name === "resources.close")).toEqual([
      "updater_enabled",
      "updater.check",
      "updater.check",
      "resources.close",
    ]);
  });

  it("shows a failed step's text and Retry update, and cannot be closed while installing", async () => {
    const backEnd = new FakeBackEnd();
    backEnd.failures.set("ensure_update_idle", "Finish or cancel your active cuts before updating Mivra.");
    await mount(backEnd);
    await untilDrawn(() => expect(button("Update and restart")).toBeDefined());
    await click("Update and restart");
    await untilDrawn(() =>
      expect(dialog()?.querySelector("[role=alert]")?.textContent).toBe(
        "Finish or cancel your active cuts before updating Mivra.",
      ),
    );
    expect(button("Retry update")?.disabled).toBe(false);

    backEnd.failures.clear();
    await click("Retry update");
    await untilDrawn(() => expect(backEnd.calls.at(-1)).toBe("restart_app"));
    await untilDrawn(() => expect(button("Installing…")?.disabled).toBe(true));
    expect(button("Later")?.disabled).toBe(true);
    expect(button("Close dialog")).toBeUndefined();
    await act(async () => {
      document.dispatchEvent(new KeyboardEvent("keydown", { key: "Escape", bubbles: true }));
    });
    expect(dialog()?.textContent).toContain("Mivra 1.3.0 is available");
  });

  it("makes no check and shows no button when updates are not configured", async () => {
    const backEnd = new FakeBackEnd();
    backEnd.enabled = false;
    await mount(backEnd);
    expect(backEnd.calls).toContain("updater_enabled");
    // Nothing may follow: let the answer's follow-ups run, then look.
    await act(nextTurn);
    expect(backEnd.calls).not.toContain("updater.check");
    expect(dialog()).toBeNull();
    expect([...document.querySelectorAll("button")].some((el) => /Update to/.test(el.textContent ?? ""))).toBe(false);
  });

  it("releases the known update when the main frame goes away", async () => {
    const backEnd = new FakeBackEnd();
    await mount(backEnd);
    await untilDrawn(() => expect(button("Update to v1.3.0")).toBeDefined());
    act(() => root!.unmount());
    root = null;
    await until(() => expect(backEnd.calls.at(-1)).toBe("resources.close"));
  });
});
