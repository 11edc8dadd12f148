import { describe, expect, it } from "vitest";

import { deferred } from "../test/deferred";
import { nextTurn, until } from "../test/until";
import type { SupportMessage, SupportThread } from "./support-records";
import { REFRESH_MS, type SupportApi, SupportState, fileName } from "./support-state";


const message = (id: string, sender = "user", text = id): SupportMessage => ({
  id,
  sender,
  text,
  screenshotUrl: null,
  createdAt: "2025-03-24T15:07:00Z",
});

const thread = (...ids: string[]): SupportThread => ({
  avatarUrl: "https://api.example/ravo.png",
  messages: ids.map((id) => message(id, "support")),
});

// A support API whose every call waits until the test answers it.
class HeldApi implements SupportApi {
  loads: ReturnType<typeof deferred<SupportThread>>[] = [];
  sends: { text: string; screenshot: string | null; answer: ReturnType<typeof deferred<SupportMessage>> }[] = [];
  dialogs: ReturnType<typeof deferred<string | null>>[] = [];

  messages() {
    const answer = deferred<SupportThread>();
    this.loads.push(answer);
    return answer.promise;
  }
  send(text: string, screenshot: string | null) {
    const answer = deferred<SupportMessage>();
    this.sends.push({ text, screenshot, answer });
    return answer.promise;
  }
  chooseScreenshot() {
    const answer = deferred<string | null>();
    this.dialogs.push(answer);
    return answer.promise;
  }
}


function openView() {
  const api = new HeldApi();
  let tick: (() => void) | null = null;
  let period = 0;
  let stopped = false;
  const state = new SupportState(api, (run, ms) => {
    tick = run;
    period = ms;
    return () => {
      stopped = true;
    };
  });
  state.open();
  return {
    api,
    state,
    refresh: () => tick?.(),
    period: () => period,
    stopped: () => stopped,
  };
}

async function loadedView(...ids: string[]) {
  const view = openView();
  view.api.loads[0].resolve(thread(...ids));
  await until(() => expect(view.state.getState().loaded).toBe(true));
  return view;
}

describe("loading", () => {
  it("shows the spinner until the first answer, then the thread", async () => {
    const { api, state, period } = openView();
    expect(state.getState().loaded).toBe(false);
    expect(api.loads).toHaveLength(1);
    expect(period()).toBe(REFRESH_MS);
    api.loads[0].resolve(thread("a"));
    await until(() => expect(state.getState()).toMatchObject({ loaded: true, error: null, thread: thread("a") }));
  });

  it("stays usable after a failed first load, with the failure's text", async () => {
    const { api, state } = openView();
    api.loads[0].reject(new Error("Could not reach support"));
    await until(() => expect(state.getState()).toMatchObject({ loaded: true, error: "Could not reach support" }));
  });

  it("replaces the thread on a refresh and keeps an earlier error", async () => {
    const { api, state, refresh } = openView();
    api.loads[0].reject(new Error("Could not load support"));
    await until(() => expect(state.getState().error).toBe("Could not load support"));
    refresh();
    api.loads[1].resolve(thread("a", "b"));
    await until(() => expect(state.getState()).toMatchObject({ thread: thread("a", "b"), error: "Could not load support" }));
  });

  it("drops answers that arrive after the view was left, and stops the timer", async () => {
    const { api, state, refresh, stopped } = openView();
    refresh();
    state.close();
    expect(stopped()).toBe(true);
    api.loads[0].resolve(thread("a"));
    api.loads[1].reject(new Error("late"));
    // Nothing may change: let the late answers arrive, then look.
    await nextTurn();
    expect(state.getState()).toMatchObject({ loaded: false, error: null, thread: { messages: [] } });
  });
});

describe("sending", () => {
  it("sends the text as typed with the screenshot, appends the answer and clears the composer", async () => {
    const { api, state } = await loadedView("a");
    state.edit("  hello\nthere  ");
    const picking = state.chooseScreenshot();
    api.dialogs[0].resolve("/home/u/shot.png");
    await picking;
    const sending = state.send();
    expect(state.getState()).toMatchObject({ sending: true });
    expect(state.canSend()).toBe(false);
    expect(api.sends.map(({ text, screenshot }) => [text, screenshot])).toEqual([
      ["  hello\nthere  ", "/home/u/shot.png"],
    ]);
    api.sends[0].answer.resolve(message("m1"));
    expect(await sending).toBe(true);
    expect(state.getState()).toMatchObject({ text: "", screenshot: null, sending: false });
    expect(state.getState().thread.messages.map((m) => m.id)).toEqual(["a", "m1"]);
  });

  it.each([
    ["empty", ""],
    ["spaces and line breaks only", "  \n\t "],
  ])("sends nothing when the text is %s", async (_name, text) => {
    const { api, state } = await loadedView();
    state.edit(text);
    expect(await state.send()).toBe(false);
    expect(api.sends).toHaveLength(0);
  });

  it("allows one send at a time", async () => {
    const { api, state } = await loadedView();
    state.edit("hi");
    void state.send();
    expect(await state.send()).toBe(false);
    expect(api.sends).toHaveLength(1);
  });

  it("keeps the text and screenshot after a failure and clears the error on the next try", async () => {
    const { api, state } = await loadedView();
    state.edit("hi");
    const picking = state.chooseScreenshot();
    api.dialogs[0].resolve("/tmp/big.png");
    await picking;
    const first = state.send();
    api.sends[0].answer.reject(new Error("Screenshot must be 2 MB or smaller"));
    expect(await first).toBe(false);
    expect(state.getState()).toMatchObject({
      text: "hi",
      screenshot: "/tmp/big.png",
      sending: false,
      error: "Screenshot must be 2 MB or smaller",
    });
    void state.send();
    expect(state.getState().error).toBeNull();
  });

  it("drops a send's answer after the view was left", async () => {
    const { api, state } = await loadedView();
    state.edit("hi");
    const sending = state.send();
    state.close();
    api.sends[0].answer.resolve(message("m1"));
    expect(await sending).toBe(false);
    expect(state.getState().thread.messages).toEqual([]);
  });
});

describe("a refresh overlapping a send", () => {
  it("does not take away a message stored after the refresh was asked", async () => {
    const { api, state, refresh } = await loadedView("a");
    refresh(); // asked before the send is stored
    state.edit("hi");
    const sending = state.send();
    api.sends[0].answer.resolve(message("m1"));
    await sending;
    api.loads[1].resolve(thread("a"));
    await until(() => expect(state.getState().thread.messages.map((m) => m.id)).toEqual(["a", "m1"]));
  });

  it("takes a refresh asked after the send was stored, which replaces the local message", async () => {
    const { api, state, refresh } = await loadedView("a");
    state.edit("hi");
    const sending = state.send();
    api.sends[0].answer.resolve(message("m1"));
    await sending;
    refresh();
    api.loads[1].resolve(thread("a", "m1-server", "reply"));
    await until(() => expect(state.getState().thread.messages.map((m) => m.id)).toEqual(["a", "m1-server", "reply"]));
  });

  it("takes a refresh that lands while the send is still running", async () => {
    const { api, state, refresh } = await loadedView("a");
    state.edit("hi");
    const sending = state.send();
    refresh();
    api.loads[1].resolve(thread("a", "reply"));
    await until(() => expect(state.getState().thread.messages.map((m) => m.id)).toContain("reply"));
    api.sends[0].answer.resolve(message("m1"));
    await sending;
    expect(state.getState().thread.messages.map((m) => m.id)).toEqual(["a", "reply", "m1"]);
  });

  it("still counts a refresh when the send in between failed", async () => {
    const { api, state, refresh } = await loadedView("a");
    refresh();
    state.edit("hi");
    const sending = state.send();
    api.sends[0].answer.reject(new Error("Could not reach support"));
    await sending;
    api.loads[1].resolve(thread("a", "reply"));
    await until(() => expect(state.getState().thread.messages.map((m) => m.id)).toEqual(["a", "reply"]));
  });
});

describe("screenshot", () => {
  it("replaces the choice, and cancelling leaves none", async () => {
    const { api, state } = await loadedView();
    const first = state.chooseScreenshot();
    api.dialogs[0].resolve("/a.png");
    await first;
    const second = state.chooseScreenshot();
    api.dialogs[1].resolve(null);
    await second;
    expect(state.getState().screenshot).toBeNull();
  });

  it("shows a failing dialog's text", async () => {
    const { api, state } = await loadedView();
    const picking = state.chooseScreenshot();
    api.dialogs[0].reject(new Error("The dialog is not available"));
    await picking;
    expect(state.getState().error).toBe("The dialog is not available");
  });

  it.each([
    ["/home/u/Pictures/shot.png", "shot.png"],
    ["C:\\Users\\u\\shot.jpg", "shot.jpg"],
    ["mixed/dir\\name.webp", "name.webp"],
    ["plain.png", "plain.png"],
  ])("shows %s as %s", (path, expected) => {
    expect(fileName(path)).toBe(expected);
  });
});

describe("the message box", () => {
  it("stops at 1,000 characters and tells where the caret goes", async () => {
    const { state } = await loadedView();
    state.edit("x".repeat(999));
    expect(state.edit(`${"x".repeat(999)}ab`)).toBe(1000);
    expect(state.getState().text).toBe(`${"x".repeat(999)}a`);
  });
});
