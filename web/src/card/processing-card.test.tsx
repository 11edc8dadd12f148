import { act } from "react";
import { createRoot, type Root } from "react-dom/client";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

import type { JobRecord } from "../lib/records";
import { jobRecord } from "../test/record-fixtures";
import { InterfaceProvider, type InterfaceServices } from "../state/context";
import type { InterfaceData, InterfaceState } from "../state/interface-state";
import { ProcessingCard } from "./ProcessingCard";

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

// The interface state as the card reads it: the job list, replaced at will.
function fakeState(jobs: unknown[]) {
  const listeners = new Set<() => void>();
  let data = { library: { outputFolder: "/out", jobs, folders: [], modified: {} } } as unknown as InterfaceData;
  const state = {
    get: () => data,
    subscribe: (listener: () => void) => {
      listeners.add(listener);
      return () => listeners.delete(listener);
    },
  };
  const setJobs = (next: unknown[]) => {
    data = { ...data, library: { ...data.library, jobs: next as JobRecord[] } };
    for (const listener of listeners) listener();
  };
  return { state: state as unknown as InterfaceState, setJobs };
}

const completed = (count: number) => Array.from({ length: count }, (_, n) => jobRecord(n + 1, { status: "completed", stage: "completed" }));
const preparing = (id: number) =>
  jobRecord(id, { status: "processing", stage: "preparing", rangeProgress: { r1: { stage: "preparing", progress: null } } });

let root: Root | null = null;
let host: HTMLElement | null = null;

function show(jobs: unknown[]) {
  const fake = fakeState(jobs);
  const services = { client: { call: async () => null }, sounds: {}, state: fake.state } as unknown as InterfaceServices;
  host = document.createElement("div");
  document.body.append(host);
  root = createRoot(host);
  act(() =>
    root!.render(
      <InterfaceProvider services={services}>
        <ProcessingCard />
      </InterfaceProvider>,
    ),
  );
  return fake;
}

const shownProgress = () => host?.querySelector('[role="progressbar"]')?.getAttribute("aria-valuenow") ?? null;

beforeEach(() => vi.useFakeTimers());
afterEach(() => {
  act(() => root?.unmount());
  host?.remove();
  root = null;
  host = null;
  vi.useRealTimers();
});

describe("the processing card's clock", () => {
  it("runs no timer while every cut is finished, however large the library", () => {
    show(completed(2000));
    expect(vi.getTimerCount()).toBe(0);
  });

  it("runs while a cut is unfinished and stops when it ends", () => {
    const card = show([preparing(1)]);
    expect(vi.getTimerCount()).toBe(1);
    act(() => card.setJobs(completed(1)));
    expect(vi.getTimerCount()).toBe(0);
  });

  it("measures a cut's preparation from when it shows, after a long rest", () => {
    const card = show(completed(3));
    act(() => vi.advanceTimersByTime(60_000));
    act(() => card.setJobs([preparing(9), ...completed(3)]));
    expect(shownProgress()).toBe("0");
    act(() => vi.advanceTimersByTime(4_000));
    expect(shownProgress()).toBe("2");
  });
});
