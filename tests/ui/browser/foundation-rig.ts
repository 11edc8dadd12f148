// What the foundation browser tests share: a record of every command the page sent,
// and stand-ins for the desktop services (settings store, folder dialog,
// desktop preferences, error reports) answered inside the browser.
import type { Locator, Page, Route } from "@playwright/test";

import { expect } from "../support/fixtures";

export { expect, test } from "../support/fixtures";

export type Sent = { name: string; args: Record<string, unknown> };

export type Preferences = {
  setupComplete: boolean;
  background: boolean;
  launchAtLogin: boolean;
  notifications: boolean;
  notificationDecided: boolean;
};

export type DesktopOptions = {
  settings?: Record<string, unknown>;
  // null: desktop_preferences fails.
  preferences?: Preferences | null;
  // The notification answer, or a failure text.
  notifications?: boolean | { error: string };
};

export const SET_UP: Preferences = {
  setupComplete: true,
  background: false,
  launchAtLogin: false,
  notifications: true,
  notificationDecided: true,
};

export class Desktop {
  readonly sent: Sent[] = [];
  settings: Record<string, unknown>;
  preferences: Preferences | null;
  notifications: boolean | { error: string };
  folders: (string | null)[] = [];
  // Commands answered here with a failure text instead of by the host.
  failing = new Map<string, string>();
  // Commands answered here with a given value instead of by the host.
  answers = new Map<string, unknown>();

  constructor(options: DesktopOptions) {
    this.settings = { ...options.settings };
    this.preferences = options.preferences === undefined ? { ...SET_UP } : options.preferences;
    this.notifications = options.notifications ?? true;
  }

  named(name: string): Record<string, unknown>[] {
    return this.sent.filter((entry) => entry.name === name).map((entry) => entry.args);
  }

  names(): string[] {
    return this.sent.map((entry) => entry.name);
  }

  private answer(name: string, args: Record<string, unknown>): { value: unknown } | { error: string } | null {
    const failure = this.failing.get(name);
    if (failure !== undefined) return { error: failure };
    if (this.answers.has(name)) return { value: this.answers.get(name) };
    switch (name) {
      case "store.load":
        return { value: 1 };
      case "store.get":
        return { value: this.settings[args.key as string] ?? null };
      case "store.set":
        this.settings[args.key as string] = args.value;
        return { value: null };
      case "dialog.open":
        return { value: this.folders.shift() ?? null };
      case "window.start_dragging":
      case "report_exception":
        return { value: null };
      case "desktop_preferences":
        return this.preferences ? { value: this.preferences } : { error: "Preferences are unreadable." };
      case "set_notifications": {
        if (typeof this.notifications === "object") return { error: this.notifications.error };
        const on = args.enabled === true && this.notifications;
        if (this.preferences) this.preferences = { ...this.preferences, notifications: on, notificationDecided: true };
        return { value: on };
      }
      case "save_desktop_preferences":
        if (this.preferences) this.preferences = { ...this.preferences, ...(args as Partial<Preferences>) };
        return { value: null };
      default:
        return null;
    }
  }

  async install(page: Page): Promise<void> {
    await page.route("**/__ipc/**", async (route: Route) => {
      const url = new URL(route.request().url());
      const name = decodeURIComponent(url.pathname.slice("/__ipc/".length));
      const args = JSON.parse(route.request().postData() || "{}") as Record<string, unknown>;
      this.sent.push({ name, args });
      const answer = this.answer(name, args);
      if (answer === null) return route.fallback();
      if ("error" in answer) return route.fulfill({ status: 400, contentType: "text/plain", body: answer.error });
      return route.fulfill({ status: 200, contentType: "application/json", body: JSON.stringify(answer.value) });
    });
  }
}

export async function openWith(page: Page, options: DesktopOptions = {}, path = "/"): Promise<Desktop> {
  const desktop = new Desktop(options);
  await desktop.install(page);
  await page.goto(path);
  return desktop;
}

// With the notifications switch on: turning it off says so; turning it back on
// while the desktop refuses points at the settings and leaves it off.
export async function expectNotificationsOffThenRefused(page: Page, notifications: Locator): Promise<void> {
  await notifications.click();
  await expect(page.getByText("Notifications off")).toBeVisible();
  await expect(notifications).not.toBeChecked();
  await notifications.click();
  await expect(page.getByText("Allow Mivra in Notifications settings")).toBeVisible();
  await expect(notifications).not.toBeChecked();
}
