import { describe, expect, it } from "vitest";

import { deferred } from "../test/deferred";
import { until } from "../test/until";
import { type FoundUpdate, type UpdateService, UpdateFlow, primaryLabel } from "./update-flow";

type Step = "updaterEnabled" | "check" | "download" | "ensureIdle" | "install" | "restart" | "close";

// A self-update service that writes down every call and answers from a script:
// each step takes its next scripted answer (a value, an error to throw, or a
// promise the test settles), else a default.
class ScriptedService implements UpdateService {
  calls: string[] = [];
  private readonly script = new Map<Step, unknown[]>();
  private nextRid = 1;
  enabled = true;
  version = "1.2.0";

  answer(step: Step, ...answers: unknown[]): this {
    this.script.set(step, [...(this.script.get(step) ?? []), ...answers]);
    return this;
  }

  private async take<T>(step: Step, fallback: () => T): Promise<T> {
    const queue = this.script.get(step);
    const answer = queue && queue.length > 0 ? queue.shift() : fallback();
    const value = await answer;
    if (value instanceof Error) throw value;
    return value as T;
  }

  updaterEnabled() {
    this.calls.push("updater_enabled");
    return this.take("updaterEnabled", () => this.enabled);
  }
  check(timeoutMs: number) {
    this.calls.push(`check ${timeoutMs}`);
    return this.take<FoundUpdate | null>("check", () => ({ version: this.version, rid: this.nextRid++ })).then(
      (found) => {
        if (found) this.calls[this.calls.length - 1] += ` → ${found.rid}`;
        return found;
      },
    );
  }
  download(update: FoundUpdate) {
    this.calls.push(`download ${update.rid}`);
    return this.take("download", () => this.nextRid++).then((rid) => {
      this.calls[this.calls.length - 1] += ` → ${rid}`;
      return rid;
    });
  }
  ensureIdle() {
    this.calls.push("ensure_update_idle");
    return this.take<void>("ensureIdle", () => undefined);
  }
  install(update: FoundUpdate, packageRid: number) {
    this.calls.push(`install ${update.rid} ${packageRid}`);
    return this.take<void>("install", () => undefined);
  }
  restart() {
    this.calls.push("restart_app");
    return this.take<void>("restart", () => undefined);
  }
  close(rid: number) {
    this.calls.push(`close ${rid}`);
    return this.take<void>("close", () => undefined);
  }
}


async function started(service: ScriptedService) {
  const log: string[] = [];
  const flow = new UpdateFlow(service, (line, failure) => log.push(`${line} ${String(failure)}`));
  await flow.start();
  service.calls = [];
  return { flow, log };
}

describe("check at start", () => {
  it("asks whether updates are configured, then checks once with 10 s, and opens the prompt", async () => {
    const service = new ScriptedService();
    const flow = new UpdateFlow(service);
    await flow.start();
    await flow.start();
    expect(service.calls).toEqual(["updater_enabled", "check 10000 → 1"]);
    expect(flow.state).toMatchObject({ known: { version: "1.2.0", rid: 1 }, promptOpen: true, error: null });
  });

  it("makes no check when updates are not configured", async () => {
    const service = new ScriptedService();
    service.enabled = false;
    const flow = new UpdateFlow(service);
    await flow.start();
    expect(service.calls).toEqual(["updater_enabled"]);
    expect(flow.state).toMatchObject({ known: null, promptOpen: false });
  });

  it("keeps the prompt closed when there is no update", async () => {
    const service = new ScriptedService().answer("check", null);
    const flow = new UpdateFlow(service);
    await flow.start();
    expect(flow.state).toMatchObject({ known: null, promptOpen: false });
  });

  it.each([
    ["updater_enabled", "updaterEnabled" as Step],
    ["the check (a time-out too)", "check" as Step],
  ])("shows nothing and writes a console line when %s fails", async (_name, step) => {
    const service = new ScriptedService().answer(step, new Error("timed out"));
    const log: string[] = [];
    const flow = new UpdateFlow(service, (line, failure) => log.push(`${line} ${String(failure)}`));
    await flow.start();
    expect(log).toEqual(["Update check failed: Error: timed out"]);
    expect(flow.state).toMatchObject({ known: null, promptOpen: false, error: null });
  });

  it("releases an update found after the main frame went away, and shows nothing", async () => {
    const answer = deferred<FoundUpdate | null>();
    const service = new ScriptedService().answer("check", answer.promise);
    const flow = new UpdateFlow(service);
    const seen: unknown[] = [];
    flow.subscribe(() => seen.push(flow.state));
    const starting = flow.start();
    await until(() => expect(service.calls).toContain("check 10000"));
    await flow.dispose();
    answer.resolve({ version: "1.2.0", rid: 7 });
    await starting;
    expect(service.calls).toEqual(["updater_enabled", "check 10000 → 7", "close 7"]);
    expect(seen).toEqual([]);
  });
});

describe("install", () => {
  it("runs the steps in order and stays installing until the restart takes over", async () => {
    const service = new ScriptedService();
    const { flow } = await started(service);
    await flow.install();
    expect(service.calls).toEqual([
      "check 10000 → 2",
      "close 1",
      "download 2 → 3",
      "ensure_update_idle",
      "install 2 3",
      "restart_app",
    ]);
    expect(flow.state).toMatchObject({ installing: true, error: null, known: { rid: 2 }, packageRid: 3 });
    expect(primaryLabel(flow.state)).toBe("Installing…");
  });

  it.each([
    ["the second check", "check" as Step, ["check 10000"], 1],
    ["the download", "download" as Step, ["check 10000 → 2", "close 1", "download 2"], 2],
    ["ensure_update_idle", "ensureIdle" as Step, ["check 10000 → 2", "close 1", "download 2 → 3", "ensure_update_idle"], 2],
    ["the installation", "install" as Step, ["check 10000 → 2", "close 1", "download 2 → 3", "ensure_update_idle", "install 2 3"], 2],
    ["restart_app", "restart" as Step, ["check 10000 → 2", "close 1", "download 2 → 3", "ensure_update_idle", "install 2 3", "restart_app"], 2],
  ])("a failure of %s shows its text and Retry update, the update kept", async (_name, step, calls, knownRid) => {
    const service = new ScriptedService();
    const { flow } = await started(service);
    service.answer(step, new Error("Finish or cancel your active cuts before updating Mivra."));
    await flow.install();
    expect(service.calls).toEqual(calls);
    expect(flow.state).toMatchObject({
      installing: false,
      promptOpen: true,
      error: "Finish or cancel your active cuts before updating Mivra.",
      known: { version: "1.2.0", rid: knownRid },
    });
    expect(primaryLabel(flow.state)).toBe("Retry update");
  });

  it("retries from a new check, releasing the package and update of the failed try", async () => {
    const service = new ScriptedService().answer("install", new Error("Signature does not match"));
    const { flow } = await started(service);
    await flow.install();
    service.calls = [];
    await flow.install();
    expect(service.calls).toEqual([
      "check 10000 → 4",
      "close 3",
      "close 2",
      "download 4 → 5",
      "ensure_update_idle",
      "install 4 5",
      "restart_app",
    ]);
    expect(flow.state).toMatchObject({ installing: true, error: null });
  });

  it("forgets the update without an error when the second check finds nothing", async () => {
    const service = new ScriptedService().answer("check", { version: "1.2.0", rid: 1 }, null);
    const flow = new UpdateFlow(service);
    await flow.start();
    await flow.install();
    expect(service.calls.slice(2)).toEqual(["check 10000", "close 1"]);
    expect(flow.state).toEqual({ known: null, packageRid: null, promptOpen: false, installing: false, error: null });
  });

  it.each([
    ["while a job is active", true],
    ["while already installing", false],
  ])("does nothing %s", async (_name, busy) => {
    const service = new ScriptedService();
    const { flow } = await started(service);
    if (busy) {
      flow.setBusy(true);
      await flow.install();
    } else {
      const hold = deferred<FoundUpdate | null>();
      service.answer("check", hold.promise);
      const first = flow.install();
      await flow.install();
      hold.resolve(null);
      await first;
    }
    expect(service.calls).toEqual(busy ? [] : ["check 10000", "close 1"]);
  });

  it("goes on when releasing a handle fails, with a console line", async () => {
    const service = new ScriptedService().answer("close", new Error("unknown resource"));
    const { flow, log } = await started(service);
    await flow.install();
    expect(log).toEqual(["Update cleanup failed: Error: unknown resource"]);
    expect(service.calls.at(-1)).toBe("restart_app");
  });
});

describe("prompt", () => {
  it("Later closes the prompt and keeps the update; show brings it back", async () => {
    const { flow } = await started(new ScriptedService());
    flow.dismiss();
    expect(flow.state).toMatchObject({ promptOpen: false, known: { version: "1.2.0" } });
    flow.show();
    expect(flow.state.promptOpen).toBe(true);
  });

  it("cannot be dismissed while installing", async () => {
    const service = new ScriptedService();
    const { flow } = await started(service);
    await flow.install();
    flow.dismiss();
    expect(flow.state).toMatchObject({ promptOpen: true, installing: true });
  });
});

describe("leaving the main frame", () => {
  it("releases the downloaded package, then the update", async () => {
    const service = new ScriptedService().answer("ensureIdle", new Error("busy"));
    const { flow } = await started(service);
    await flow.install();
    service.calls = [];
    await flow.dispose();
    await flow.dispose();
    expect(service.calls).toEqual(["close 3", "close 2"]);
  });

  it("releases nothing when no update is known", async () => {
    const service = new ScriptedService().answer("check", null);
    const { flow } = await started(service);
    await flow.dispose();
    expect(service.calls).toEqual([]);
  });
});
