// A library of thousands of clips: only the entries near the view have
// elements, yet selection, copy, delete, scrolling and keyboard focus reach
// every entry.
import type { Page } from "@playwright/test";

import { clip, expect, job, Library, OUT, openLibrary, selected, test, toasts } from "./library-rig";

const CLIPS = 3000;
const FOLDERS = 12;

function largeLibrary(): Library {
  const jobs = Array.from({ length: CLIPS }, (_, n) => job(`Clip ${n}`, [`${OUT}/clip-${n}.mp4`]));
  return new Library(jobs, Array.from({ length: FOLDERS }, (_, n) => `Folder ${n}`));
}

const drawn = (page: Page) => page.locator("[data-entry]").count();
const scroller = (page: Page) => page.locator("[data-mivra-context].overflow-y-auto");

// Whether the element lies wholly inside the scrolling body's visible box.
const inView = (page: Page, key: string) =>
  page.evaluate((wanted) => {
    const element = document.querySelector(`[data-entry="${CSS.escape(wanted)}"]`);
    const body = element?.closest(".overflow-y-auto");
    if (!element || !body) return false;
    const a = element.getBoundingClientRect();
    const b = body.getBoundingClientRect();
    return a.top >= b.top - 1 && a.bottom <= b.bottom + 1;
  }, key);

test.describe.configure({ timeout: 120_000 });

test("draws a bounded number of entries and scrolls to the last one", async ({ page, host }) => {
  const library = await openLibrary(page, host, largeLibrary());
  await expect(clip(page, "clip-0.mp4")).toBeVisible();
  expect(await drawn(page)).toBeLessThan(200);
  await expect(clip(page, `clip-${CLIPS - 1}.mp4`)).toHaveCount(0);

  await scroller(page).evaluate((body) => (body.scrollTop = body.scrollHeight));
  await expect(clip(page, `clip-${CLIPS - 1}.mp4`)).toBeVisible();
  await expect(clip(page, "clip-0.mp4")).toHaveCount(0);
  expect(await drawn(page)).toBeLessThan(200);

  // The page asks for what changed since the version it holds; nothing did.
  await expect.poll(() => library.named("library_snapshot").length).toBeGreaterThan(3);
  const since = library.named("library_snapshot").map((args) => args.since);
  expect(since[0]).toBe("");
  expect(since.at(-1)).toBe("1");
});

test("Ctrl+A selects every entry, drawn or not; copy and delete act on all", async ({ page, host }) => {
  const library = await openLibrary(page, host, largeLibrary());
  await clip(page, "clip-0.mp4").click();
  await page.keyboard.press("Control+a");
  // Every drawn entry shows as selected; the copy names every clip.
  const shown = await selected(page);
  expect(shown.length).toBe(await drawn(page));
  await page.keyboard.press("Control+c");
  await expect(toasts(page)).toHaveText([`${CLIPS} files copied. Paste them anywhere.`]);
  expect((library.named("copy_artifacts")[0].items as unknown[]).length).toBe(CLIPS);

  await scroller(page).evaluate((body) => (body.scrollTop = body.scrollHeight));
  const last = clip(page, `clip-${CLIPS - 1}.mp4`);
  await expect(last).toHaveAttribute("aria-pressed", "true");
  await last.click({ button: "right" });
  await page.getByRole("menuitem", { name: "Delete all" }).click();
  await expect(toasts(page).filter({ hasText: `${CLIPS + FOLDERS} items moved to Trash.` })).toHaveCount(1);
  expect((library.named("delete_library_items")[0].items as unknown[]).length).toBe(CLIPS + FOLDERS);
  await expect(page.getByText("Your next moment starts here.")).toBeVisible();
});

test("a hold after Ctrl+A drags every clip out, drawn or not", async ({ page, host }) => {
  const library = await openLibrary(page, host, largeLibrary());
  await clip(page, "clip-0.mp4").click();
  await page.keyboard.press("Control+a");
  const box = (await clip(page, "clip-0.mp4").boundingBox())!;
  await page.mouse.move(box.x + 20, box.y + 20);
  await page.mouse.down();
  await expect.poll(() => library.named("drag.start_drag").length, { timeout: 60_000 }).toBe(1);
  const files = library.named("drag.start_drag")[0].item as string[];
  expect(files).toHaveLength(CLIPS);
  expect(files.at(-1)).toBe(`/canonical${OUT}/clip-${CLIPS - 1}.mp4`);
  library.drag!.resolve("Cancelled");
  await page.mouse.up();
});

test("Tab moves the focus past the drawn rows and scrolls it into view", async ({ page, host }) => {
  await openLibrary(page, host, largeLibrary());
  await clip(page, "clip-0.mp4").focus();
  const steps = 80;
  for (let n = 0; n < steps; n++) await page.keyboard.press("Tab");
  const key = `artifact:${OUT}/clip-${steps}.mp4`;
  await expect
    .poll(() => page.evaluate(() => (document.activeElement as HTMLElement | null)?.dataset.entry ?? null))
    .toBe(key);
  await expect.poll(() => inView(page, key)).toBe(true);
  await expect(clip(page, "clip-0.mp4")).toHaveCount(0);

  await page.keyboard.press("Shift+Tab");
  await expect
    .poll(() => page.evaluate(() => (document.activeElement as HTMLElement | null)?.dataset.entry ?? null))
    .toBe(`artifact:${OUT}/clip-${steps - 1}.mp4`);
  // Enter on the focused clip opens it.
  await page.keyboard.press("Enter");
  await expect(page.getByRole("dialog")).toBeVisible();
});

test("a rename far down the list shows at the next poll", async ({ page, host }) => {
  const library = await openLibrary(page, host, largeLibrary());
  const target = library.jobs[CLIPS - 1].artifacts[0];
  await scroller(page).evaluate((body) => (body.scrollTop = body.scrollHeight));
  await expect(clip(page, `clip-${CLIPS - 1}.mp4`)).toBeVisible();
  // Renamed by someone else (the back end), not by this page.
  target.path = `${OUT}/renamed last.mp4`;
  library.modified[target.path] = library.modified[`${OUT}/clip-${CLIPS - 1}.mp4`]!;
  await expect(clip(page, "renamed last.mp4")).toBeVisible();
  await expect(clip(page, `clip-${CLIPS - 1}.mp4`)).toHaveCount(0);
});
