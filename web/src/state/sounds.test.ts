import { describe, expect, it } from "vitest";

import { createSounds } from "./sounds";

// Records every node call so the tone plan can be compared whole.
function fakeContext(state: AudioContextState) {
  const log: unknown[][] = [];
  let resumes = 0;
  const context = {
    state,
    currentTime: 10,
    destination: "out",
    resume: async () => {
      resumes++;
      throw new Error("not allowed");
    },
    createOscillator: () => {
      const node = {
        frequency: { value: 0 },
        connect: () => undefined,
        start: (at: number) => log.push(["start", node.frequency.value, at]),
        stop: (at: number) => log.push(["stop", node.frequency.value, at]),
      };
      return node;
    },
    createGain: () => ({
      gain: {
        setValueAtTime: (v: number, at: number) => log.push(["gain", v, at]),
        exponentialRampToValueAtTime: (v: number, at: number) => log.push(["ramp", v, at]),
      },
      connect: () => undefined,
    }),
  };
  return { context: context as unknown as AudioContext, log, resumes: () => resumes };
}

const round = (log: unknown[][]) =>
  log.map((entry) => entry.map((v) => (typeof v === "number" ? Math.round(v * 1e4) / 1e4 : v)));

describe("sounds", () => {
  it("plays the complete tones 0.08 s apart, each 0.12 s", () => {
    const fake = fakeContext("running");
    const sounds = createSounds(() => fake.context);
    sounds.wake();
    sounds.play("complete");
    expect(round(fake.log)).toEqual([
      ["gain", 0.02, 10],
      ["ramp", 0.0001, 10.12],
      ["start", 660, 10],
      ["stop", 660, 10.12],
      ["gain", 0.02, 10.08],
      ["ramp", 0.0001, 10.2],
      ["start", 880, 10.08],
      ["stop", 880, 10.2],
    ]);
  });

  it.each([
    ["submitted", 540],
    ["drop", 420],
  ] as const)("plays %s at %i Hz", (name, hz) => {
    const fake = fakeContext("running");
    const sounds = createSounds(() => fake.context);
    sounds.wake();
    sounds.play(name);
    expect(fake.log.filter((entry) => entry[0] === "start")).toEqual([["start", hz, 10]]);
  });

  it("skips while the context is not running or was never made", () => {
    const fake = fakeContext("suspended");
    const sounds = createSounds(() => fake.context);
    sounds.play("drop");
    sounds.wake();
    sounds.play("drop");
    expect(fake.log).toEqual([]);
    createSounds(null).play("drop");
  });

  it("makes one context and resumes it on later presses, ignoring refusals", () => {
    const fake = fakeContext("suspended");
    let made = 0;
    const sounds = createSounds(() => {
      made++;
      return fake.context;
    });
    sounds.wake();
    sounds.wake();
    sounds.wake();
    expect(made).toBe(1);
    expect(fake.resumes()).toBe(2);
  });
});
