import { describe, expect, it } from "vitest";

import type { LibraryArtifact } from "./model";
import { quality, qualityMark } from "./quality";

describe("quality", () => {
  it.each<[Partial<LibraryArtifact>, number | null]>([
    [{ width: 1920, height: 1080 }, 1080],
    [{ width: 1080, height: 1920 }, 1080],
    [{ width: 1500, height: 1000 }, 1080],
    [{ width: null, height: 1000 }, 1080],
    [{ height: 900 }, 720],
    [{ height: 1260 }, 1080],
    [{ width: 7680, height: 4320 }, 4320],
    [{ width: 9000, height: 9000 }, 4320],
    [{ width: 100, height: 50 }, 144],
    [{ width: 1920, height: null }, null],
    [{ kind: "audio", width: 1920, height: 1080 }, null],
    [{ kind: "slide", width: 1920, height: 1080 }, null],
  ])("%o → %s", (fields, expected) => {
    expect(quality({ kind: "video", path: "/x.mp4", ...fields })).toBe(expected);
  });

  it.each([
    [4320, "8K"],
    [2160, "4K"],
    [1440, "HD"],
    [720, "HD"],
    [480, null],
  ])("mark of %i is %s", (height, mark) => expect(qualityMark(height)).toBe(mark));
});
