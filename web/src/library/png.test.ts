import { describe, expect, it } from "vitest";

import { withoutPhys } from "./png";

const SIGNATURE = [0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a];

function chunk(type: string, data: number[]): number[] {
  const length = [data.length >>> 24, (data.length >>> 16) & 255, (data.length >>> 8) & 255, data.length & 255];
  return [...length, ...[...type].map((c) => c.charCodeAt(0)), ...data, 1, 2, 3, 4];
}

const IHDR = chunk("IHDR", [0, 0, 0, 1, 0, 0, 0, 1, 8, 6, 0, 0, 0]);
const PHYS = chunk("pHYs", [0, 0, 11, 19, 0, 0, 11, 19, 1]);
const IDAT = chunk("IDAT", [120, 156, 99, 0, 1]);
const IEND = chunk("IEND", []);
const png = (...parts: number[][]) => new Uint8Array([...SIGNATURE, ...parts.flat()]);

describe("pHYs filter", () => {
  it.each([
    ["none", png(IHDR, IDAT, IEND)],
    ["one", png(IHDR, PHYS, IDAT, IEND)],
    ["two", png(IHDR, PHYS, IDAT, PHYS, IEND)],
  ])("%s pHYs chunk(s) removed, the rest kept in order", (_, input) => {
    expect([...withoutPhys(input)]).toEqual([...png(IHDR, IDAT, IEND)]);
  });

  it("keeps a chunk whose type only resembles pHYs", () => {
    const phys = chunk("PHYs", [1]);
    expect([...withoutPhys(png(IHDR, phys, IEND))]).toEqual([...png(IHDR, phys, IEND)]);
  });

  it.each([
    ["no signature", new Uint8Array([1, 2, 3])],
    ["a chunk cut short", png(IHDR, PHYS).subarray(0, 8 + IHDR.length + 10)],
    ["a length past the end", png(IHDR, [0, 0, 1, 0, 73, 68, 65, 84, 0])],
  ])("refuses %s", (_, input) => expect(() => withoutPhys(input)).toThrow());
});
