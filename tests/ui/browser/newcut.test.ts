// The New cut dialog against the real back end, with a stand-in player page.
import fs from "node:fs";

import type { Page } from "@playwright/test";

import { routeThumbnails } from "../support/outside";
import {
  commandArgs,
  expect,
  fastTest,
  LINK,
  openWithLink,
  pasteText,
  playerFrame,
  says,
  test,
  typeCut,
  VIDEO_ID,
} from "./newcut-rig";

type Request = {
  source: { kind: string; url: string; title: string | null };
  outputMode: string;
  ranges: { id: string; startMs: number; endMs: number; mediaKind: string }[];
};

// The page's clock moves only when the test moves it.
async function stopTime(page: Page) {
  await page.clock.install();
  await page.clock.pauseAt(Date.now() + 1000);
}

async function sentRequests(host: Parameters<typeof commandArgs>[0]) {
  return (await commandArgs(host, "create_job")).map((args) => (args as { request: Request }).request);
}

test("paste, mark, add and send: the card shows the job at once", async ({ page, host }) => {
  await openWithLink(page);
  await expect(page.getByLabel("YouTube URL")).toHaveValue(LINK);
  const frame = await playerFrame(page);
  expect(new URL(frame.url()).searchParams.get("v")).toBe(VIDEO_ID);
  await expect(page.getByRole("heading", { name: "Fake song" })).toBeVisible();

  const markStart = page.getByRole("button", { name: "Mark start" });
  await expect(markStart).toBeEnabled();
  await expect(markStart).toHaveText("−");
  await says(frame, { time: 5.7 });
  await markStart.click();
  await says(frame, { time: 12.2 });
  await page.getByRole("button", { name: "Mark end" }).click();
  await expect(markStart).toHaveText("0:05");
  await expect(page.getByRole("button", { name: "Mark end" })).toHaveText("0:12");

  await page.getByRole("button", { name: "Add cut" }).click();
  await expect(page.getByRole("list", { name: "Cuts" })).toHaveText(/1\. 0:05–0:12 · video/);
  await expect(markStart).toHaveText("−");

  await page.getByRole("radio", { name: "audio" }).check();
  await typeCut(page, "0:20", "0:25.5");
  const send = page.getByRole("button", { name: "Send 2 cuts" });
  await send.click();

  await expect(page.getByRole("dialog")).toBeHidden();
  const card = page.getByRole("region", { name: "Processing queue" });
  await expect(card).toBeVisible();
  await expect(card.getByText("0:05–0:12")).toBeVisible();
  await expect(card.getByText("0:20–0:25")).toBeVisible();

  const [request] = await sentRequests(host);
  expect(request.source).toEqual({ kind: "youtube", url: LINK, title: "Fake song" });
  expect(request.outputMode).toBe("separate");
  expect(request.ranges.map(({ startMs, endMs, mediaKind }) => [startMs, endMs, mediaKind])).toEqual([
    [5000, 12000, "video"],
    [20000, 25500, "audio"],
  ]);
  expect(new Set(request.ranges.map((range) => range.id)).size).toBe(2);
  // The player gave the title, so nobody asked the resolver.
  expect(await host.callsOf("source_preview")).toEqual([]);
  expect(await commandArgs(host, "prefetch_youtube")).toEqual([
    { url: `https://www.youtube.com/watch?v=${VIDEO_ID}` },
  ]);
});

test("nineteen listed cuts and the current one are sent together", async ({ page, host }) => {
  test.slow(); // twenty cuts typed one by one
  await openWithLink(page);
  await playerFrame(page);
  const add = page.getByRole("button", { name: "Add cut" });
  for (let n = 0; n < 19; n++) {
    await typeCut(page, `${n}`, `${n}.5`);
    await add.click();
  }
  await typeCut(page, "19", "19.5");
  await expect(add).toBeDisabled();
  await expect(page.getByRole("button", { name: "Remove cut 19" })).toBeVisible();
  await page.getByRole("button", { name: "Send 20 cuts" }).click();
  await expect(page.getByRole("dialog")).toBeHidden();
  const [request] = await sentRequests(host);
  expect(request.ranges).toHaveLength(20);
  expect(request.ranges[19]).toMatchObject({ startMs: 19000, endMs: 19500 });
});

test("a start after the end asks before reversing", async ({ page, host }) => {
  await openWithLink(page);
  await playerFrame(page);
  await typeCut(page, "0:10", "0:05");
  await page.getByRole("button", { name: "Add cut" }).click();
  const prompt = page.getByRole("dialog", { name: "Reverse cut times?" });
  await expect(prompt).toContainText("Start is after end. Reverse the times to save this moment.");
  await expect(prompt).toContainText("0:10 → 0:05");
  await expect(prompt).toContainText("0:05 → 0:10");
  await prompt.getByRole("button", { name: "Cancel" }).click();
  await expect(prompt).toBeHidden();
  await expect(page.getByRole("list", { name: "Cuts" })).toHaveCount(0);

  await page.getByRole("button", { name: "Add cut" }).click();
  await prompt.getByRole("button", { name: "Reverse" }).click();
  await expect(page.getByRole("list", { name: "Cuts" })).toHaveText(/1\. 0:05–0:10 · video/);

  // Send waits for the answer the same way, then sends the swapped cut.
  await typeCut(page, "0:30", "0:20");
  await page.getByRole("button", { name: "Send 2 cuts" }).click();
  await prompt.getByRole("button", { name: "Reverse" }).click();
  await expect(page.getByRole("dialog")).toBeHidden();
  const [request] = await sentRequests(host);
  expect(request.ranges.map(({ startMs, endMs }) => [startMs, endMs])).toEqual([
    [5000, 10000],
    [20000, 30000],
  ]);
});

test.describe("a player that never gets ready", () => {
  test.use({ player: { ready: false } });

  test("times out after 20 s, reports, and can be retried", async ({ page, host }) => {
    await stopTime(page);
    await openWithLink(page);
    await playerFrame(page);
    const status = "The video preview could not load. Retry, or enter your cut times below.";
    await page.clock.runFor(19_999);
    await expect(page.getByText(status)).toHaveCount(0);
    await page.clock.runFor(1);
    await expect(page.getByText(status)).toBeVisible();
    // "Edit times" is held open while the status shows; marking stays off.
    await expect(page.getByRole("textbox", { name: "start", exact: true })).toBeVisible();
    await expect(page.getByRole("button", { name: "Mark start" })).toBeDisabled();
    await expect
      .poll(() => commandArgs(host, "report_exception"))
      .toContainEqual({
        kind: "YouTubePreviewTimeout",
        message: "YouTube preview did not become ready within 20 seconds.",
        stack: "",
      });

    await page.getByRole("button", { name: "Retry preview" }).click();
    await expect(page.getByText(status)).toHaveCount(0);
    const frame = await playerFrame(page);
    await says(frame, { ready: true });
    await expect(page.getByRole("button", { name: "Mark start" })).toBeEnabled();
    await page.clock.runFor(30_000);
    await expect(page.getByText(status)).toHaveCount(0);
  });

  test("counts only its own frame's messages for its video", async ({ page }) => {
    await openWithLink(page);
    const frame = await playerFrame(page);
    const markStart = page.getByRole("button", { name: "Mark start" });
    const ready = { type: "mivra:player", videoId: VIDEO_ID, ready: true };
    await page.evaluate((message) => window.postMessage(message, "*"), ready);
    await frame.evaluate((fields) => (window as unknown as { nestedSays(f: unknown): Promise<void> }).nestedSays(fields), { ready: true });
    await says(frame, { ready: true, videoId: "aaaaaaaaaaa" });
    await says(frame, { ready: "true" });
    await frame.evaluate((message) => parent.postMessage(JSON.stringify(message), "*"), ready);
    await expect(markStart).toBeDisabled();
    await says(frame, { ready: true });
    await expect(markStart).toBeEnabled();
  });

  test("a player error shows its code and reports it", async ({ page, host }) => {
    await openWithLink(page);
    const frame = await playerFrame(page);
    await says(frame, { error: "150" });
    await says(frame, { error: 150 });
    await expect(
      page.getByText("YouTube cannot play this video (150). You can still enter cut times."),
    ).toBeVisible();
    await expect(page.getByRole("button", { name: "Mark start" })).toBeDisabled();
    await expect
      .poll(() => commandArgs(host, "report_exception"))
      .toEqual([{ kind: "YouTubePreviewError", message: "YouTube player returned error 150.", stack: "" }]);
  });
});

test("an http link plays here but the back end refuses it", async ({ page, problems }) => {
  const link = `http://www.youtube.com/watch?v=${VIDEO_ID}`;
  await openWithLink(page, link);
  await playerFrame(page);
  await typeCut(page, "0:01", "0:02");
  await page.getByRole("button", { name: "Send 1 cut" }).click();
  await expect(page.getByRole("alert")).toHaveText("Use a YouTube video URL");
  await expect(page.getByRole("dialog")).toBeVisible();
  await expect(page.getByRole("textbox", { name: "start", exact: true })).toHaveValue("0:01");
  problems.take(/status of 400/);
});

test.describe("without a title from the player", () => {
  test.use({ player: { title: null } });

  test("the resolver names the source", async ({ page, host }) => {
    await openWithLink(page);
    await playerFrame(page);
    await typeCut(page, "0:01", "0:02");
    await page.getByRole("button", { name: "Send 1 cut" }).click();
    await expect(page.getByRole("dialog")).toBeHidden();
    expect(await commandArgs(host, "source_preview")).toEqual([
      { source: { kind: "youtube", url: LINK, title: null } },
    ]);
    const [request] = await sentRequests(host);
    expect(request.source.title).toBe("Title from the resolver");
  });

  test("a failed look-up is shown and reported, and nothing is sent", async ({ page, host, ytdlp, problems }) => {
    ytdlp.mode = "fail";
    await openWithLink(page);
    await playerFrame(page);
    await typeCut(page, "0:01", "0:02");
    await page.getByRole("button", { name: "Send 1 cut" }).click();
    const alert = page.getByRole("alert");
    await expect(alert).not.toBeEmpty();
    const [answer] = await host.callsOf("source_preview");
    expect(answer.status).toBe(400);
    await expect(alert).toHaveText(String(answer.answer));
    await expect
      .poll(() => commandArgs(host, "report_exception"))
      .toEqual([{ kind: "YouTubeMetadataError", message: answer.answer, stack: "" }]);
    expect(await host.callsOf("create_job")).toEqual([]);
    await expect(page.getByRole("button", { name: "Send 1 cut" })).toBeEnabled();
    problems.take(/status of 400/);
  });
});

test("prefetch waits 350 ms for the link to settle", async ({ page, host }) => {
  await stopTime(page);
  await openWithLink(page, "https://youtu.be/aaaaaaaaaaa");
  await page.clock.runFor(300);
  await page.getByLabel("YouTube URL").fill(LINK);
  await page.clock.runFor(349);
  expect(await host.callsOf("prefetch_youtube")).toEqual([]);
  await page.clock.runFor(1);
  await expect
    .poll(() => commandArgs(host, "prefetch_youtube"))
    .toEqual([{ url: `https://www.youtube.com/watch?v=${VIDEO_ID}` }]);
});

test("other pastes are left alone", async ({ page }) => {
  await page.goto("/");
  await expect(page.getByRole("button", { name: "New Clip" }).first()).toBeVisible();
  await pasteText(page, "https://notyoutube.com/watch?v=dQw4w9WgXcQ");
  await pasteText(page, "ftp://youtu.be/dQw4w9WgXcQ");
  await expect(page.getByRole("dialog")).toHaveCount(0);
});

test("New Clip takes the clipboard's link, unless the user typed first", async ({ page }) => {
  // The clipboard answers only when the test lets it.
  const pending: ((text: string) => Promise<void>)[] = [];
  await page.route("**/__ipc/clipboard_text", (route) => {
    pending.push((text) =>
      route.fulfill({ contentType: "application/json", body: JSON.stringify(`${text}\n`) }),
    );
  });
  await page.goto("/");
  const newClip = page.getByRole("button", { name: "New Clip" }).first();
  const field = page.getByLabel("YouTube URL");

  await newClip.click();
  await expect.poll(() => pending.length).toBe(1);
  await pending[0](LINK);
  await expect(field).toHaveValue(LINK);
  await page.keyboard.press("Escape");
  await expect(page.getByRole("dialog")).toHaveCount(0);

  await newClip.click();
  await expect(field).toHaveValue("");
  await expect.poll(() => pending.length).toBe(2);
  await field.fill("https://youtu.be/aaaaaaaaaaa");
  await typeCut(page, "0:01", "0:02");
  await page.getByRole("button", { name: "Add cut" }).click();
  await pending[1](LINK);
  await expect(page.getByRole("button", { name: "Remove cut 1" })).toBeVisible();
  await expect(field).toHaveValue("https://youtu.be/aaaaaaaaaaa");
});

fastTest.describe("with the offline media harness", () => {
  fastTest.use({ player: { duration: 60 } });

  fastTest("a sent cut is fetched, cut and leaves the card done", async ({ page, host }) => {
    fastTest.slow(); // real streams, real ffmpeg
    // The library then shows the finished clip with the video's thumbnail.
    await routeThumbnails(page);
    const clips = await host.outputFolderInHome();
    await openWithLink(page);
    const frame = await playerFrame(page);
    await says(frame, { time: 30.2 });
    await page.getByRole("button", { name: "Mark start" }).click();
    await says(frame, { time: 32.9 });
    await page.getByRole("button", { name: "Mark end" }).click();
    await page.getByRole("button", { name: "Send 1 cut" }).click();

    const card = page.getByRole("region", { name: "Processing queue" });
    await expect(card.getByText("0:30–0:32")).toBeVisible();
    await expect(card).toBeHidden({ timeout: 60_000 });
    const snapshot = JSON.parse((await host.call("library_snapshot")).body) as {
      jobs: { status: string; artifacts: { path: string }[] }[];
    };
    expect(snapshot.jobs.map((job) => job.status)).toEqual(["completed"]);
    const [artifact] = snapshot.jobs[0].artifacts;
    expect(artifact.path.startsWith(clips)).toBe(true);
    expect(fs.statSync(artifact.path).size).toBeGreaterThan(0);
  });
});
