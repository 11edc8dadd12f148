// The processing card following real jobs, with yt-dlp replaced by a script.
import { execFileSync } from "node:child_process";
import { randomUUID } from "node:crypto";
import path from "node:path";

import type { Host } from "../support/fixtures";
import { commandArgs, expect, LINK, test } from "./newcut-rig";

async function submit(host: Host, cuts: number, source?: object): Promise<number> {
  const ranges = Array.from({ length: cuts }, (_, n) => ({
    id: `cut-${n}`,
    startMs: n * 10_000,
    endMs: n * 10_000 + 5_000,
    mediaKind: "video",
  }));
  const request = {
    requestId: randomUUID(),
    source: source ?? { kind: "youtube", url: LINK, title: "Card song" },
    outputMode: "separate",
    preset: { qualityHeight: null },
    ranges,
  };
  const answer = await host.call("create_job", { request });
  expect(answer.status, answer.body).toBe(200);
  return (JSON.parse(answer.body) as { id: number }).id;
}

test("a failed job shows one message, and Retry and Cancel reach the back end", async ({ page, host, ytdlp }) => {
  test.slow(); // the job fails, runs again and is cancelled
  ytdlp.mode = "fail";
  await page.goto("/");
  const id = await submit(host, 3);
  const card = page.getByRole("region", { name: "Processing queue" });
  const message = card.getByText("Couldn’t finish this download.");
  await expect(message).toHaveCount(1);
  await expect(card.getByRole("button", { name: "Retry" })).toHaveCount(1);
  await expect(card.getByRole("button", { name: "Dismiss failed job" })).toHaveCount(3);
  await expect(card.getByRole("progressbar")).toHaveCount(0);
  // A failed job's cuts are not active, so there is no header.
  await expect(card.getByText(/^Processing \d+ clips$/)).toHaveCount(0);

  ytdlp.mode = "sleep";
  await card.getByRole("button", { name: "Retry" }).click();
  await expect(message).toHaveCount(0);
  await expect(card.getByRole("button", { name: "Cancel download" })).toHaveCount(3);
  expect(await commandArgs(host, "retry_job")).toEqual([{ id }]);
  await expect(card.getByText("Processing 3 clips")).toBeVisible();

  await card.getByRole("button", { name: "Cancel download" }).first().click();
  await expect(card).toBeHidden();
  expect(await commandArgs(host, "abandon_job")).toEqual([{ id }]);
});

test("a dismissed failure comes back once the job runs again", async ({ page, host, ytdlp }) => {
  test.slow(); // the job runs twice, the second time slowly
  ytdlp.mode = "fail";
  await page.goto("/");
  const id = await submit(host, 2);
  const card = page.getByRole("region", { name: "Processing queue" });
  await card.getByRole("button", { name: "Dismiss failed job" }).first().click();
  await expect(card).toBeHidden();

  // Retried from elsewhere: the rows return while it runs, and its next
  // failure shows, since the dismissal was forgotten once it ran.
  ytdlp.mode = "slow-fail";
  const again = await host.call("retry_job", { id });
  expect(again.status, again.body).toBe(200);
  await expect(card.getByRole("button", { name: "Cancel download" })).toHaveCount(2);
  // The resolver may be asked more than once before the job gives up.
  await expect(card.getByText("Couldn’t finish this download.")).toHaveCount(1, { timeout: 20_000 });
});

test("two cuts get a header that collapses the rows", async ({ page, host, ytdlp }) => {
  ytdlp.mode = "sleep";
  await page.goto("/");
  await submit(host, 2);
  const card = page.getByRole("region", { name: "Processing queue" });
  await expect(card.getByText("Processing 2 clips")).toBeVisible();
  await expect(card.getByText("0:00–0:05")).toBeVisible();
  await expect(card.getByText("0:10–0:15")).toBeVisible();
  await card.getByRole("button", { name: "Collapse processing queue" }).click();
  await expect(card.getByText("0:00–0:05")).toBeHidden();
  await card.getByRole("button", { name: "Expand processing queue" }).click();
  await expect(card.getByText("0:00–0:05")).toBeVisible();
  await expect(card.getByTitle("Card song").first()).toBeVisible();
});

test("a network failure waits for the network", async ({ page, host, ytdlp }) => {
  ytdlp.mode = "network";
  await page.goto("/");
  await submit(host, 2);
  const card = page.getByRole("region", { name: "Processing queue" });
  await expect(card.getByText("Waiting for network")).toHaveCount(2);
  await expect(card.getByRole("progressbar")).toHaveCount(3);
});

test("a finished job leaves the card", async ({ page, host }) => {
  const clip = path.join(host.info.home, "source.mp4");
  execFileSync("ffmpeg", [
    ...["-v", "error", "-f", "lavfi", "-i", "testsrc=size=160x90:rate=25:duration=20"],
    ...["-pix_fmt", "yuv420p", "-c:v", "libx264", clip],
  ]);
  await host.outputFolderInHome();
  await page.goto("/");
  await submit(host, 2, { kind: "local", path: clip, title: "Local clip" });
  const card = page.getByRole("region", { name: "Processing queue" });
  // Shown at once through the submit answer or the next poll, whichever wins.
  await expect(card.getByTitle("Local clip").first()).toBeVisible();
  await expect(card).toBeHidden({ timeout: 30_000 });
  const [job] = (JSON.parse((await host.call("library_snapshot")).body) as { jobs: { status: string }[] }).jobs;
  expect(job.status).toBe("completed");
});
