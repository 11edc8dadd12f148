import type { z } from "zod";

import { check } from "./records";

// Every back-end command and shell-service operation travels the same way:
// a same-origin POST whose body is the one argument object.
export type Call = (name: string, args?: object) => Promise<unknown>;

export interface Client {
  call: Call;
}

function reason(failure: unknown): string {
  return failure instanceof Error ? failure.message : String(failure);
}

export function httpClient(fetchImpl: typeof fetch = (...a) => fetch(...a)): Client {
  return {
    async call(name, args = {}) {
      let response: Response;
      let body: string;
      try {
        response = await fetchImpl(`/__ipc/${name}`, {
          method: "POST",
          headers: { "Content-Type": "application/json" },
          body: JSON.stringify(args),
        });
        body = await response.text();
      } catch (failure) {
        throw new Error(`Could not reach the command ${name}: ${reason(failure)}`, { cause: failure });
      }
      // The back end's sentence is already fit to show; pass it on as it is.
      if (response.status !== 200) throw new Error(body);
      try {
        return JSON.parse(body) as unknown;
      } catch {
        throw new Error(`The command ${name} gave an unreadable answer`);
      }
    },
  };
}

// A call whose answer is checked against a record schema before anyone sees it.
export async function callChecked<S extends z.ZodType>(
  client: Client,
  name: string,
  args: object,
  schema: S,
): Promise<z.output<S>> {
  return check(schema, await client.call(name, args));
}
