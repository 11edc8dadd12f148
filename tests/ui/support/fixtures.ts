// The `test` every browser test imports: a fresh test host per test, a page whose
// requests reach only that host (anything else is aborted unless the test
// routes it itself), and a check at the end that the page logged no console
// error, threw nothing and broke no content policy.
import { test as base, expect } from "@playwright/test";

import { Host } from "./host";

export { expect };
export type { CommandEntry } from "./host";
export { Host };

// Console errors, uncaught errors and policy violations the page produced.
// A test that provokes one on purpose takes it out with `take`.
export class Problems {
  private items: string[] = [];

  add(text: string): void {
    this.items.push(text);
  }

  // Removes and returns the problems matching `pattern`.
  take(pattern: RegExp): string[] {
    const taken = this.items.filter((item) => pattern.test(item));
    this.items = this.items.filter((item) => !pattern.test(item));
    return taken;
  }

  get list(): readonly string[] {
    return this.items;
  }
}

type Options = {
  // settings.json written before the host starts (a string is written as it is).
  settings: unknown;
  // Extra environment of the host (for example MIVRA_API_BASE of a fake API).
  hostEnv: Record<string, string>;
  // Start the host with its scripted product API (and analytics) fake.
  fakeApi: boolean;
};

type Fixtures = {
  host: Host;
  problems: Problems;
};

export const test = base.extend<Options & Fixtures>({
  settings: [undefined, { option: true }],
  hostEnv: [{}, { option: true }],
  fakeApi: [false, { option: true }],

  host: async ({ settings, hostEnv, fakeApi }, use, testInfo) => {
    const host = await Host.start({ settings, env: hostEnv, fakeApi });
    try {
      await use(host);
    } finally {
      if (testInfo.status !== testInfo.expectedStatus && host.stderr) {
        await testInfo.attach("host stderr", { body: host.stderr, contentType: "text/plain" });
      }
      await host.stop();
    }
  },

  baseURL: async ({ host }, use) => {
    await use(host.origin);
  },

  extraHTTPHeaders: async ({ host }, use) => {
    await use({ [host.info.tokenHeader]: host.info.token });
  },

  problems: async ({}, use) => {
    await use(new Problems());
  },

  context: async ({ context, host }, use) => {
    const own = [host.origin, host.info.mediaBase && new URL(host.info.mediaBase).origin].filter(
      (origin): origin is string => Boolean(origin),
    );
    // Routes a page or test adds later take precedence over this one.
    await context.route("**/*", (route) => {
      const url = route.request().url();
      if (own.some((origin) => url === origin || url.startsWith(`${origin}/`))) {
        return route.fallback();
      }
      return route.abort("blockedbyclient");
    });
    // The window hands the page its file bases in the top frame only.
    await context.addInitScript(`if (window === window.top) { ${host.info.filesScript} }`);
    await use(context);
  },

  page: async ({ page, problems, host }, use) => {
    page.on("console", (message) => {
      if (message.type() !== "error") return;
      const where = message.location().url;
      // A command's error answer (400 with its sentence) is the protocol, not a
      // fault of the page; the views show it, and tests read it from the log.
      if (where.startsWith(`${host.origin}/__ipc/`) && / status of 400 /.test(message.text())) return;
      problems.add(`console: ${message.text()}${where ? ` (${where})` : ""}`);
    });
    page.on("pageerror", (error) => problems.add(`uncaught: ${error.message}`));
    await use(page);
    expect(problems.list, "console errors, uncaught errors or policy violations").toEqual([]);
  },
});
