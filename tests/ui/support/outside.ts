// Stand-ins for the outside sites the page itself reaches (the back end's
// ones are the host's --fake-api): YouTube's thumbnail images.
import { execFileSync } from "node:child_process";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";

import type { Page } from "@playwright/test";

let jpeg: Buffer | undefined;

// A real 160 × 90 JPEG, made once per test process with ffmpeg.
export function fixtureJpeg(): Buffer {
  if (!jpeg) {
    const folder = fs.mkdtempSync(path.join(os.tmpdir(), "mivra-jpeg-"));
    const file = path.join(folder, "thumbnail.jpg");
    execFileSync("ffmpeg", [
      "-v", "error", "-f", "lavfi", "-i", "testsrc2=size=160x90", "-frames:v", "1", file,
    ]);
    jpeg = fs.readFileSync(file);
    fs.rmSync(folder, { recursive: true, force: true });
  }
  return jpeg;
}

// Answers the page's YouTube thumbnail requests with the fixture JPEG (or
// `status` without a body) and returns the addresses asked for, as they come.
export async function routeThumbnails(
  page: Page,
  options: { origin?: string; status?: number } = {},
): Promise<string[]> {
  const asked: string[] = [];
  await page.route(`${options.origin ?? "https://i.ytimg.com"}/vi/**`, (route) => {
    asked.push(route.request().url());
    const status = options.status ?? 200;
    return status === 200
      ? route.fulfill({ status, contentType: "image/jpeg", body: fixtureJpeg() })
      : route.fulfill({ status });
  });
  return asked;
}
