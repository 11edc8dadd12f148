import { describe, expect, it, vi } from "vitest";
import { z } from "zod";

import { callChecked, httpClient } from "./client";

function answering(status: number, body: string) {
  return vi.fn(async () => new Response(body, { status }));
}

describe("command client", () => {
  it("posts the argument object to the command's path", async () => {
    const fetch = answering(200, "null");
    await httpClient(fetch).call("set_cookie_browser", { browser: "brave" });
    await httpClient(fetch).call("library_snapshot");
    expect(fetch.mock.calls).toEqual([
      ["/__ipc/set_cookie_browser", expect.objectContaining({ method: "POST", body: '{"browser":"brave"}' })],
      ["/__ipc/library_snapshot", expect.objectContaining({ method: "POST", body: "{}" })],
    ]);
  });

  it.each([
    [200, '{"a":1}', { a: 1 }],
    [200, "null", null],
    [200, "[]", []],
  ])("answers status %i body %s as its JSON", async (status, body, expected) => {
    await expect(httpClient(answering(status, body)).call("x")).resolves.toEqual(expected);
  });

  it.each([
    [400, "Command nope not found"],
    [500, "The output folder is missing."],
    [403, ""],
  ])("fails status %i with the body unchanged", async (status, body) => {
    await expect(httpClient(answering(status, body)).call("nope")).rejects.toThrow(
      new Error(body),
    );
  });

  it("names the command when the answer is unreadable or the call fails", async () => {
    await expect(httpClient(answering(200, "{oops")).call("read_logs")).rejects.toThrow(/read_logs/);
    const broken = vi.fn(async () => {
      throw new TypeError("Failed to fetch");
    });
    await expect(httpClient(broken).call("read_logs")).rejects.toThrow(/read_logs.*Failed to fetch/);
  });

  it("checks a typed answer", async () => {
    const client = httpClient(answering(200, '"yes"'));
    await expect(callChecked(client, "extension_connected", {}, z.boolean())).rejects.toThrow(
      /invalid_type/,
    );
  });
});
