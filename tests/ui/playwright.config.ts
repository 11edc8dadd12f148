// Browser tests of the built interface against the test host, in Debian's
// chromium (no browser download, no network). Run from web/:
//   NODE_PATH=$PWD/node_modules npx playwright test -c ../tests/ui/playwright.config.ts
import { defineConfig } from "@playwright/test";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";

const report = process.env.MIVRA_UI_REPORT;
// One folder per run (workers inherit it), so runs side by side never clear
// each other's results.
process.env.MIVRA_UI_OUTPUT ??= fs.mkdtempSync(path.join(os.tmpdir(), "mivra-ui-results-"));

export default defineConfig({
  testDir: path.join(__dirname, "browser"),
  testMatch: "**/*.test.ts",
  outputDir: process.env.MIVRA_UI_OUTPUT,
  // Generous: these are waits for the page to settle, and a shared machine is slow.
  timeout: 60_000,
  expect: { timeout: 10_000 },
  retries: 0,
  workers: Number(process.env.MIVRA_UI_WORKERS ?? 2),
  forbidOnly: true,
  reporter: report ? [["list"], ["json", { outputFile: report }]] : [["list"]],
  use: {
    browserName: "chromium",
    headless: true,
    launchOptions: {
      executablePath: process.env.MIVRA_CHROMIUM ?? "/usr/bin/chromium",
      args: [
        "--no-sandbox",
        "--disable-gpu",
        "--disable-quic",
        "--no-first-run",
        "--disable-background-networking",
        "--disable-component-update",
        "--disable-sync",
      ],
    },
    trace: "off",
    screenshot: "off",
    video: "off",
  },
});
