// The rig itself: the host serves the built page under the window's content
// policy, answers commands from its own page only, and nothing leaves it.
import { expect, test } from "../support/fixtures";
import { routeThumbnails } from "../support/outside";

test("the page loads and the library snapshot answers", async ({ page, host }) => {
  const response = await page.goto("/");
  expect(response?.status()).toBe(200);
  expect(response?.headers()["content-security-policy"]).toContain("frame-src");
  await expect(page.locator("#root > *").first()).toBeVisible();

  const snapshot = await page.evaluate(async () => {
    const answer = await fetch("/__ipc/library_snapshot", { method: "POST", body: "{}" });
    return { status: answer.status, body: await answer.json() };
  });
  expect(snapshot.status).toBe(200);
  expect(snapshot.body).toMatchObject({ jobs: [], folders: [], missing: [] });
  expect(typeof snapshot.body.outputFolder).toBe("string");

  // The interface polls on its own as well.
  await expect.poll(async () => (await host.callsOf("library_snapshot")).length).toBeGreaterThan(1);
});

test.describe("the host refuses before doing any work", () => {
  const refused = [
    { name: "no token", path: "/", request: { withoutToken: true } },
    { name: "foreign host", path: "/", request: { headers: { Host: "rebound.example:80" } } },
    {
      name: "command without token",
      path: "/__ipc/clean_library",
      request: { method: "POST", body: '{"confirmed":true}', withoutToken: true },
    },
    {
      name: "command from a foreign origin",
      path: "/__ipc/clean_library",
      request: {
        method: "POST",
        body: '{"confirmed":true}',
        headers: { Origin: "https://player.example" },
      },
    },
    {
      name: "command from an opaque origin",
      path: "/__ipc/clean_library",
      request: { method: "POST", body: '{"confirmed":true}', headers: { Origin: "null" } },
    },
    { name: "command by GET", path: "/__ipc/clean_library", request: {} },
    {
      name: "control from a foreign origin",
      path: "/__test/notifier",
      request: {
        method: "POST",
        body: '{"authorization":false}',
        headers: { Origin: "https://player.example" },
      },
    },
  ];
  for (const { name, path, request } of refused) {
    test(name, async ({ host }) => {
      const answer = await host.request(path, request);
      expect(answer.status).toBe(403);
      expect(await host.commands()).toEqual([]);
    });
  }
});

test("commands answer their own error texts", async ({ host }) => {
  const unknown = await host.call("no_such_command");
  expect(unknown).toMatchObject({ status: 400, body: "Command no_such_command not found" });
  const snapshot = await host.call("library_snapshot");
  expect(snapshot.status).toBe(200);
  expect(await host.commands()).toMatchObject([
    { name: "no_such_command", status: 400, answer: "Command no_such_command not found" },
    { name: "library_snapshot", status: 200, args: {} },
  ]);
});

test("requests leaving the host are aborted and reported", async ({ page, problems }) => {
  await page.goto("/");
  const reached = await page.evaluate(() =>
    fetch("https://example.com/").then(
      () => true,
      () => false,
    ),
  );
  expect(reached).toBe(false);
  expect(problems.take(/example\.com|ERR_BLOCKED_BY_CLIENT|Failed to fetch/)).not.toEqual([]);
});

test("a frame from a foreign site is blocked by the content policy", async ({ page, problems }) => {
  await page.goto("/");
  await page.evaluate(() => {
    const frame = document.createElement("iframe");
    frame.src = "https://foreign.example/";
    document.body.append(frame);
  });
  await expect.poll(() => problems.list.some((item) => /frame-src/.test(item))).toBe(true);
  problems.take(/frame-src|foreign\.example|ERR_BLOCKED_BY_CLIENT/);
});

test("shell services answer through the permission table and the scripted dialog", async ({
  host,
}) => {
  await host.answerDialogs("/picked/folder", null);
  const call = async (name: string, args: unknown) => {
    const { status, body } = await host.call(name, args);
    return { status, body };
  };
  const options = { directory: true, multiple: false, title: "Choose" };
  expect(await call("dialog.open", { options })).toEqual({
    status: 200,
    body: '"/picked/folder"',
  });
  expect(await call("dialog.open", { options })).toEqual({ status: 200, body: "null" });
  expect((await host.dialogsOpened()).map((opened) => opened.title)).toEqual(["Choose", "Choose"]);
  // Not granted to the page: refused before anything runs.
  expect((await call("window.close", {})).status).toBe(403);
});

test("local files reach the page through the bases the window hands it", async ({
  page,
  host,
  problems,
}) => {
  const fs = await import("node:fs");
  const path = await import("node:path");
  const folder = path.join(host.info.home, "Clips #1");
  fs.mkdirSync(folder);
  fs.writeFileSync(path.join(folder, "a?b.png"), Buffer.from("89504e470d0a1a0a", "hex"));
  await page.goto("/");
  const seen = await page.evaluate(async (file) => {
    const bases = (window as unknown as { __MIVRA_FILES__: { asset: string; media: string } })
      .__MIVRA_FILES__;
    const encoded = file.split("/").map(encodeURIComponent).join("/");
    const status = (address: string, init?: RequestInit) =>
      fetch(address, init).then((answer) => [answer.status, answer.headers.get("content-type")]);
    return {
      frozen: Object.isFrozen(bases),
      image: await status(bases.asset + encoded),
      outside: await status(`${bases.asset}/etc/hostname`),
      missing: await status(`${bases.asset}${encoded}.gone`),
      media: await status(bases.media + encoded, { headers: { Range: "bytes=0-3" } }),
    };
  }, path.join(folder, "a?b.png"));
  expect(seen).toEqual({
    frozen: true,
    image: [200, "image/png"],
    outside: [403, expect.anything()],
    missing: [404, expect.anything()],
    media: [206, "image/png"],
  });
  const refusedFiles = /status of 40[34] .*\/__asset\//;
  await expect.poll(() => problems.list.filter((item) => refusedFiles.test(item))).toHaveLength(2);
  problems.take(refusedFiles);
});

test("desktop commands reach the fake desktop ports", async ({ host }) => {
  const preferences = { background: false, launchAtLogin: true, setupComplete: true };
  expect((await host.call("save_desktop_preferences", preferences)).status).toBe(200);
  expect((await host.call("restart_app")).status).toBe(200);
  expect(await host.desktopSeen()).toMatchObject({ loginEnabled: true, restarts: 1 });

  await host.scriptDesktop({ restartFailure: "Could not restart" });
  expect(await host.call("restart_app")).toMatchObject({ status: 400, body: "Could not restart" });
});

test.describe("with the product API fake", () => {
  test.use({ fakeApi: true });

  test("the back end's outside calls reach it, scripted or not", async ({ host }) => {
    const report = { kind: "TypeError", message: "rig check", stack: "" };
    expect((await host.call("report_exception", report)).status).toBe(200);
    await expect
      .poll(async () => (await host.apiRequests()).some((seen) => seen.body.includes("rig check")))
      .toBe(true);
  });
});

test("thumbnails of the page come from the fixture route", async ({ page }) => {
  const asked = await routeThumbnails(page);
  await page.goto("/");
  const size = await page.evaluate(async () => {
    const image = new Image();
    image.src = "https://i.ytimg.com/vi/dQw4w9WgXcQ/hqdefault.jpg";
    await image.decode();
    return [image.naturalWidth, image.naturalHeight];
  });
  expect(size).toEqual([160, 90]);
  expect(asked).toEqual(["https://i.ytimg.com/vi/dQw4w9WgXcQ/hqdefault.jpg"]);
});
