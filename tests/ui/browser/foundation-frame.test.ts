// Window-wide behaviour of the main frame: reports, input rules, keyboard,
// motion, polling errors and the live-log page.
import { jobRecord, librarySnapshot } from "../../../web/src/test/record-fixtures";
import { expect, openWith, test } from "./foundation-rig";

const job = (id: number, progress: number | null) =>
  jobRecord(id, { status: "failed", stage: "failed", progress, artifacts: [], error: "Stopped" });

test("the page starts without a console error or a policy violation", async ({ page }) => {
  const desktop = await openWith(page);
  await expect.poll(() => desktop.named("library_snapshot").length).toBeGreaterThan(2);
  await expect(page.getByRole("navigation", { name: "Desktop navigation" })).toBeVisible();
});

test("failures are reported, and only blocked frames among policy violations", async ({ page, problems }) => {
  const desktop = await openWith(page);
  await expect(page.getByRole("button", { name: "New Clip" })).toBeVisible();
  await page.evaluate(() => {
    setTimeout(() => {
      throw new TypeError("boom");
    });
    void Promise.reject(new RangeError("too far"));
    void Promise.reject("plain words");
    const image = document.createElement("img");
    image.src = "http://example.com/x.png";
    document.body.append(image);
    const frame = document.createElement("iframe");
    frame.src = "https://example.com/";
    document.body.append(frame);
  });
  await expect.poll(() => desktop.named("report_exception").length).toBe(4);
  const reports = desktop.named("report_exception");
  expect(reports).toEqual(
    expect.arrayContaining([
      { kind: "TypeError", message: "Uncaught TypeError: boom", stack: expect.stringContaining("boom") },
      { kind: "RangeError", message: "too far", stack: expect.stringContaining("too far") },
      { kind: "UnhandledPromiseRejection", message: "plain words", stack: "" },
      {
        kind: "PreviewBlockedByPolicy",
        message: "The desktop security policy blocked the video preview.",
        stack: "",
      },
    ]),
  );
  await expect(page.getByText("too far")).toBeVisible();
  problems.take(/boom|too far|plain words|Refused to|Content Security Policy/);
});

test.describe("polling errors", () => {
  test("a failed poll shows until the next clean one", async ({ page, problems }) => {
    const desktop = await openWith(page);
    await page.getByRole("button", { name: "Settings" }).click();
    const settings = page.locator("[data-view=settings]");
    await expect.poll(() => desktop.named("set_active_preset").length).toBe(1);
    desktop.failing.set("library_snapshot", "The library is unreadable.");
    await expect(settings.getByText("The library is unreadable.")).toBeVisible();
    desktop.failing.delete("library_snapshot");
    await expect(settings.getByText("The library is unreadable.")).toHaveCount(0);
    problems.take(/status of 400/);
  });

  test("a bad record is named and the rest of the library stays", async ({ page, host }) => {
    const desktop = await openWith(page);
    desktop.answers.set(
      "library_snapshot",
      librarySnapshot([job(1, null), job(2, 101)], { outputFolder: host.info.home }),
    );
    await page.getByRole("button", { name: "Settings" }).click();
    const settings = page.locator("[data-view=settings]");
    await expect(settings.getByText(host.info.home, { exact: true })).toBeVisible();
    await expect(settings.getByText(/"jobs",\s*1,\s*"progress"/)).toBeVisible();
  });
});

test.describe("input rules", () => {
  test("the web view's menu only inside marked surfaces", async ({ page }) => {
    await openWith(page);
    await page.evaluate(() => {
      const marked = document.createElement("div");
      marked.setAttribute("data-mivra-context", "");
      marked.id = "marked";
      marked.textContent = "marked";
      marked.style.cssText = "position:fixed;right:0;bottom:0;width:40px;height:40px";
      document.body.append(marked);
      (window as unknown as { seen: boolean[] }).seen = [];
      // Listens after the frame's own listener on the same target.
      window.addEventListener("contextmenu", (event) =>
        (window as unknown as { seen: boolean[] }).seen.push(event.defaultPrevented),
      );
    });
    await page.getByRole("navigation", { name: "Desktop navigation" }).click({ button: "right", position: { x: 20, y: 200 } });
    await page.locator("#marked").click({ button: "right" });
    expect(await page.evaluate(() => (window as unknown as { seen: boolean[] }).seen)).toEqual([true, false]);
  });

  test("select-all selects nothing outside text fields", async ({ page }) => {
    await openWith(page);
    await page.getByRole("button", { name: "Settings" }).click();
    await page.getByRole("heading", { name: "Files" }).click();
    await page.keyboard.press("ControlOrMeta+A");
    expect(await page.evaluate(() => window.getSelection()?.toString())).toBe("");
    await page.evaluate(() => {
      const field = document.createElement("input");
      field.id = "field";
      field.value = "some words";
      document.body.append(field);
    });
    await page.locator("#field").focus();
    await page.keyboard.press("ControlOrMeta+A");
    expect(await page.locator("#field").evaluate((el: HTMLInputElement) => [el.selectionStart, el.selectionEnd])).toEqual([0, 10]);
    const userSelect = (selector: string) =>
      page.locator(selector).first().evaluate((el) => getComputedStyle(el).userSelect);
    expect(await userSelect("[data-view=settings] h2")).toBe("none");
    expect(await userSelect("#field")).toBe("text");
  });

  test("pressing the top strip drags the window", async ({ page }) => {
    const desktop = await openWith(page);
    await expect(page.getByRole("button", { name: "New Clip" })).toBeVisible();
    await page.mouse.click(700, 10);
    await expect.poll(() => desktop.named("window.start_dragging")).toEqual([{}]);
  });
});

test.describe("keyboard and motion", () => {
  test("Tab walks the sidebar with a visible ring", async ({ page }) => {
    await openWith(page);
    await expect(page.getByRole("button", { name: "New Clip" })).toBeVisible();
    const names: string[] = [];
    for (let i = 0; i < 5; i++) {
      await page.keyboard.press("Tab");
      names.push(await page.evaluate(() => document.activeElement?.textContent || document.activeElement?.getAttribute("aria-label") || ""));
    }
    expect(names).toEqual(["Collapse sidebar", "New Clip", "Home", "Settings", "Support"]);
    const ring = await page.evaluate(() => getComputedStyle(document.activeElement!).boxShadow);
    expect(ring).not.toBe("none");
    await page.keyboard.press("Enter");
    await expect(page.getByRole("heading", { name: "Support", level: 1 })).toBeVisible();
  });

  test("the collapsed sidebar names its icons in tooltips", async ({ page }) => {
    await openWith(page);
    await page.getByRole("button", { name: "Collapse sidebar" }).click();
    await expect(page.getByRole("button", { name: "Expand sidebar" })).toBeVisible();
    await expect(page.getByText("Mivra", { exact: true })).toHaveCount(0);
    await page.getByRole("button", { name: "Settings" }).hover();
    await expect(page.getByRole("tooltip", { name: "Settings" })).toBeVisible();
  });

  for (const reduced of [false, true]) {
    test(`dialogs ${reduced ? "appear without" : "open with"} their animation`, async ({ page }) => {
      await page.emulateMedia({ reducedMotion: reduced ? "reduce" : "no-preference" });
      await openWith(page);
      await page.getByRole("button", { name: "Settings" }).click();
      await page.getByRole("button", { name: "Clean…" }).click();
      const style = await page.getByRole("dialog").evaluate((el) => getComputedStyle(el).animationName);
      expect(style).toBe(reduced ? "none" : "dialog-in");
      const bar = await page.evaluate(() => {
        const el = document.createElement("div");
        el.className = "progress-run";
        document.body.append(el);
        const s = getComputedStyle(el);
        return [s.animationIterationCount, s.animationDuration];
      });
      expect(bar).toEqual(reduced ? ["1", "1e-05s"] : ["infinite", "1.1s"]);
    });
  }
});

test("the live-log page shows the back end's answer and keeps asking", async ({ page }) => {
  const desktop = await openWith(page, {}, "/?window=logs&logs=1");
  await expect(page.getByRole("heading", { name: "Live processing logs" })).toBeVisible();
  const log = page.getByRole("log", { name: "Live processing logs" });
  await expect(log).toHaveText("Diagnostics are available only in local builds");
  await expect.poll(() => desktop.named("read_logs").length).toBeGreaterThan(1);
  expect(desktop.named("library_snapshot")).toEqual([]);
});

test("the live log shows text as text and follows its end", async ({ page }) => {
  const desktop = await openWith(page, {}, "/?logs=1");
  const lines = Array.from({ length: 200 }, (_, i) => `<b>line ${i}</b>`).join("\n");
  desktop.answers.set("read_logs", lines);
  const log = page.getByRole("log", { name: "Live processing logs" });
  await expect(log).toContainText("<b>line 199</b>");
  expect(await log.locator("b").count()).toBe(0);
  await expect
    .poll(() => log.evaluate((el) => el.scrollHeight - el.scrollTop - el.clientHeight))
    .toBeLessThan(2);
});
