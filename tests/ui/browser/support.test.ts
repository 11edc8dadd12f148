// The support view against the real support commands, which reach a loopback
// stand-in for the product API.
import fs from "node:fs";
import path from "node:path";

import type { Page } from "@playwright/test";

import { expect, test as base, type Host } from "../support/fixtures";
import { repoRoot } from "../support/host";
import { FakeSupportApi } from "./support-api-fake";

const test = base.extend<{ api: FakeSupportApi }>({
  api: async ({}, use) => {
    const api = await FakeSupportApi.start();
    await use(api);
    await api.stop();
  },
  hostEnv: async ({ api }, use) => use(api.env),
  settings: { desktopSetupVersion: 1 },
});

const PICTURE = fs.readFileSync(path.join(repoRoot, "web/public/ravo-support.png"));

// Pictures the fake API hands out live on a made-up https host.
async function servePictures(page: Page, status = 200) {
  await page.route("https://media.example/**", (route) =>
    status === 200
      ? route.fulfill({ status, contentType: "image/png", body: PICTURE })
      : route.fulfill({ status, body: "" }),
  );
}

async function openSupport(page: Page) {
  await page.goto("/");
  await page.getByRole("navigation", { name: "Desktop navigation" }).getByRole("button", { name: "Support" }).click();
}

const box = (page: Page) => page.locator("#support-message");
const bubbles = (page: Page) => page.getByRole("log", { name: "Messages" }).locator("li");

test("a first message replaces the greeting with its bubble", async ({ page, api }) => {
  await servePictures(page);
  await openSupport(page);
  await expect(page.getByText("Hey, I'm Ravo, co-founder of Mivra.")).toBeVisible();
  await expect(page.getByText("Need help or found a bug? Send me a message.")).toBeVisible();
  await expect(page.getByRole("link", { name: "support@mivra.app" })).toHaveAttribute(
    "href",
    "mailto:support@mivra.app",
  );

  await page.getByRole("button", { name: "Send a message" }).click();
  await expect(box(page)).toBeFocused();
  const send = page.getByRole("button", { name: "Send message" });
  await expect(send).toBeDisabled();
  await box(page).fill("   ");
  await expect(send).toBeDisabled();
  await box(page).press("Enter");

  // Enter that ends a text composition is the input method's, not a send.
  await box(page).fill("  The clip has");
  await box(page).dispatchEvent("keydown", { key: "Enter", isComposing: true, bubbles: true });
  await box(page).pressSequentially(" no sound");
  await box(page).press("Shift+Enter");
  await box(page).pressSequentially("at all  ");
  await expect(box(page)).toHaveValue("  The clip has no sound\nat all  ");
  await box(page).press("Enter");

  await expect(bubbles(page)).toHaveCount(1);
  await expect(bubbles(page).first()).toContainText("The clip has no sound\nat all");
  await expect(bubbles(page).first().locator("time")).toHaveText(/^Today · \d{1,2}\.\d{2} (AM|PM)$/);
  await expect(page.getByText("Hey, I'm Ravo, co-founder of Mivra.")).toHaveCount(0);
  await expect(box(page)).toHaveValue("");
  await expect(box(page)).toBeFocused();
  // The back end trims; spaces alone never reached the server.
  expect(api.posted).toEqual([{ text: "The clip has no sound\nat all", screenshot: null }]);
});

test("a refused message shows the server's text and keeps what was typed", async ({ page, api }) => {
  api.messages = [api.message({ text: "How can I help?" })];
  await servePictures(page);
  await openSupport(page);
  await expect(bubbles(page)).toHaveCount(1);
  api.answerNext("POST", 429, { detail: "Slow down: one message a minute" });
  await box(page).fill("Are you there?");
  await page.getByRole("button", { name: "Send message" }).click();
  await expect(page.getByRole("alert")).toHaveText("Slow down: one message a minute");
  await expect(box(page)).toHaveValue("Are you there?");
  await expect(bubbles(page)).toHaveCount(1);

  // Sending again clears the error and goes through.
  await box(page).press("Enter");
  await expect(bubbles(page)).toHaveCount(2);
  await expect(page.getByRole("alert")).toHaveCount(0);
});

test("a picture that does not load gives way to Ravo's own", async ({ page, problems }) => {
  await servePictures(page, 404);
  await openSupport(page);
  await expect(page.getByRole("img", { name: "Ravo" })).toHaveAttribute("src", "/ravo-support.png");
  await expect
    .poll(() => page.getByRole("img", { name: "Ravo" }).evaluate((img: HTMLImageElement) => img.naturalWidth))
    .toBeGreaterThan(0);
  problems.take(/404|Failed to load resource/);
});

test("the message box stops at 1,000 characters, counting an emoji as one", async ({ page }) => {
  await servePictures(page);
  await openSupport(page);
  await box(page).fill("😀".repeat(999));
  await box(page).focus();
  await page.keyboard.insertText("ab😀");
  await expect(box(page)).toHaveValue(`${"😀".repeat(999)}a`);
});

test("the thread is asked for again every 240 s while the view is open", async ({ page, api }) => {
  await page.clock.install();
  await servePictures(page);
  await openSupport(page);
  await expect(page.getByText("Hey, I'm Ravo, co-founder of Mivra.")).toBeVisible();
  expect(api.gets).toBe(1);

  api.messages.push(api.message({ text: "Did the update help?" }));
  await page.clock.runFor(239_000);
  expect(api.gets).toBe(1);
  await page.clock.runFor(1_000);
  await expect(bubbles(page)).toHaveCount(1);
  await expect(bubbles(page).first()).toContainText("Did the update help?");
  expect(api.gets).toBe(2);

  // Leaving stops the timer.
  await page.getByRole("button", { name: "Home" }).click();
  await page.clock.runFor(480_000);
  expect(api.gets).toBe(2);
});

test("an answer that arrives after the view was left is dropped", async ({ page, api, host }) => {
  await servePictures(page);
  const late = api.holdNext("GET");
  await openSupport(page);
  await late.arrived;
  await page.getByRole("button", { name: "Home" }).click();

  // The next visit waits for its own answer; the late one must not fill it.
  const next = api.holdNext("GET");
  api.messages.push(api.message({ text: "Only for the first visit" }));
  await page.getByRole("button", { name: "Support" }).click();
  await next.arrived;
  late.release();
  await expect.poll(async () => (await host.callsOf("support_messages")).length).toBe(1);
  await expect(page.getByRole("status", { name: "Loading support" })).toBeVisible();
  next.release();
  await expect(bubbles(page)).toHaveCount(1);
});

test("a refresh asked before a send does not take the new bubble away", async ({ page, api, host }) => {
  await page.clock.install();
  api.messages = [api.message({ text: "Welcome back" })];
  await servePictures(page);
  await openSupport(page);
  await expect(bubbles(page)).toHaveCount(1);

  const refresh = api.holdNext("GET");
  await page.clock.runFor(240_000);
  await refresh.arrived; // its list was read before the message below was stored

  await box(page).fill("One more thing");
  await box(page).press("Enter");
  await expect(bubbles(page)).toHaveCount(2);
  refresh.release();
  await expect.poll(async () => (await host.callsOf("support_messages")).length).toBe(2);
  await expect(bubbles(page)).toHaveCount(2);
  await expect(bubbles(page).nth(1)).toContainText("One more thing");
});

async function answerDialog(host: Host, ...answers: (string | null)[]) {
  const answer = await host.request("/__test/dialog", { method: "POST", body: JSON.stringify({ answers }) });
  expect(answer.status, answer.body).toBe(200);
}

test("a screenshot chosen in the file dialog travels with the message", async ({ page, api, host }) => {
  const shot = path.join(host.info.home, "Holiday.JPG");
  fs.writeFileSync(shot, PICTURE);
  await answerDialog(host, shot);
  await servePictures(page);
  await openSupport(page);

  await page.getByRole("button", { name: "Add screenshot" }).click();
  await expect(page.getByText("Holiday.JPG")).toBeVisible();
  await expect(page.getByRole("button", { name: "Replace screenshot" })).toBeVisible();
  const opened = JSON.parse((await host.request("/__test/dialog")).body);
  expect(opened).toMatchObject([
    { directory: false, multiple: false, filters: [{ name: "Screenshot", extensions: ["png", "jpg", "jpeg", "webp"] }] },
  ]);

  await box(page).fill("Look at this");
  await box(page).press("Enter");
  await expect(bubbles(page)).toHaveCount(1);
  const image = bubbles(page).first().getByRole("img", { name: "Attached screenshot" });
  await expect(image).toHaveAttribute("src", "https://media.example/Holiday.JPG");
  await expect.poll(() => image.evaluate((img: HTMLImageElement) => img.naturalWidth)).toBeGreaterThan(0);
  await expect(page.getByRole("button", { name: "Add screenshot" })).toBeVisible();
  expect(api.posted).toEqual([
    { text: "Look at this", screenshot: { name: "Holiday.JPG", type: "image/jpeg", size: PICTURE.length } },
  ]);
});

test("cancelling the file dialog drops the chosen screenshot", async ({ page, api, host }) => {
  const shot = path.join(host.info.home, "first.png");
  fs.writeFileSync(shot, PICTURE);
  await answerDialog(host, shot, null);
  await servePictures(page);
  await openSupport(page);
  await page.getByRole("button", { name: "Add screenshot" }).click();
  await expect(page.getByRole("button", { name: "Remove screenshot" })).toBeVisible();
  await page.getByRole("button", { name: "Replace screenshot" }).click();
  await expect(page.getByRole("button", { name: "Remove screenshot" })).toHaveCount(0);
  await box(page).fill("No picture after all");
  await box(page).press("Enter");
  await expect(bubbles(page)).toHaveCount(1);
  expect(api.posted).toEqual([{ text: "No picture after all", screenshot: null }]);
});

test("a screenshot over 2 MB is refused and stays chosen with the text", async ({ page, api, host }) => {
  const shot = path.join(host.info.home, "huge.png");
  fs.writeFileSync(shot, Buffer.alloc(2 * 1024 * 1024 + 1));
  await answerDialog(host, shot);
  await servePictures(page);
  await openSupport(page);
  await page.getByRole("button", { name: "Add screenshot" }).click();
  // The dialog answers asynchronously: send only once the file is chosen.
  await expect(page.getByText("huge.png")).toBeVisible();
  await box(page).fill("Too big?");
  await box(page).press("Enter");
  await expect(page.getByRole("alert")).toHaveText("Screenshot must be 2 MB or smaller");
  await expect(box(page)).toHaveValue("Too big?");
  await expect(page.getByText("huge.png")).toBeVisible();
  await page.getByRole("button", { name: "Remove screenshot" }).click();
  await expect(page.getByText("huge.png")).toHaveCount(0);
  expect(api.posted).toEqual([]);
});

test("the list opens at its newest message and follows new ones", async ({ page, api }) => {
  for (let n = 1; n <= 30; n++) api.messages.push(api.message({ text: `Message ${n}\nwith a second line` }));
  await servePictures(page);
  await openSupport(page);
  const list = page.getByRole("log", { name: "Messages" });
  const atBottom = () =>
    list.evaluate((el) => el.scrollHeight > el.clientHeight && el.scrollTop + el.clientHeight >= el.scrollHeight - 1);
  await expect.poll(atBottom).toBe(true);
  await list.evaluate((el) => (el.scrollTop = 0));
  await box(page).fill("Newest");
  await box(page).press("Enter");
  await expect(bubbles(page)).toHaveCount(31);
  await expect.poll(atBottom).toBe(true);
  await expect(bubbles(page).last()).toBeInViewport();
});
