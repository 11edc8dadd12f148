import { toast } from "sonner";

import type { Client } from "../lib/client";
import { errorText } from "../lib/error-text";

export interface ExceptionReport {
  kind: string;
  message: string;
  stack: string;
}

// Fire and forget: a report that cannot be sent is dropped.
export function sendReport(client: Client, report: ExceptionReport): void {
  void client.call("report_exception", { ...report }).catch(() => undefined);
}

function field(value: unknown, key: "name" | "message" | "stack"): string | null {
  if (value === null || (typeof value !== "object" && typeof value !== "function")) return null;
  const got = (value as Record<string, unknown>)[key];
  return typeof got === "string" && got !== "" ? got : null;
}

export function reportOfError(event: ErrorEvent): ExceptionReport {
  return {
    kind: field(event.error, "name") ?? "JavaScriptError",
    message: event.message,
    stack: field(event.error, "stack") ?? "",
  };
}

export function reportOfRejection(reason: unknown): ExceptionReport {
  return {
    kind: field(reason, "name") ?? "UnhandledPromiseRejection",
    message: field(reason, "message") ?? String(reason),
    stack: field(reason, "stack") ?? "",
  };
}

// A failure a view caught and showed is still reported, as the unhandled
// failure it would otherwise have been.
export function reportCaught(client: Client, failure: unknown): void {
  sendReport(client, reportOfRejection(failure));
}

// A failed command: the user sees it as a toast, and it is reported.
export function showAndReport(client: Client, failure: unknown): void {
  toast.error(errorText(failure));
  reportCaught(client, failure);
}

export const PREVIEW_BLOCKED: ExceptionReport = {
  kind: "PreviewBlockedByPolicy",
  message: "The desktop security policy blocked the video preview.",
  stack: "",
};

// Listens for the window's uncaught failures and blocked preview frames;
// returns the function that stops listening. `show` puts a failure no view
// showed in front of the user.
export function watchFailures(
  target: Window,
  client: Client,
  show: (text: string) => void = () => undefined,
): () => void {
  const onError = (event: ErrorEvent) => {
    const report = reportOfError(event);
    sendReport(client, report);
    // Browser notices without a thrown error (a resize-observer loop) are
    // reported but are nothing the user can act on.
    if (event.error instanceof Error) show(report.message);
  };
  const onRejection = (event: PromiseRejectionEvent) => {
    const report = reportOfRejection(event.reason);
    sendReport(client, report);
    show(report.message);
  };
  const onViolation = (event: SecurityPolicyViolationEvent) => {
    if (event.effectiveDirective === "frame-src") sendReport(client, PREVIEW_BLOCKED);
  };
  target.addEventListener("error", onError);
  target.addEventListener("unhandledrejection", onRejection);
  target.addEventListener("securitypolicyviolation", onViolation);
  return () => {
    target.removeEventListener("error", onError);
    target.removeEventListener("unhandledrejection", onRejection);
    target.removeEventListener("securitypolicyviolation", onViolation);
  };
}
