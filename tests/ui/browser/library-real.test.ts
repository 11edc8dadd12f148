// The library view on the real back end: clips cut from a local file by the
// host's own job queue, the library commands of the command table, and the
// host's fake clipboard, Trash and drag-out.
import { execFileSync } from "node:child_process";
import { randomUUID } from "node:crypto";
import path from "node:path";

import type { Page } from "@playwright/test";

import { expect, test, type Host } from "../support/fixtures";

type Snapshot = {
  outputFolder: string;
  jobs: { id: number; status: string; artifacts: { path: string }[] }[];
  folders: { name: string }[];
};

async function snapshot(host: Host): Promise<Snapshot> {
  return JSON.parse((await host.call("library_snapshot")).body) as Snapshot;
}

// Two clips cut from a generated source into an output folder in the home
// (inside the asset scope, so the media server plays them); answers their
// paths once the scan lists the source's folder.
async function cutTwoClips(host: Host): Promise<string[]> {
  await host.outputFolderInHome();
  const source = path.join(host.info.home, "source film.mp4");
  execFileSync("ffmpeg", [
    ...["-v", "error", "-f", "lavfi", "-i", "testsrc=size=160x90:rate=25:duration=12"],
    ...["-pix_fmt", "yuv420p", "-c:v", "libx264", source],
  ]);
  const request = {
    requestId: randomUUID(),
    source: { kind: "local", path: source, title: "Source film" },
    outputMode: "separate",
    preset: { qualityHeight: null },
    ranges: [
      { id: "one", startMs: 0, endMs: 3_000, mediaKind: "video" },
      { id: "two", startMs: 5_000, endMs: 8_000, mediaKind: "video" },
    ],
  };
  const answer = await host.call("create_job", { request });
  expect(answer.status, answer.body).toBe(200);
  await expect
    .poll(async () => (await snapshot(host)).jobs[0]?.status, { timeout: 30_000 })
    .toBe("completed");
  await expect.poll(async () => (await snapshot(host)).folders.map((f) => f.name), { timeout: 10_000 }).toEqual([
    "Source film",
  ]);
  return (await snapshot(host)).jobs[0].artifacts.map((artifact) => artifact.path);
}

// The desktop set-up counts as done; the library is in front.
async function open(page: Page) {
  await page.route("**/__ipc/desktop_preferences", (route) =>
    route.fulfill({
      contentType: "application/json",
      body: JSON.stringify({
        setupComplete: true,
        background: false,
        launchAtLogin: false,
        notifications: true,
        notificationDecided: true,
      }),
    }),
  );
  await page.goto("/");
  await page.locator('[data-entry="folder:Source film"]').dblclick();
}

// Each test cuts its clips first.
test.describe.configure({ timeout: 120_000 });

const tile = (page: Page, file: string) => page.locator(`[data-entry="artifact:${file}"]`);
const toasts = (page: Page) => page.locator("[data-sonner-toast]");

test("copy, folders, move, rename and delete on real clips", async ({ page, host }) => {
  const [first, second] = await cutTwoClips(host);
  await open(page);
  // Inside a folder a clip is named by its cut times.
  await expect(tile(page, first)).toHaveAccessibleName("0:00 – 0:03");

  await tile(page, first).click();
  await tile(page, second).click({ modifiers: ["Control"] });
  await page.keyboard.press("Control+c");
  await expect(toasts(page)).toHaveText(["2 files copied. Paste them anywhere."]);
  expect(await host.callsOf("copy_artifacts")).toHaveLength(1);
  expect((await host.desktopSeen()).clipboardFiles).toHaveLength(2);

  // New Folder, named at once, then a clip dropped onto it from outside.
  await page.mouse.click(450, 600);
  await page.mouse.click(450, 600, { button: "right" });
  await page.getByRole("menuitem", { name: "New Folder" }).click();
  await expect(page.getByRole("textbox", { name: "Name" })).toBeFocused();
  await page.keyboard.press("Control+a");
  await page.keyboard.type("Keep #1");
  await page.keyboard.press("Enter");
  const folder = page.locator('[data-entry="folder:Source film/Keep #1"]');
  await expect(folder).toBeVisible();

  const target = (await folder.boundingBox())!;
  const at = { x: target.x + target.width / 2, y: target.y + target.height / 2 };
  await host.drop({ type: "drop", ...at, paths: [first, path.join(host.info.home, "elsewhere.mp4")] });
  await expect(toasts(page).filter({ hasText: "Moved to Source film/Keep #1." })).toHaveCount(1);
  await expect(folder.getByLabel("1 files")).toBeVisible();
  await expect(tile(page, first)).toHaveCount(0);

  // A renamed clip keeps working under its new name.
  await tile(page, second).click({ button: "right" });
  await page.getByRole("menuitem", { name: "Rename" }).click();
  await page.keyboard.press("Control+a");
  await page.keyboard.type("été 2.mp4");
  await page.keyboard.press("Enter");
  const renamed = path.join(path.dirname(second), "été 2.mp4");
  await expect(tile(page, renamed)).toBeVisible();
  await page.keyboard.press("Control+c");
  await expect(toasts(page).filter({ hasText: "File copied. Paste it anywhere." })).toHaveCount(1);
  expect((await host.callsOf("copy_artifacts")).map((entry) => entry.status)).toEqual([200, 200]);

  await tile(page, renamed).click({ button: "right" });
  await page.getByRole("menuitem", { name: "Delete" }).click();
  await expect(toasts(page).filter({ hasText: "Moved to Trash." })).toHaveCount(1);
  expect(await host.trashed()).toEqual([renamed]);
  await expect(tile(page, renamed)).toHaveCount(0);
});

test("details of a real clip, and its Location", async ({ page, host }) => {
  const [first] = await cutTwoClips(host);
  await open(page);

  await tile(page, first).click({ button: "right" });
  await page.getByRole("menuitem", { name: "See details" }).click();
  const dialog = page.getByRole("dialog", { name: "Clip details" });
  await expect(dialog.locator("dt")).toHaveText(["Name", "Size", "Resolution", "Created", "Location"]);
  await expect(dialog.locator("dd").nth(0)).toHaveText(path.basename(first));
  await expect(dialog.locator("dd").nth(1)).toHaveText(/^\d+(\.\d+)? (B|KB|MB)$/);
  await expect(dialog.locator("dd").nth(2)).toHaveText(/^160 × 90( \(144p\))?$/);
  await expect(dialog.locator("dd").nth(3)).not.toHaveText(/Unknown|Loading/);
  await dialog.getByRole("button", { name: first }).click();
  await expect.poll(async () => (await host.desktopSeen()).opened).toEqual([`reveal ${first}`]);
});
