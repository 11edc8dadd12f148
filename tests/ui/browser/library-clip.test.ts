// Drag-out, drops onto folders, the storyboard hover, the details dialog and
// the clip player in a real browser.
import type { Page } from "@playwright/test";

import { clip, expect, folder, job, Library, OUT, openLibrary, test, toasts } from "./library-rig";

const library = () =>
  new Library([job("Mountain talk", [`${OUT}/a.mp4`]), job("Beach", [`${OUT}/b.mp4`]), job("Song", [`${OUT}/c.mp4`])], [
    "Trips",
  ]);

const pngChunks = (dataAddress: string): string[] => {
  const bytes = Buffer.from(dataAddress.replace("data:image/png;base64,", ""), "base64");
  const types: string[] = [];
  for (let at = 8; at < bytes.length; at += 12 + bytes.readUInt32BE(at)) types.push(bytes.toString("latin1", at + 4, at + 8));
  return types;
};

// Timers from here on move only when the test says so.
async function pauseClock(page: Page) {
  await page.clock.install();
  await page.clock.pauseAt(await page.evaluate(() => Date.now() + 1000));
}

async function press(page: Page, file: string) {
  const box = (await clip(page, file).boundingBox())!;
  await page.mouse.move(box.x + 20, box.y + 20);
  await page.mouse.down();
}

test("a short press selects; a hold drags the selected files out", async ({ page, host }) => {
  const lib = await openLibrary(page, host, library());
  await press(page, "a.mp4");
  await page.mouse.up();
  await expect(clip(page, "a.mp4")).toHaveAttribute("aria-pressed", "true");
  expect(lib.named("draggable_artifact")).toEqual([]);

  await clip(page, "b.mp4").click({ modifiers: ["Control"] });
  await pauseClock(page);
  await press(page, "b.mp4");
  await page.clock.runFor(360);
  await expect.poll(() => lib.named("drag.start_drag").length).toBe(1);
  await expect(clip(page, "b.mp4")).toHaveClass(/opacity-60/);
  const [drag] = lib.named("drag.start_drag");
  expect(drag.item).toEqual([`/canonical${OUT}/a.mp4`, `/canonical${OUT}/b.mp4`]);
  expect(drag.options).toEqual({ mode: "copy" });
  expect(pngChunks(drag.image as string)).not.toContain("pHYs");
  expect(pngChunks(drag.image as string)).toContain("IDAT");

  lib.drag!.resolve("Dropped");
  await page.mouse.up();
  await expect(clip(page, "b.mp4")).not.toHaveClass(/opacity-60/);
  await page.clock.runFor(240);
  await expect(toasts(page)).toHaveCount(0);
  await page.clock.runFor(20);
  await expect(toasts(page)).toHaveText(["2 files dropped."]);
  // The press that started the drag did not change the selection.
  await expect(clip(page, "a.mp4")).toHaveAttribute("aria-pressed", "true");
});

test("releasing while the drag is prepared starts nothing", async ({ page, host }) => {
  const lib = await openLibrary(page, host, library());
  let asked = 0;
  let answer: () => void = () => undefined;
  const held = new Promise<void>((resolve) => (answer = resolve));
  await page.route("**/__ipc/draggable_artifact", async (route) => {
    asked += 1;
    await held;
    await route.fallback();
  });
  await press(page, "a.mp4");
  await expect.poll(() => asked).toBe(1);
  await expect(clip(page, "a.mp4")).toHaveClass(/opacity-60/);
  await page.mouse.up();
  answer();
  await expect.poll(() => lib.named("draggable_artifact").length).toBe(1);
  await expect(clip(page, "a.mp4")).not.toHaveClass(/opacity-60/);
  expect(lib.named("drag.start_drag")).toEqual([]);
});

test("a drop onto a folder moves the clip and takes the place of the drag's toast", async ({ page, host }) => {
  const lib = await openLibrary(page, host, library());
  await pauseClock(page);
  await press(page, "a.mp4");
  await page.clock.runFor(360);
  await expect.poll(() => lib.named("drag.start_drag").length).toBe(1);

  const target = (await folder(page, "Trips").boundingBox())!;
  const position = { x: target.x + target.width / 2, y: target.y + target.height / 2 };
  lib.dropEvents([{ type: "enter", position, paths: [`/canonical${OUT}/a.mp4`] }]);
  await expect(folder(page, "Trips")).toHaveClass(/ring-primary/);
  lib.dropEvents([{ type: "drop", position, paths: [`/canonical${OUT}/a.mp4`, "/elsewhere/x.mp4"] }]);
  await expect.poll(() => lib.named("move_library_items").length).toBe(1);
  // Toasts appear on a timer of their own.
  await page.clock.runFor(10);
  await expect(toasts(page)).toHaveText(["Moved to Trips."]);
  expect(lib.named("move_library_items")).toEqual([
    { items: [{ kind: "artifact", jobId: lib.jobs[0].id, path: `${OUT}/a.mp4` }], folder: "Trips" },
  ]);
  await expect(folder(page, "Trips")).not.toHaveClass(/ring-primary/);

  lib.drag!.resolve("Dropped");
  await page.mouse.up();
  await page.clock.runFor(500);
  await expect(toasts(page)).toHaveText(["Moved to Trips."]);

  // Files that are not library clips are ignored.
  lib.dropEvents([{ type: "drop", position, paths: ["/elsewhere/y.mp4"] }]);
  await page.clock.runFor(100);
  expect(lib.named("move_library_items")).toHaveLength(1);
});

test("the storyboard follows the pointer and yields to another tile", async ({ page, host }) => {
  const lib = await openLibrary(page, host, library());
  const box = (await clip(page, "a.mp4").locator("[data-storyboard]").boundingBox())!;
  await page.mouse.move(box.x + 1, box.y + box.height / 2);
  await page.mouse.move(box.x + 2, box.y + box.height / 2);
  const sheet = clip(page, "a.mp4").locator("[data-frame]");
  await expect(sheet).toHaveAttribute("data-frame", "0");
  await page.mouse.move(box.x + box.width - 1, box.y + box.height / 2);
  await expect(sheet).toHaveAttribute("data-frame", "11");
  expect(lib.named("clip_storyboard")).toEqual([{ path: `${OUT}/a.mp4` }]);

  const other = (await clip(page, "b.mp4").boundingBox())!;
  await page.mouse.move(other.x + 10, other.y + 10);
  await expect(clip(page, "a.mp4").locator("[data-storyboard]")).toHaveAttribute("data-storyboard", "idle");
});

test("details rows", async ({ page, host }) => {
  const lib = library();
  lib.jobs[0].artifacts[0].width = 3840;
  lib.jobs[0].artifacts[0].height = 2160;
  await openLibrary(page, host, lib);
  await clip(page, "a.mp4").click({ button: "right" });
  await page.getByRole("menuitem", { name: "See details" }).click();
  const dialog = page.getByRole("dialog", { name: "Clip details" });
  await expect(dialog.locator("dt")).toHaveText(["Name", "Size", "Resolution", "Created", "Location"]);
  await expect(dialog.locator("dd")).toHaveText(["a.mp4", "15.0 MB", "3840 × 2160 (2160p4K)", "Unknown", `${OUT}/a.mp4`]);
  await dialog.getByRole("button", { name: `${OUT}/a.mp4` }).click();
  await expect.poll(() => lib.named("reveal_artifact")).toEqual([{ path: `${OUT}/a.mp4` }]);
});

test("the clip player plays a real clip and answers its keys", async ({ page, host }) => {
  await openLibrary(page, host, library());
  await clip(page, "a.mp4").dblclick();
  const player = page.getByRole("group", { name: "Clip player" });
  await expect(player).toBeFocused();
  const video = player.locator("video");
  await expect.poll(() => video.evaluate((v: HTMLVideoElement) => v.duration)).toBeGreaterThan(29);
  const time = () => video.evaluate((v: HTMLVideoElement) => v.currentTime);

  const paused = () => video.evaluate((v: HTMLVideoElement) => v.paused);
  const wasPaused = await paused();
  await page.keyboard.press("k");
  await expect(player.getByRole("button", { name: wasPaused ? "Pause (Space / K)" : "Play (Space / K)" })).toBeVisible();
  if (!(await paused())) await page.keyboard.press(" ");
  await expect(player.getByRole("button", { name: "Play (Space / K)" })).toBeVisible();
  const cases: [string, (t: number, d: number) => number][] = [
    ["Home", () => 0],
    ["l", (t) => t + 10],
    ["ArrowRight", (t) => t + 5],
    ["j", (t) => t - 10],
    ["ArrowLeft", () => 0],
    ["End", (_, d) => d],
    ["L", (_, d) => d],
  ];
  for (const [key, expected] of cases) {
    const [before, duration] = [await time(), await video.evaluate((v: HTMLVideoElement) => v.duration)];
    await page.keyboard.press(key);
    await expect.poll(time).toBeCloseTo(expected(before, duration), 1);
  }
  await page.keyboard.press("m");
  await expect(player.getByRole("button", { name: "Unmute (M)" })).toBeVisible();
  await page.keyboard.press("Control+m");
  await expect(player.getByRole("button", { name: "Unmute (M)" })).toBeVisible();
  await page.keyboard.press("Escape");
  await expect(player).toHaveCount(0);
});
