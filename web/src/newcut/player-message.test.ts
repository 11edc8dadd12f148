import { describe, expect, it } from "vitest";

import { readPlayerMessage, type PlayerChannel } from "./player-message";

const ORIGIN = "https://mivra.example";
const frame = { name: "player frame" } as unknown as MessageEventSource;
const top = { name: "top window" } as unknown as MessageEventSource;
const channel: PlayerChannel = { origin: ORIGIN, frame, videoId: "dQw4w9WgXcQ" };
const base = { type: "mivra:player", videoId: "dQw4w9WgXcQ" };

function read(data: unknown, origin = ORIGIN, source: MessageEventSource | null = frame) {
  return readPlayerMessage({ data, origin, source }, channel);
}

describe("readPlayerMessage: which messages count", () => {
  it.each([
    ["another origin", base, "https://evil.example", frame],
    ["the origin with a trailing slash", base, `${ORIGIN}/`, frame],
    ["the top window", base, ORIGIN, top],
    ["no source", base, ORIGIN, null],
    ["string data", JSON.stringify(base), ORIGIN, frame],
    ["an array", [base], ORIGIN, frame],
    ["null data", null, ORIGIN, frame],
    ["another type", { ...base, type: "player" }, ORIGIN, frame],
    ["another video", { ...base, videoId: "aaaaaaaaaaa" }, ORIGIN, frame],
    ["no video id", { type: "mivra:player", ready: true }, ORIGIN, frame],
  ])("%s is ignored", (_name, data, origin, source) => {
    expect(read(data, origin, source)).toBeNull();
  });

  it("a frame-less channel accepts nothing", () => {
    const update = readPlayerMessage({ data: base, origin: ORIGIN, source: null }, { ...channel, frame: null });
    expect(update).toBeNull();
  });
});

describe("readPlayerMessage: field rules", () => {
  it.each([
    ["all fields", { time: 12.5, duration: 212.3, title: "Song", ready: true, error: 150 }, { time: 12.5, duration: 212.3, title: "Song", ready: true, error: 150 }],
    ["nothing but the header", {}, {}],
    ["time 0 counts", { time: 0 }, { time: 0 }],
    ["time as text", { time: "12" }, {}],
    ["time NaN", { time: Number.NaN }, {}],
    ["time infinite", { time: Number.POSITIVE_INFINITY }, {}],
    ["duration 0", { duration: 0 }, {}],
    ["duration −1", { duration: -1 }, {}],
    ["duration NaN", { duration: Number.NaN }, {}],
    ["ready as text", { ready: "true" }, {}],
    ["ready 1", { ready: 1 }, {}],
    ["ready false", { ready: false }, {}],
    ["error as text", { error: "150" }, {}],
    ["error 0 counts", { error: 0 }, { error: 0 }],
    ["empty title", { title: "" }, {}],
    ["blank title", { title: "   " }, {}],
    ["title trimmed", { title: "  Song " }, { title: "Song" }],
    ["long title cut", { title: "x".repeat(300) }, { title: "x".repeat(200) }],
  ])("%s", (_name, fields, expected) => {
    expect(read({ ...base, ...fields })).toEqual(expected);
  });
});
