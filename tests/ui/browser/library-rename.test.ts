// A cut that finishes while a clip's name is being typed puts its clip
// first: the clip being renamed moves on by one, to the next row, and keeps
// the text typed so far and the focus, in the list and in the grid.
import type { Page } from "@playwright/test";

import { clip, expect, job, Library, OUT, openLibrary, test } from "./library-rig";

const CLIPS = 8;

// Finished clips, newest first, and a cut still running.
function libraryWithARunningCut(): Library {
  const done = Array.from({ length: CLIPS }, (_, n) => job(`Clip ${n}`, [`${OUT}/clip-${n}.mp4`]));
  return new Library([job("Running", [`${OUT}/running.mp4`], "processing"), ...done]);
}

// The file of the clip drawn last in the first row (the last clip in the list).
async function endOfFirstRow(page: Page): Promise<string> {
  const tops = await page
    .locator('[data-entry^="artifact:"]')
    .evaluateAll((all) => all.map((e) => [(e as HTMLElement).dataset.entry!, Math.round(e.getBoundingClientRect().top)] as const));
  const inFirstRow = tops.filter(([, top]) => top === tops[0]![1]);
  return inFirstRow.at(-1)![0].slice(`artifact:${OUT}/`.length);
}

for (const mode of ["List view", "Grid view"] as const) {
  test(`${mode}: a rename being typed keeps its text and focus when a cut finishes`, async ({ page, host }) => {
    const library = await openLibrary(page, host, libraryWithARunningCut());
    await page.getByRole("radio", { name: mode }).click();
    const file = await endOfFirstRow(page);
    const tile = clip(page, file);
    const jobId = library.jobs.find((j) => j.artifacts[0]!.path === `${OUT}/${file}`)!.id;
    const before = (await tile.boundingBox())!;

    await tile.click({ button: "right" });
    await page.getByRole("menuitem", { name: "Rename" }).click();
    const field = page.getByRole("textbox", { name: "Name" });
    await expect(field).toBeFocused();
    await page.keyboard.type(" kept");

    // The running cut finishes: its clip is the newest and comes first.
    library.jobs[0]!.status = "completed";
    library.jobs[0]!.stage = "completed";
    library.modified[`${OUT}/running.mp4`] = 2000;
    await expect(page.locator("[data-entry]").first()).toHaveAttribute("data-entry", `artifact:${OUT}/running.mp4`);
    await expect.poll(async () => (await tile.boundingBox())?.y).toBeGreaterThan(before.y);

    await expect(field).toHaveValue(file.replace(".mp4", " kept.mp4"));
    await expect(field).toBeFocused();
    await page.keyboard.type("!");
    await page.keyboard.press("Enter");
    await expect
      .poll(() => library.named("rename_artifact"))
      .toEqual([{ jobId, path: `${OUT}/${file}`, name: file.replace(".mp4", " kept!.mp4") }]);
  });
}
