// The foundation against the real back end: the settings file, the folder
// dialog, the notification service and the desktop preferences of the host.
import type { Page } from "@playwright/test";

import { expect, test } from "../support/fixtures";
import { expectNotificationsOffThenRefused } from "./foundation-rig";

const DONE = { desktopSetupComplete: true, desktopSetupVersion: 1, notifications: true };

async function argsOf(host: { callsOf(name: string): Promise<{ args: unknown }[]> }, name: string) {
  return (await host.callsOf(name)).map((entry) => entry.args);
}

async function openSettings(page: Page) {
  await page.goto("/");
  await page.getByRole("button", { name: "Settings" }).click();
  return page.locator("[data-view=settings]");
}

test.describe("a later run", () => {
  test.use({
    settings: { ...DONE, outputFolder: "/tmp", cookieBrowser: "firefox", activePreset: { qualityHeight: 720 } },
  });

  test("hands the stored values over and shows them", async ({ page, host }) => {
    const settings = await openSettings(page);
    await expect(settings.getByText("/tmp", { exact: true })).toBeVisible();
    await expect(page.getByRole("button", { name: "Video quality" })).toHaveText("720p");
    // No browser sessions on this machine: the stored one stays in force, shown as None.
    await expect(page.getByRole("button", { name: "Browser session" })).toHaveText("None");
    expect(await argsOf(host, "set_output_folder")).toEqual([{ path: "/tmp" }]);
    expect(await argsOf(host, "set_cookie_browser")).toEqual([{ browser: "firefox" }]);
    expect(await argsOf(host, "set_active_preset")).toEqual([{ preset: { qualityHeight: 720 } }]);
    await expect(page.getByRole("dialog")).toHaveCount(0);
  });

  test("the selects write the settings file", async ({ page, host }) => {
    await openSettings(page);
    await page.getByRole("button", { name: "Video quality" }).click();
    await page.getByRole("menuitemradio", { name: "Auto" }).click();
    await expect.poll(() => (host.readSettings() as { activePreset?: unknown }).activePreset).toEqual({
      qualityHeight: null,
    });
    await page.getByRole("button", { name: "Browser session" }).click();
    await page.getByRole("menuitemradio", { name: "None" }).click();
    await expect.poll(() => (host.readSettings() as { cookieBrowser?: unknown }).cookieBrowser).toBe("");
  });
});

test.describe("a torn settings file", () => {
  test.use({ settings: '{"outputFolder": "/tmp", "cookie' });

  test("gives the defaults", async ({ page, host }) => {
    await page.goto("/");
    await expect.poll(() => argsOf(host, "set_active_preset")).toEqual([{ preset: { qualityHeight: null } }]);
    expect(await argsOf(host, "set_output_folder")).toEqual([]);
    expect(await argsOf(host, "set_cookie_browser")).toEqual([{ browser: "" }]);
  });
});

test.describe("choosing the output folder", () => {
  test.use({ settings: DONE });

  test("picked, cancelled and refused", async ({ page, host, problems }) => {
    const settings = await openSettings(page);
    const choose = page.getByRole("button", { name: "Choose" });

    await host.answerDialogs(host.info.home);
    await choose.click();
    await expect(settings.getByText(host.info.home, { exact: true })).toBeVisible();
    // The page stores the folder once the back end took it, beside showing it.
    await expect.poll(() => (host.readSettings() as { outputFolder?: string }).outputFolder).toBe(host.info.home);

    await host.answerDialogs(null);
    await choose.click();
    await expect.poll(async () => (await host.dialogsOpened()).length).toBe(2);
    expect(await argsOf(host, "set_output_folder")).toEqual([{ path: host.info.home }]);

    await host.answerDialogs("/no/such/folder");
    await choose.click();
    await expect.poll(async () => (await host.callsOf("set_output_folder")).length).toBe(2);
    const [, refused] = await host.callsOf("set_output_folder");
    expect(refused?.status).toBe(400);
    await expect(settings.getByText(String(refused?.answer))).toBeVisible();
    expect((host.readSettings() as { outputFolder?: string }).outputFolder).toBe(host.info.home);

    expect((await host.dialogsOpened()).map(({ directory, multiple, title }) => ({ directory, multiple, title }))).toEqual(
      Array(3).fill({ directory: true, multiple: false, title: "Choose Mivra output folder" }),
    );
    problems.take(/status of 400/);
  });
});

test.describe("first run", () => {
  for (const [name, authorization, on] of [
    ["granted", true, true],
    ["refused", false, false],
  ] as const) {
    test(`set-up with notifications ${name}`, async ({ page, host }) => {
      await host.setNotifier(authorization);
      await page.goto("/");
      const dialog = page.getByRole("dialog", { name: "Set up Mivra" });
      await expect(dialog).toBeVisible();
      const start = dialog.getByRole("button", { name: "Start clipping" });
      await expect(start).toBeEnabled();
      await expect(dialog.getByRole("switch", { name: "Clip notifications" })).toBeChecked({ checked: on });
      await expect(page.getByText(/Notifications (on|off)|Allow Mivra/)).toHaveCount(0);
      await start.click();
      await expect(dialog).toBeHidden();
      expect(host.readSettings()).toMatchObject({ desktopSetupComplete: true, notifications: true });
      await page.reload();
      await expect.poll(async () => (await host.callsOf("desktop_preferences")).length).toBeGreaterThan(1);
      await expect(page.getByRole("dialog")).toHaveCount(0);
    });
  }

  test("a failing notification service shows its error and the set-up can still be finished", async ({ page, host, problems }) => {
    await host.setNotifier({ error: "The notification service failed." });
    await page.goto("/");
    await expect(page.locator("[data-sonner-toast]").filter({ hasText: "The notification service failed." })).toBeVisible();
    const dialog = page.getByRole("dialog", { name: "Set up Mivra" });
    await expect(dialog.getByRole("alert")).toHaveText("The notification service failed.");
    await expect(dialog.getByRole("switch", { name: "Clip notifications" })).not.toBeChecked();
    await dialog.getByRole("button", { name: "Start clipping" }).click();
    await expect(dialog).toBeHidden();
    expect(host.readSettings()).toMatchObject({ desktopSetupComplete: true });
    await page.reload();
    await expect.poll(async () => (await host.callsOf("desktop_preferences")).length).toBeGreaterThan(1);
    await expect(page.getByRole("dialog")).toHaveCount(0);
    problems.take(/status of 400/);
  });

  test("a failed notification question stays decided when the window reads the preferences again", async ({ page, host, problems }) => {
    await host.setNotifier({ error: "The notification service failed." });
    await page.goto("/");
    const dialog = page.getByRole("dialog", { name: "Set up Mivra" });
    const start = dialog.getByRole("button", { name: "Start clipping" });
    await expect(dialog.getByRole("alert")).toHaveText("The notification service failed.");
    await expect(start).toBeEnabled();
    expect(host.readSettings()).toMatchObject({ notifications: false });

    // The next read, on a focus of the window and after a reload, answers the
    // question as decided, so "Start clipping" stays usable and nothing asks again.
    const reads = async () => (await host.callsOf("desktop_preferences")).map((entry) => entry.answer);
    for (const readAgain of [() => page.evaluate(() => window.dispatchEvent(new Event("focus"))), () => page.reload()]) {
      const before = (await reads()).length;
      await readAgain();
      await expect.poll(async () => (await reads()).length).toBeGreaterThan(before);
      expect((await reads()).at(-1)).toMatchObject({ notifications: false, notificationDecided: true });
      await expect(start).toBeEnabled();
      await expect(dialog.getByRole("switch", { name: "Clip notifications" })).not.toBeChecked();
    }
    await start.click();
    await expect(dialog).toBeHidden();
    expect(await argsOf(host, "set_notifications")).toEqual([{ enabled: true }]);
    expect(host.readSettings()).toMatchObject({ desktopSetupComplete: true, notifications: false });
    problems.take(/status of 400/);
  });
});

test.describe("Settings preferences", () => {
  test.use({ settings: DONE });

  test("switches save through the back end with their toasts", async ({ page, host }) => {
    await host.setNotifier(true);
    await openSettings(page);
    const notifications = page.getByRole("switch", { name: "Clip notifications" });
    await expect(notifications).toBeChecked();
    await host.setNotifier(false);
    await expectNotificationsOffThenRefused(page, notifications);
    const tray = page.getByRole("switch", { name: "Keep Mivra in the system tray" });
    await tray.click();
    await expect(page.getByText("Preferences updated")).toBeVisible();
    await expect(tray).toBeChecked();
    expect(host.readSettings()).toMatchObject({ background: true });
  });
});

test("the real host starts the page without a console error", async ({ page, host }) => {
  await page.goto("/");
  await expect.poll(async () => (await host.callsOf("library_snapshot")).length).toBeGreaterThan(2);
  await expect(page.getByRole("dialog", { name: "Set up Mivra" })).toBeVisible();
});
