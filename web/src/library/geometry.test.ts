import { describe, expect, it } from "vitest";

import { bandBox, boxesMeet } from "./rubber-band";
import { frameIndex, framePosition, pointerFraction } from "./storyboard";

describe("rubber band", () => {
  it.each([
    [{ x: 10, y: 10 }, { x: 13, y: 13 }, null],
    [{ x: 10, y: 10 }, { x: 14, y: 10 }, { left: 10, top: 10, right: 14, bottom: 10 }],
    [{ x: 10, y: 10 }, { x: 10, y: 6 }, { left: 10, top: 6, right: 10, bottom: 10 }],
    [{ x: 50, y: 40 }, { x: 20, y: 0 }, { left: 20, top: 0, right: 50, bottom: 40 }],
  ])("%o to %o → %o", (start, pointer, box) => expect(bandBox(start, pointer)).toEqual(box));

  const tile = { left: 100, top: 100, right: 200, bottom: 200 };
  it.each([
    [{ left: 0, top: 0, right: 99, bottom: 99 }, false],
    [{ left: 0, top: 0, right: 100, bottom: 100 }, true],
    [{ left: 150, top: 150, right: 160, bottom: 160 }, true],
    [{ left: 0, top: 0, right: 500, bottom: 500 }, true],
    [{ left: 200, top: 0, right: 300, bottom: 99 }, false],
    [{ left: 201, top: 150, right: 300, bottom: 160 }, false],
  ])("band %o meets the tile: %s", (band, meets) => expect(boxesMeet(band, tile)).toBe(meets));
});

describe("storyboard frames", () => {
  it.each([
    [100, 100, 200, 0],
    [50, 100, 200, 0],
    [299.9, 100, 200, 11],
    [300, 100, 200, 11],
    [400, 100, 200, 11],
    [200, 100, 200, 6],
    [116.7, 100, 200, 1],
    [150, 100, 0, 0],
  ])("pointer %d over [%d, +%d] → frame %d", (x, left, width, frame) => {
    expect(frameIndex(pointerFraction(x, left, width))).toBe(frame);
  });

  it.each([
    [0, "0% 0%"],
    [3, "100% 0%"],
    [4, "0% 50%"],
    [6, `${200 / 3}% 50%`],
    [11, "100% 100%"],
  ])("frame %d sits at %s", (index, position) => expect(framePosition(index)).toBe(position));
});
