// The main frame, sidebar, Settings view and set-up dialog in a real browser.
import { expect, expectNotificationsOffThenRefused, openWith, SET_UP, test } from "./foundation-rig";

const LEGACY = { braveCookies: true };

test.describe("start sequence", () => {
  const cases = [
    { name: "no settings file", settings: {}, folder: [], browser: "", preset: { qualityHeight: null } },
    { name: "only the legacy key", settings: LEGACY, folder: [], browser: "brave", preset: { qualityHeight: null } },
    {
      name: "empty choice beats the legacy key",
      settings: { ...LEGACY, cookieBrowser: "" },
      folder: [],
      browser: "",
      preset: { qualityHeight: null },
    },
    {
      name: "stored values",
      settings: { outputFolder: "/tmp", cookieBrowser: "firefox", activePreset: { qualityHeight: 720 } },
      folder: [{ path: "/tmp" }],
      browser: "firefox",
      preset: { qualityHeight: 720 },
    },
    {
      name: "a preset out of range",
      settings: { activePreset: { qualityHeight: 100 } },
      folder: [],
      browser: "",
      preset: { qualityHeight: null },
    },
  ];
  for (const { name, settings, folder, browser, preset } of cases) {
    test(name, async ({ page }) => {
      const desktop = await openWith(page, { settings });
      await expect.poll(() => desktop.named("set_active_preset")).toEqual([{ preset }]);
      expect(desktop.named("store.load")).toEqual([{ path: "settings.json", autoSave: true }]);
      expect(desktop.named("set_output_folder")).toEqual(folder);
      expect(desktop.named("set_cookie_browser")).toEqual([{ browser }]);
    });
  }

  test("the chosen folder shows in Settings after the hand-over", async ({ page, host }) => {
    await openWith(page, { settings: { outputFolder: host.info.home } });
    await page.getByRole("button", { name: "Settings" }).click();
    await expect(page.getByText(host.info.home, { exact: true })).toBeVisible();
  });

  test("a vanished folder does not stop the other hand-overs", async ({ page, host, problems }) => {
    const desktop = await openWith(page, {
      settings: { outputFolder: "/no/such/folder", cookieBrowser: "brave", activePreset: { qualityHeight: 1080 } },
    });
    await page.getByRole("button", { name: "Settings" }).click();
    await expect(page.getByRole("button", { name: "Video quality" })).toHaveText("1080p");
    expect(desktop.named("set_cookie_browser")).toEqual([{ browser: "brave" }]);
    const [refused] = await host.callsOf("set_output_folder");
    expect(refused?.status).toBe(400);
    await expect(page.locator("[data-view=settings]").getByText(String(refused?.answer))).toBeVisible();
    problems.take(/status of 400/);
  });
});

test.describe("Settings", () => {
  test("choosing a folder hands it over and stores it; cancelling changes nothing", async ({ page, host }) => {
    const desktop = await openWith(page);
    await page.getByRole("button", { name: "Settings" }).click();
    desktop.folders.push(null);
    await page.getByRole("button", { name: "Choose" }).click();
    await expect.poll(() => desktop.named("dialog.open")).toEqual([
      { directory: true, multiple: false, title: "Choose Mivra output folder" },
    ]);
    expect(desktop.named("set_output_folder")).toEqual([]);

    desktop.folders.push(host.info.home);
    await page.getByRole("button", { name: "Choose" }).click();
    await expect(page.getByText(host.info.home, { exact: true })).toBeVisible();
    expect(desktop.settings.outputFolder).toBe(host.info.home);
  });

  test("a refused folder shows the back end's sentence and is not stored", async ({ page, problems }) => {
    const desktop = await openWith(page);
    await page.getByRole("button", { name: "Settings" }).click();
    desktop.failing.set("set_output_folder", "Mivra can't write to that folder.");
    desktop.folders.push("/root/locked");
    await page.getByRole("button", { name: "Choose" }).click();
    await expect(page.locator("[data-view=settings]").getByText("Mivra can't write to that folder.")).toBeVisible();
    expect(desktop.settings.outputFolder).toBeUndefined();
    problems.take(/status of 400/);
  });

  test("the selects hand over and store the choice", async ({ page }) => {
    const desktop = await openWith(page, { settings: { activePreset: { qualityHeight: 144 } } });
    desktop.answers.set("browser_sessions", [["chrome", "Google Chrome"], ["firefox", "Firefox"]]);
    await page.reload();
    await page.getByRole("button", { name: "Settings" }).click();
    const quality = page.getByRole("button", { name: "Video quality" });
    await expect(quality).toHaveText("None");
    await quality.click();
    await expect(page.getByRole("menuitemradio")).toHaveText([
      "Auto",
      "2160p",
      "1440p",
      "1080p",
      "720p",
      "480p",
      "360p",
    ]);
    await page.getByRole("menuitemradio", { name: "720p" }).click();
    await expect(quality).toHaveText("720p");
    expect(desktop.settings.activePreset).toEqual({ qualityHeight: 720 });

    // Menus answer to the keyboard too.
    const browser = page.getByRole("button", { name: "Browser session" });
    await browser.focus();
    await page.keyboard.press("Enter");
    await expect(page.getByRole("menuitemradio")).toHaveText(["None", "Google Chrome", "Firefox"]);
    // Each key waits for the focus it moved, so a busy machine cannot drop one.
    await page.getByRole("menuitemradio", { name: "None" }).focus();
    await expect(page.getByRole("menuitemradio", { name: "None" })).toBeFocused();
    await page.keyboard.press("ArrowDown");
    await expect(page.getByRole("menuitemradio", { name: "Google Chrome" })).toBeFocused();
    await page.keyboard.press("ArrowDown");
    await expect(page.getByRole("menuitemradio", { name: "Firefox" })).toBeFocused();
    await page.keyboard.press("Enter");
    await expect(browser).toHaveText("Firefox");
    expect(desktop.settings.cookieBrowser).toBe("firefox");
    expect(desktop.named("set_cookie_browser").at(-1)).toEqual({ browser: "firefox" });
  });

  test("a failed quality change shows a toast and is reported", async ({ page, problems }) => {
    const desktop = await openWith(page);
    await page.getByRole("button", { name: "Settings" }).click();
    desktop.failing.set("set_active_preset", "The preset could not be saved.");
    await page.getByRole("button", { name: "Video quality" }).click();
    await page.getByRole("menuitemradio", { name: "480p" }).click();
    await expect(page.getByText("Couldn't change video quality")).toBeVisible();
    await expect(page.getByRole("button", { name: "Video quality" })).toHaveText("Auto");
    await expect.poll(() => desktop.named("report_exception")).toEqual([
      expect.objectContaining({ message: "The preset could not be saved." }),
    ]);
    problems.take(/status of 400/);
  });

  test("clean dialog: cancel, failure kept in the dialog, then success", async ({ page, problems }) => {
    const desktop = await openWith(page);
    await page.getByRole("button", { name: "Settings" }).click();
    await page.getByRole("button", { name: "Clean…" }).click();
    const dialog = page.getByRole("dialog", { name: "Clean your Mivra library?" });
    await expect(dialog).toContainText(
      "Generated clips move to Trash. Empty Mivra folders and cut history are removed. Other files and settings stay.",
    );
    await dialog.getByRole("button", { name: "Cancel" }).click();
    await expect(dialog).toBeHidden();
    await expect(page.getByRole("button", { name: "Clean…" })).toBeFocused();

    desktop.failing.set("clean_library", "The library is busy.");
    await page.getByRole("button", { name: "Clean…" }).click();
    await dialog.getByRole("button", { name: "Clean library" }).click();
    await expect(dialog.getByRole("alert")).toHaveText("The library is busy.");
    problems.take(/status of 400/);

    desktop.failing.delete("clean_library");
    await page.keyboard.press("Escape");
    await expect(dialog).toBeHidden();
    await page.getByRole("button", { name: "Clean…" }).click();
    await expect(dialog.getByRole("alert")).toHaveCount(0);
    await dialog.getByRole("button", { name: "Clean library" }).click();
    await expect(dialog).toBeHidden();
    expect(desktop.named("clean_library")).toEqual([{ confirmed: true }, { confirmed: true }]);
  });

  test("preferences: toasts for each change and the refusal", async ({ page }) => {
    const desktop = await openWith(page, { notifications: false });
    await page.getByRole("button", { name: "Settings" }).click();
    const notifications = page.getByRole("switch", { name: "Clip notifications" });
    await expect(notifications).toBeChecked();
    await expectNotificationsOffThenRefused(page, notifications);

    await page.getByRole("switch", { name: "Open at login" }).click();
    await expect(page.getByText("Preferences updated")).toBeVisible();
    await expect(page.getByRole("switch", { name: "Open at login" })).toBeChecked();
    expect(desktop.named("save_desktop_preferences")).toEqual([
      { background: false, launchAtLogin: true, setupComplete: true },
    ]);
  });

  test("preferences: a failed save keeps the switch and says so", async ({ page, problems }) => {
    const desktop = await openWith(page);
    await page.getByRole("button", { name: "Settings" }).click();
    desktop.failing.set("save_desktop_preferences", "Login items are unavailable.");
    await page.getByRole("switch", { name: "Keep Mivra in the system tray" }).click();
    await expect(page.getByText("Couldn't update preferences")).toBeVisible();
    await expect(page.getByRole("alert").filter({ hasText: "Login items are unavailable." })).toBeVisible();
    await expect(page.getByRole("switch", { name: "Keep Mivra in the system tray" })).not.toBeChecked();
    problems.take(/status of 400/);
  });
});

test.describe("set-up", () => {
  const first = { ...SET_UP, setupComplete: false, notifications: false, notificationDecided: false };

  test("first run asks for notifications, then Start clipping closes it for good", async ({ page }) => {
    const desktop = await openWith(page, { preferences: first });
    const dialog = page.getByRole("dialog", { name: "Set up Mivra" });
    await expect(dialog).toContainText("Choose how Mivra runs on this computer.");
    expect(desktop.named("set_notifications")).toEqual([{ enabled: true }]);
    await expect(dialog.getByRole("switch", { name: "Clip notifications" })).toBeChecked();
    await expect(dialog.getByRole("button", { name: "Close dialog" })).toHaveCount(0);
    await page.keyboard.press("Escape");
    await expect(dialog).toBeVisible();
    // No success toasts in set-up.
    await dialog.getByRole("switch", { name: "Open at login" }).click();
    await expect(dialog.getByRole("switch", { name: "Open at login" })).toBeChecked();
    await expect(page.getByText("Preferences updated")).toHaveCount(0);

    await dialog.getByRole("button", { name: "Start clipping" }).click();
    await expect(dialog).toBeHidden();
    expect(desktop.named("save_desktop_preferences").at(-1)).toEqual({
      background: false,
      launchAtLogin: true,
      setupComplete: true,
    });
  });

  test("a later run shows nothing", async ({ page }) => {
    const desktop = await openWith(page);
    await expect.poll(() => desktop.named("desktop_preferences").length).toBeGreaterThan(0);
    await expect(page.getByRole("dialog")).toHaveCount(0);
    expect(desktop.named("set_notifications")).toEqual([]);
  });

  test("a failed load leaves the way free for other dialogs", async ({ page, problems }) => {
    const desktop = await openWith(page, { preferences: null });
    await expect.poll(() => desktop.named("desktop_preferences").length).toBeGreaterThan(0);
    await page.getByRole("button", { name: "New Clip" }).click();
    await expect(page.getByRole("dialog")).toBeVisible();
    await expect(page.getByRole("dialog", { name: "Set up Mivra" })).toHaveCount(0);
    problems.take(/status of 400/);
  });

  for (const [answer, notifications] of [
    ["refused", false],
    ["failed", { error: "No notification service." }],
    ["granted", true],
  ] as const) {
    test(`Start clipping is enabled once the ask was ${answer}`, async ({ page, problems }) => {
      await openWith(page, { preferences: first, notifications });
      const dialog = page.getByRole("dialog", { name: "Set up Mivra" });
      await expect(dialog.getByRole("button", { name: "Start clipping" })).toBeEnabled();
      await expect(dialog.getByRole("switch", { name: "Clip notifications" })).toBeChecked({ checked: notifications === true });
      problems.take(/status of 400/);
    });
  }

  test("an error answer to the ask shows its text and counts as decided, notifications off", async ({ page, problems }) => {
    const desktop = await openWith(page, { preferences: first, notifications: { error: "No notification service." } });
    const dialog = page.getByRole("dialog", { name: "Set up Mivra" });
    await expect(page.locator("[data-sonner-toast]").filter({ hasText: "No notification service." })).toBeVisible();
    await expect(dialog.getByRole("alert")).toHaveText("No notification service.");
    await expect(dialog.getByRole("switch", { name: "Clip notifications" })).not.toBeChecked();
    await dialog.getByRole("button", { name: "Start clipping" }).click();
    await expect(dialog).toBeHidden();
    expect(desktop.named("save_desktop_preferences").at(-1)).toMatchObject({ setupComplete: true });
    problems.take(/status of 400/);
  });
});
