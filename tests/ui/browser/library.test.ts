// The library view in a real browser: entries, search, selection, copy,
// rename, folders, move and delete.
import type { Locator } from "@playwright/test";

import { clip, entry, expect, folder, GENERATED, job, Library, OUT, openLibrary, selected, test, toasts } from "./library-rig";

const twoClipsAndFolders = () =>
  new Library(
    [
      job("Mountain talk", [`${OUT}/mountain.mp4`]),
      job("Beach song", [`${OUT}/beach.m4a`, `${OUT}/Trips/2024/beach-2.mp4`]),
      job("Generated", [GENERATED]),
    ],
    ["Trips", "Work", "Trips/2024"],
  );

test("entries and their names at Home", async ({ page, host }) => {
  await openLibrary(page, host, twoClipsAndFolders());
  await expect(folder(page, "Trips").getByLabel("1 files")).toBeVisible();
  await expect(folder(page, "Work").getByLabel("0 files")).toBeVisible();
  await expect(entry(page, `artifact:${GENERATED}`)).toHaveAccessibleName("Generated");
  await expect(clip(page, "mountain.mp4")).toContainText("1080p");
  await expect(clip(page, "mountain.mp4")).toContainText("1:00");
  await expect(clip(page, "beach.m4a").getByRole("img", { name: "Audio clip" })).toBeVisible();
});

test("search keeps matching clips and the folders that hold them", async ({ page, host }) => {
  await openLibrary(page, host, twoClipsAndFolders());
  const search = page.getByRole("searchbox", { name: "Search clips" });
  const cases: [string, string[]][] = [
    ["beach", ["folder:Trips", `artifact:${OUT}/beach.m4a`]],
    ["WORK", ["folder:Work"]],
    ["mountain", [`artifact:${OUT}/mountain.mp4`]],
  ];
  for (const [text, shown] of cases) {
    await search.fill(text);
    await expect(page.locator("[data-entry]")).toHaveCount(shown.length);
    expect(await page.locator("[data-entry]").evaluateAll((all) => all.map((e) => (e as HTMLElement).dataset.entry))).toEqual(shown);
  }
  await search.fill("beach");
  await expect(folder(page, "Trips").getByLabel("1 files")).toBeVisible();
  await search.fill("nothing like it");
  await expect(page.getByText("No matching clips.")).toBeVisible();
  await expect(page.getByRole("button", { name: "Create folder" })).toHaveCount(0);
});

test("inside a folder clips are named by their cut times", async ({ page, host }) => {
  await openLibrary(page, host, twoClipsAndFolders());
  await folder(page, "Trips").dblclick();
  await folder(page, "Trips/2024").dblclick();
  await expect(clip(page, "Trips/2024/beach-2.mp4")).toHaveAccessibleName("0:05 – 1:04");
  const crumbs = page.getByRole("navigation", { name: "Breadcrumb" });
  await expect(crumbs.getByRole("button", { name: "2024" })).toHaveAttribute("aria-current", "page");
  await crumbs.getByRole("button", { name: "Home" }).click();
  await expect(folder(page, "Trips")).toBeVisible();
});

test("a rubber band selects from 4 px on, not at 3 px", async ({ page, host }) => {
  await openLibrary(page, host, twoClipsAndFolders());
  const box = (await folder(page, "Work").boundingBox())!;
  const corner = { x: box.x + box.width, y: box.y + box.height };
  for (const [distance, expected] of [
    [3, []],
    [4, ["folder:Work"]],
  ] as const) {
    await folder(page, "Trips").click();
    await page.mouse.move(corner.x + distance, corner.y + distance);
    await page.mouse.down();
    await page.mouse.move(corner.x, corner.y, { steps: 2 });
    expect(await selected(page)).toEqual(expected);
    await page.mouse.up();
  }
});

test("Ctrl+C copies the selected clips once; folders alone copy nothing", async ({ page, host }) => {
  const library = await openLibrary(page, host, twoClipsAndFolders());
  await clip(page, "mountain.mp4").click();
  await clip(page, "beach.m4a").click({ modifiers: ["Control"] });
  await folder(page, "Work").click({ modifiers: ["Control"] });
  await page.keyboard.press("Control+c");
  await expect(toasts(page)).toHaveText(["2 files copied. Paste them anywhere."]);
  expect(library.named("copy_artifacts")).toEqual([
    {
      items: [
        { kind: "artifact", jobId: library.jobs[0].id, path: `${OUT}/mountain.mp4` },
        { kind: "artifact", jobId: library.jobs[1].id, path: `${OUT}/beach.m4a` },
      ],
    },
  ]);

  await folder(page, "Work").click();
  await page.keyboard.press("Control+c");
  await page.keyboard.press("Control+a");
  expect(await selected(page)).toHaveLength(5);
  expect(library.named("copy_artifacts")).toHaveLength(1);

  library.failing.set("copy_artifacts", "File not found");
  await clip(page, "mountain.mp4").click();
  await page.keyboard.press("Control+c");
  await expect(toasts(page).filter({ hasText: "Couldn't copy these files." })).toHaveCount(1);
});

test("rename: changed, unchanged and cancelled", async ({ page, host }) => {
  const library = await openLibrary(page, host, twoClipsAndFolders());
  const rename = async (file: string) => {
    await clip(page, file).click({ button: "right" });
    await page.getByRole("menuitem", { name: "Rename" }).click();
    return page.getByRole("textbox", { name: "Name" });
  };

  const field = await rename("mountain.mp4");
  await expect(field).toBeFocused();
  expect(await field.evaluate((e: HTMLInputElement) => [e.value, e.selectionStart])).toEqual(["mountain.mp4", 8]);
  await page.keyboard.type(" #1 été");
  await page.keyboard.press("Enter");
  await expect(clip(page, "mountain #1 été.mp4")).toBeVisible();
  expect(library.named("rename_artifact")).toEqual([
    { jobId: library.jobs[0].id, path: `${OUT}/mountain.mp4`, name: "mountain #1 été.mp4" },
  ]);
  // The selection follows the file: copying it now names the new path.
  await page.keyboard.press("Control+c");
  await expect.poll(() => library.named("copy_artifacts")).toEqual([
    { items: [{ kind: "artifact", jobId: library.jobs[0].id, path: `${OUT}/mountain #1 été.mp4` }] },
  ]);

  await rename("beach.m4a");
  await page.keyboard.press("Enter");
  await (await rename("beach.m4a")).fill("other.m4a");
  await page.keyboard.press("Escape");
  await expect(clip(page, "beach.m4a")).toBeVisible();
  expect(library.named("rename_artifact")).toHaveLength(1);

  library.failing.set("rename_artifact", "Use a name without slashes");
  await (await rename("beach.m4a")).fill("a/b");
  await page.keyboard.press("Enter");
  await expect(toasts(page).filter({ hasText: "Use a name without slashes" })).toHaveCount(1);
  await expect(clip(page, "beach.m4a")).toBeVisible();
});

test("New Folder is selected and renamed", async ({ page, host }) => {
  const library = await openLibrary(page, host, twoClipsAndFolders());
  await page.mouse.click(450, 600, { button: "right" });
  await page.getByRole("menuitem", { name: "New Folder" }).click();
  const field = page.getByRole("textbox", { name: "Name" });
  await expect(field).toBeFocused();
  await expect(field).toHaveValue("New Folder");
  // Leaving it unchanged sends nothing (the back end would refuse the same name).
  await page.keyboard.press("Enter");
  await expect(field).toHaveCount(0);
  expect(library.named("rename_output_folder")).toEqual([]);
  expect(await selected(page)).toEqual(["folder:New Folder"]);

  await folder(page, "New Folder").click({ button: "right" });
  await page.getByRole("menuitem", { name: "Rename" }).click();
  await page.keyboard.press("Control+a");
  await page.keyboard.type("Holidays");
  await page.keyboard.press("Enter");
  await expect(folder(page, "Holidays")).toBeVisible();
  expect(library.named("create_output_folder")).toEqual([{ name: "New Folder", parent: null }]);
  expect(library.named("rename_output_folder")).toEqual([{ name: "New Folder", newName: "Holidays" }]);

  await folder(page, "Holidays").click({ button: "right" });
  await page.getByRole("menuitem", { name: "Set folder color #10B981" }).click();
  await expect.poll(() => library.named("set_folder_color")).toEqual([{ name: "Holidays", color: "#10B981" }]);
});

test("failed rename, colour, New Folder, reveal and details show and are reported", async ({ page, host }) => {
  const library = await openLibrary(page, host, twoClipsAndFolders());
  const choose = async (target: Locator, item: string) => {
    await target.click({ button: "right" });
    await page.getByRole("menuitem", { name: item }).click();
  };
  const renameTo = async (target: Locator, name: string) => {
    await choose(target, "Rename");
    await page.getByRole("textbox", { name: "Name" }).fill(name);
    await page.keyboard.press("Enter");
  };
  const details = page.getByRole("dialog", { name: "Clip details" });
  const toast = (text: string) => toasts(page).filter({ hasText: text });
  const cases: { command: string; text: string; act: () => Promise<void>; shown: (text: string) => Locator }[] = [
    { command: "rename_artifact", text: "Use a name without slashes", act: () => renameTo(clip(page, "beach.m4a"), "a/b"), shown: toast },
    { command: "rename_output_folder", text: "Folder no longer exists", act: () => renameTo(folder(page, "Work"), "Play"), shown: toast },
    { command: "set_folder_color", text: "The colour could not be saved", act: () => choose(folder(page, "Work"), "Set folder color #10B981"), shown: toast },
    { command: "create_output_folder", text: "Permission denied (os error 13)", act: async () => {
      await page.mouse.click(450, 600, { button: "right" });
      await page.getByRole("menuitem", { name: "New Folder" }).click();
    }, shown: toast },
    { command: "reveal_artifact", text: "No file manager answered", act: () => choose(clip(page, "mountain.mp4"), "Show in folder"), shown: toast },
    { command: "reveal_artifact", text: "No such file or directory (os error 2)", act: async () => {
      library.failing.delete("reveal_artifact");
      await choose(clip(page, "mountain.mp4"), "See details");
      const location = details.getByRole("button", { name: `${OUT}/mountain.mp4` });
      await location.waitFor();
      library.failing.set("reveal_artifact", "No such file or directory (os error 2)");
      await location.click();
    }, shown: toast },
    { command: "artifact_details", text: "The clip's details could not be read", act: async () => {
      await page.keyboard.press("Escape");
      await choose(clip(page, "beach.m4a"), "See details");
    }, shown: (text) => details.getByRole("alert").filter({ hasText: text }) },
  ];
  const reported: unknown[] = [];
  for (const { command, text, act, shown } of cases) {
    library.failing.set(command, text);
    await act();
    await expect(shown(text), command).toHaveCount(1);
    // Reported once, as the unhandled failure it would otherwise be.
    reported.push({ kind: "Error", message: text, stack: expect.stringContaining(text) });
    await expect.poll(() => library.named("report_exception"), command).toEqual(reported);
    library.failing.delete(command);
  }
});

test("move, delete and remove a missing file", async ({ page, host, problems }) => {
  const library = twoClipsAndFolders();
  library.missing = [GENERATED];
  const generatedId = library.jobs[2].id;
  await openLibrary(page, host, library);

  await clip(page, "mountain.mp4").click();
  await clip(page, "beach.m4a").click({ modifiers: ["Control"] });
  await clip(page, "beach.m4a").click({ button: "right" });
  await page.getByRole("menuitem", { name: "Move all" }).click();
  await page.getByRole("menuitem", { name: "Work" }).click();
  await expect(toasts(page).filter({ hasText: "2 files moved to Work." })).toHaveCount(1);
  await expect(clip(page, "mountain.mp4")).toHaveCount(0);
  expect(library.named("move_library_items")[0].folder).toBe("Work");

  // A vanished file only leaves the library.
  const gone = entry(page, `artifact:${GENERATED}`);
  await expect(gone).toContainText("File doesn't exist");
  await gone.click({ button: "right" });
  await expect(page.getByRole("menuitem")).toHaveText(["Remove from library"]);
  await page.getByRole("menuitem", { name: "Remove from library" }).click();
  await expect(toasts(page).filter({ hasText: "Moved to Trash." })).toHaveCount(1);
  expect(library.named("delete_library_items")).toEqual([
    { items: [{ kind: "artifact", jobId: generatedId, path: GENERATED }] },
  ]);

  library.failing.set("delete_library_items", "Folder no longer exists");
  await folder(page, "Trips").click({ button: "right" });
  await page.getByRole("menuitem", { name: "Delete" }).click();
  await expect(toasts(page).filter({ hasText: "Couldn't remove these items. Try again." })).toHaveCount(1);
  problems.take(/status of 400/);
});

test("a job that finishes selects its clip, or the folder holding it", async ({ page, host }) => {
  const library = twoClipsAndFolders();
  const atHome = job("Fresh", [`${OUT}/fresh.mp4`], "processing");
  const inFolder = job("Deep", [`${OUT}/Trips/2024/deep.mp4`], "processing");
  library.jobs.push(atHome, inFolder);
  await openLibrary(page, host, library);
  await clip(page, "mountain.mp4").click();
  for (const j of [atHome, inFolder]) j.status = j.stage = "completed";
  await expect.poll(() => selected(page)).toEqual(["folder:Trips", `artifact:${OUT}/fresh.mp4`]);
});
