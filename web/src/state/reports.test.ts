import { describe, expect, it } from "vitest";

import type { Client } from "../lib/client";
import { until } from "../test/until";
import { reportCaught, watchFailures } from "./reports";

function recorder() {
  const sent: unknown[] = [];
  const client: Client = {
    call: async (name, args) => {
      sent.push([name, args]);
      throw new Error("offline");
    },
  };
  return { client, sent };
}

class Named extends Error {
  constructor(name: string, message: string) {
    super(message);
    this.name = name;
    this.stack = "at here";
  }
}

function rejection(reason: unknown) {
  const event = new Event("unhandledrejection") as PromiseRejectionEvent;
  Object.defineProperty(event, "reason", { value: reason });
  return event;
}

function violation(effectiveDirective: string) {
  const event = new Event("securitypolicyviolation") as SecurityPolicyViolationEvent;
  Object.defineProperty(event, "effectiveDirective", { value: effectiveDirective });
  return event;
}

describe("error reports", () => {
  it.each([
    [
      "uncaught error",
      new ErrorEvent("error", { message: "Uncaught boom", error: new Named("TypeError", "boom") }),
      { kind: "TypeError", message: "Uncaught boom", stack: "at here" },
    ],
    [
      "uncaught non-error",
      new ErrorEvent("error", { message: "Script error.", error: null }),
      { kind: "JavaScriptError", message: "Script error.", stack: "" },
    ],
    [
      "rejected error",
      rejection(new Named("RangeError", "too far")),
      { kind: "RangeError", message: "too far", stack: "at here" },
    ],
    [
      "rejected text",
      rejection("plain"),
      { kind: "UnhandledPromiseRejection", message: "plain", stack: "" },
    ],
    [
      "blocked preview frame",
      violation("frame-src"),
      {
        kind: "PreviewBlockedByPolicy",
        message: "The desktop security policy blocked the video preview.",
        stack: "",
      },
    ],
  ])("reports a %s", async (_, event, report) => {
    const { client, sent } = recorder();
    const shown: string[] = [];
    const stop = watchFailures(window, client, (text) => shown.push(text));
    window.dispatchEvent(event);
    stop();
    await until(() => expect(sent).toEqual([["report_exception", report]]));
    // Only a failure of the page's own code is put in front of the user.
    const quiet = report.kind === "PreviewBlockedByPolicy" || report.kind === "JavaScriptError";
    expect(shown).toEqual(quiet ? [] : [report.message]);
  });

  it("reports a caught failure as the rejection it would have been", async () => {
    const { client, sent } = recorder();
    reportCaught(client, new Named("Error", "File not found"));
    reportCaught(client, "plain");
    await until(() =>
      expect(sent).toEqual([
        ["report_exception", { kind: "Error", message: "File not found", stack: "at here" }],
        ["report_exception", { kind: "UnhandledPromiseRejection", message: "plain", stack: "" }],
      ]),
    );
  });

  it("ignores other policy violations and stops when asked", () => {
    const { client, sent } = recorder();
    const stop = watchFailures(window, client);
    window.dispatchEvent(violation("img-src"));
    stop();
    window.dispatchEvent(violation("frame-src"));
    expect(sent).toEqual([]);
  });
});
