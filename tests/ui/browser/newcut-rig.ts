// What the New cut and processing-card browser tests share: a website origin on
// loopback whose player page the test serves and steers, and a yt-dlp
// stand-in on the host's search path.
import { spawn } from "node:child_process";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import readline from "node:readline";

import type { Frame, Page } from "@playwright/test";

import { expect, test as base, type Host } from "../support/fixtures";
import { hostBinary } from "../support/host";

export { expect };

// Loopback, so the test hooks let the host take it as the website origin.
export const WEBSITE = "https://127.0.0.1:9443";
export const VIDEO_ID = "dQw4w9WgXcQ";
export const LINK = `https://www.youtube.com/watch?v=${VIDEO_ID}`;

export type PlayerOptions = {
  // Posts ready (with duration and title) as soon as it loads.
  ready?: boolean;
  duration?: number;
  title?: string | null;
};

// A player page that reads `v`, posts what it is told to, and offers
// `playerSays(fields)` and `nestedSays(fields)` (the same message from a
// frame nested inside it) to the test.
function playerPage(options: PlayerOptions): string {
  const hello: Record<string, unknown> = { ready: true, duration: options.duration ?? 30 };
  if (options.title !== null) hello.title = options.title ?? "Fake song";
  return `<!doctype html><meta charset="utf-8"><body style="margin:0;background:#111">
<script>
const videoId = new URLSearchParams(location.search).get("v");
const message = (fields) => ({ type: "mivra:player", videoId, ...fields });
window.playerSays = (fields) => parent.postMessage(message(fields), "*");
window.nestedSays = (fields) => new Promise((done) => {
  const nested = document.createElement("iframe");
  nested.srcdoc = "<script>parent.parent.postMessage(" + JSON.stringify(message(fields)) + ", '*')<\\/script>";
  nested.onload = done;
  document.body.append(nested);
});
${options.ready === false ? "" : `playerSays(${JSON.stringify(hello)});`}
</script>`;
}

// yt-dlp as the back end finds it: first on the search path. Its behaviour
// is a word in the file "mode" beside it.
export class FakeYtDlp {
  readonly folder = fs.mkdtempSync(path.join(os.tmpdir(), "mivra-ytdlp-"));

  constructor() {
    const script = `#!/bin/sh
here=$(dirname "$0")
printf '%s\\n' "$*" >> "$here/calls"
case "$(cat "$here/mode" 2>/dev/null)" in
  sleep) exec sleep 600 ;;
  network) echo "ERROR: Unable to download webpage: Temporary failure in name resolution" >&2; exit 1 ;;
  slow-fail) sleep 3; echo "ERROR: [youtube] ${VIDEO_ID}: Video unavailable" >&2; exit 1 ;;
  fail) echo "ERROR: [youtube] ${VIDEO_ID}: Video unavailable. This video has been removed" >&2; exit 1 ;;
  *) printf '{"id":"${VIDEO_ID}","title":"Title from the resolver","duration":30}' ;;
esac
`;
    fs.writeFileSync(path.join(this.folder, "yt-dlp"), script, { mode: 0o755 });
  }

  set mode(word: "ok" | "sleep" | "network" | "fail" | "slow-fail") {
    fs.writeFileSync(path.join(this.folder, "mode"), word);
  }

  remove(): void {
    fs.rmSync(this.folder, { recursive: true, force: true });
  }
}

type Fixtures = {
  ytdlp: FakeYtDlp;
  player: PlayerOptions;
};

export const test = base.extend<Fixtures>({
  player: [{}, { option: true }],
  ytdlp: async ({}, use) => {
    const fake = new FakeYtDlp();
    await use(fake);
    fake.remove();
  },
  settings: { desktopSetupVersion: 1 },
  hostEnv: async ({ ytdlp }, use) => {
    await use({
      MIVRA_WEBSITE_ORIGIN: WEBSITE,
      PATH: `${ytdlp.folder}:${process.env.PATH ?? "/usr/bin:/bin"}`,
    });
  },
  page: async ({ page, player }, use) => {
    await page.route(`${WEBSITE}/player.html*`, (route) =>
      route.fulfill({ contentType: "text/html", body: playerPage(player) }),
    );
    await use(page);
  },
});

// The player frame of the dialog, once it has loaded.
export async function playerFrame(page: Page): Promise<Frame> {
  await expect(page.getByTitle("YouTube preview")).toBeVisible();
  let frame: Frame | undefined;
  await expect
    .poll(() => {
      frame = page.frames().find((candidate) => candidate.url().startsWith(`${WEBSITE}/player.html`));
      return frame !== undefined;
    })
    .toBe(true);
  return frame!;
}

export const says = (frame: Frame, fields: Record<string, unknown>) =>
  frame.evaluate((message) => (window as unknown as { playerSays(m: unknown): void }).playerSays(message), fields);

// A paste outside any field, the way the window receives one.
export async function pasteText(page: Page, text: string): Promise<void> {
  await page.evaluate((pasted) => {
    const data = new DataTransfer();
    data.setData("text/plain", pasted);
    document.body.dispatchEvent(new ClipboardEvent("paste", { clipboardData: data, bubbles: true }));
  }, text);
}

export async function openWithLink(page: Page, link = LINK): Promise<void> {
  await page.goto("/");
  await expect(page.getByRole("button", { name: "New Clip" }).first()).toBeVisible();
  await pasteText(page, link);
  await expect(page.getByRole("dialog")).toBeVisible();
}

// Types a cut into "Edit times".
export async function typeCut(page: Page, start: string, end: string): Promise<void> {
  const start_ = page.getByRole("textbox", { name: "start", exact: true });
  if (!(await start_.isVisible())) await page.getByRole("button", { name: "Edit times" }).click();
  await start_.fill(start);
  await page.getByRole("textbox", { name: "end", exact: true }).fill(end);
}

export async function commandArgs(host: Host, name: string): Promise<unknown[]> {
  return (await host.callsOf(name)).map((entry) => entry.args);
}

// The offline fast-path harness (tests/support/fast): a loopback HTTPS
// media server with real streams and a yt-dlp that describes them.
export type FastMedia = { resolve: string; ca: string; bin: string; videoId: string };

export const fastTest = test.extend<{ fastMedia: FastMedia }>({
  fastMedia: async ({}, use) => {
    const binary = path.resolve(path.dirname(hostBinary()), "../../support/fast/fast_fixture_serve");
    if (!fs.existsSync(binary)) throw new Error(`media harness not built: ${binary}`);
    const dir = fs.mkdtempSync(path.join(os.tmpdir(), "mivra-media-"));
    const child = spawn(binary, [dir], { stdio: ["ignore", "pipe", "inherit"] });
    try {
      const line = await new Promise<string>((resolve, reject) => {
        readline.createInterface({ input: child.stdout! }).once("line", resolve);
        child.once("exit", (code) => reject(new Error(`media harness ended (${code})`)));
      });
      await use(JSON.parse(line) as FastMedia);
    } finally {
      child.kill("SIGKILL");
      fs.rmSync(dir, { recursive: true, force: true });
    }
  },
  hostEnv: async ({ fastMedia }, use) => {
    await use({
      MIVRA_WEBSITE_ORIGIN: WEBSITE,
      MIVRA_MEDIA_RESOLVE: fastMedia.resolve,
      MIVRA_TEST_CA: fastMedia.ca,
      PATH: `${fastMedia.bin}:${process.env.PATH ?? "/usr/bin:/bin"}`,
    });
  },
});
