// The update prompt against the real update commands and the host's scripted
// self-update service.
import { randomUUID } from "node:crypto";

import type { Page } from "@playwright/test";

import { expect, test as base, type Host } from "../support/fixtures";
import { FakeYtDlp, LINK } from "./newcut-rig";

const BUSY = "Finish or cancel your active cuts before updating Mivra.";

const test = base.extend<{ ytdlp: FakeYtDlp; updateKey: string }>({
  updateKey: ["RWQ-ui-test-key", { option: true }],
  ytdlp: async ({}, use) => {
    const fake = new FakeYtDlp();
    await use(fake);
    fake.remove();
  },
  settings: { desktopSetupVersion: 1 },
  hostEnv: async ({ ytdlp, updateKey }, use) => {
    await use({
      MIVRA_UPDATE_PUBKEY: updateKey,
      PATH: `${ytdlp.folder}:${process.env.PATH ?? "/usr/bin:/bin"}`,
    });
  },
});

async function steerUpdater(host: Host, script: object) {
  const answer = await host.request("/__test/updater", { method: "POST", body: JSON.stringify(script) });
  expect(answer.status, answer.body).toBe(200);
}

async function updaterSeen(host: Host): Promise<{ installs: string[]; livePackages: number }> {
  return JSON.parse((await host.request("/__test/updater")).body);
}

async function updateCalls(host: Host): Promise<string[]> {
  return (await host.commands())
    .map((entry) => entry.name)
    .filter((name) => /update|^updater\.|^resources\.|restart_app/.test(name));
}

// A cut that cannot reach the network waits for its automatic retry: active.
async function offlineJob(host: Host, ytdlp: FakeYtDlp): Promise<number> {
  ytdlp.mode = "network";
  const request = {
    requestId: randomUUID(),
    source: { kind: "youtube", url: LINK, title: "Offline song" },
    outputMode: "separate",
    preset: { qualityHeight: null },
    ranges: [{ id: "cut-1", startMs: 0, endMs: 5_000, mediaKind: "video" }],
  };
  const answer = await host.call("create_job", { request });
  expect(answer.status, answer.body).toBe(200);
  return (JSON.parse(answer.body) as { id: number }).id;
}

// The interface's job list may be a poll behind the back end; this page never
// sees any job, so only the back end's guard knows one is active.
async function hideJobs(page: Page) {
  await page.route("**/__ipc/library_snapshot", async (route) => {
    try {
      const response = await route.fetch();
      const answer = await response.json();
      // A versioned answer carries the snapshot inside; an unchanged one carries none.
      const json = answer.snapshot
        ? { ...answer, snapshot: { ...answer.snapshot, jobs: [] } }
        : answer.unchanged
          ? answer
          : { ...answer, jobs: [] };
      await route.fulfill({ response, json });
    } catch {
      // The page or the host went away meanwhile.
      await route.abort().catch(() => undefined);
    }
  });
}

const dialog = (page: Page) => page.getByRole("dialog", { name: "Mivra 1.3.0 is available" });
const sidebarButton = (page: Page) => page.getByRole("button", { name: "Update to v1.3.0" });

test("the back end's guard stops an update while a cut is active, and a retry installs", async ({
  page,
  host,
  ytdlp,
}) => {
  await steerUpdater(host, { offer: { version: "1.3.0" } });
  const job = await offlineJob(host, ytdlp);
  await hideJobs(page);
  await page.goto("/");
  await expect(dialog(page)).toBeVisible();
  await expect(dialog(page)).toContainText("Install the update and restart Mivra.");

  await dialog(page).getByRole("button", { name: "Update and restart" }).click();
  await expect(dialog(page).getByRole("alert")).toHaveText(BUSY);
  await expect(dialog(page).getByRole("button", { name: "Retry update" })).toBeEnabled();
  expect(await updaterSeen(host)).toEqual({ installs: [], livePackages: 1 });

  expect((await host.call("abandon_job", { id: job })).status).toBe(200);
  await dialog(page).getByRole("button", { name: "Retry update" }).click();
  await expect.poll(() => host.callsOf("restart_app").then((calls) => calls.length)).toBe(1);
  expect((await updaterSeen(host)).installs).toEqual(["1.3.0"]);
  expect(await updateCalls(host)).toEqual([
    "updater_enabled",
    "updater.check",
    "updater.check",
    "resources.close",
    "updater.download",
    "ensure_update_idle",
    "updater.check",
    "resources.close",
    "resources.close",
    "updater.download",
    "ensure_update_idle",
    "updater.install",
    "restart_app",
  ]);
  // Without a restart the window stays as it is; a refused one shows why.
  const [restart] = await host.callsOf("restart_app");
  if (restart.status === 200) {
    await expect(dialog(page).getByRole("button", { name: "Installing…" })).toBeDisabled();
  } else {
    await expect(dialog(page).getByRole("alert")).toHaveText(String(restart.answer));
  }
});

test("a stalled download shows its text; Later keeps the sidebar button", async ({ page, host }) => {
  await steerUpdater(host, { offer: { version: "1.3.0" }, downloadError: "The update download stalled" });
  await page.goto("/");
  await dialog(page).getByRole("button", { name: "Update and restart" }).click();
  await expect(dialog(page).getByRole("alert")).toHaveText("The update download stalled");
  expect(await updaterSeen(host)).toEqual({ installs: [], livePackages: 0 });

  await dialog(page).getByRole("button", { name: "Later" }).click();
  await expect(dialog(page)).toBeHidden();
  await sidebarButton(page).click();
  await expect(dialog(page)).toBeVisible();
  await page.keyboard.press("Escape");
  await expect(dialog(page)).toBeHidden();
  await expect(sidebarButton(page)).toBeVisible();
});

test("an active cut hides the prompt and disables the sidebar button", async ({ page, host, ytdlp }) => {
  await steerUpdater(host, { offer: { version: "1.3.0" } });
  const job = await offlineJob(host, ytdlp);
  await page.goto("/");
  await expect(sidebarButton(page)).toBeDisabled();
  await expect(dialog(page)).toBeHidden();
  expect((await host.call("abandon_job", { id: job })).status).toBe(200);
  await expect(dialog(page)).toBeVisible();
  await dialog(page).getByRole("button", { name: "Later" }).click();
  await expect(sidebarButton(page)).toBeEnabled();
});

test("an update gone by the second check closes the prompt without an error", async ({ page, host }) => {
  await steerUpdater(host, { offer: { version: "1.3.0" } });
  await page.goto("/");
  await expect(dialog(page)).toBeVisible();
  await steerUpdater(host, { offer: null });
  await dialog(page).getByRole("button", { name: "Update and restart" }).click();
  await expect(dialog(page)).toBeHidden();
  await expect(sidebarButton(page)).toHaveCount(0);
  expect((await updateCalls(host)).slice(-2)).toEqual(["updater.check", "resources.close"]);
});

test("a failed check shows nothing and leaves a console line", async ({ page, host }) => {
  const warnings: string[] = [];
  page.on("console", (message) => {
    if (message.type() === "warning") warnings.push(message.text());
  });
  await steerUpdater(host, { offer: { error: "Could not fetch the update manifest" } });
  await page.goto("/");
  await expect.poll(() => warnings.some((line) => line.startsWith("Update check failed:"))).toBe(true);
  await expect(page.getByRole("dialog")).toHaveCount(0);
  await expect(page.getByRole("button", { name: /^Update to v/ })).toHaveCount(0);
});

test.describe("without an update key", () => {
  test.use({ updateKey: "  " });

  test("no check is made and no button shows", async ({ page, host }) => {
    await steerUpdater(host, { offer: { version: "1.3.0" } });
    await page.goto("/");
    await expect.poll(() => host.callsOf("updater_enabled").then((calls) => calls.map((c) => c.answer))).toEqual([
      false,
    ]);
    await expect(page.getByRole("navigation", { name: "Desktop navigation" })).toBeVisible();
    expect(await updateCalls(host)).toEqual(["updater_enabled"]);
    await expect(page.getByRole("button", { name: /^Update to v/ })).toHaveCount(0);
  });
});
