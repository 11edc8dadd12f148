import { afterEach, describe, expect, it } from "vitest";

import { assetUrl, encodePath, mediaUrl } from "./file-address";

const media = "http://127.0.0.1:41234/0123abcd";

describe("encodePath", () => {
  it.each([
    ["/home/u/clip.mp4", "/home/u/clip.mp4"],
    ["/home/u/my clip #1?.mp4", "/home/u/my%20clip%20%231%3F.mp4"],
    ["/home/u/100%.mp4", "/home/u/100%25.mp4"],
    ["/home/u/été/クリップ.mp4", "/home/u/%C3%A9t%C3%A9/%E3%82%AF%E3%83%AA%E3%83%83%E3%83%97.mp4"],
    ["/home/u/a+b&c=d.mp4", "/home/u/a%2Bb%26c%3Dd.mp4"],
  ])("%s → %s", (path, encoded) => {
    expect(encodePath(path)).toBe(encoded);
  });
});

describe("file addresses", () => {
  afterEach(() => {
    delete (globalThis as { __MIVRA_FILES__?: unknown }).__MIVRA_FILES__;
  });

  it("uses the bases the shell handed over", () => {
    (globalThis as { __MIVRA_FILES__?: unknown }).__MIVRA_FILES__ = Object.freeze({
      asset: "mivra-asset://localhost",
      media,
    });
    expect(assetUrl("/home/u/a b.png")).toBe("mivra-asset://localhost/home/u/a%20b.png");
    expect(mediaUrl("/home/u/a b.mp4")).toBe(`${media}/home/u/a%20b.mp4`);
  });

  it.each([
    [{}, "mivra-asset://localhost/tmp/x.mp4", "mivra-asset://localhost/tmp/x.mp4"],
    [{ asset: "http://127.0.0.1:9/assets/" }, "http://127.0.0.1:9/assets/tmp/x.mp4", "http://127.0.0.1:9/assets/tmp/x.mp4"],
    [{ asset: "mivra-asset://localhost", media }, "mivra-asset://localhost/tmp/x.mp4", `${media}/tmp/x.mp4`],
  ])("bases %j", (given, asset, mediaAddress) => {
    expect(assetUrl("/tmp/x.mp4", given)).toBe(asset);
    expect(mediaUrl("/tmp/x.mp4", given)).toBe(mediaAddress);
  });

  it("ignores a handed value that is not an object", () => {
    (globalThis as { __MIVRA_FILES__?: unknown }).__MIVRA_FILES__ = "http://evil.example";
    expect(assetUrl("/tmp/x.png")).toBe("mivra-asset://localhost/tmp/x.png");
  });
});
