import { z } from "zod";

import type { Client } from "../lib/client";
import { check } from "../lib/records";
import type { FoundUpdate, UpdateService } from "./update-flow";

// The self-update service's description of an update; the prompt needs only
// its version and handle.
const Found = z.object({ rid: z.number().int(), version: z.string() }).nullable();
const Handle = z.number().int();

export function updateService(client: Client): UpdateService {
  return {
    async updaterEnabled() {
      return (await client.call("updater_enabled")) === true;
    },
    async check(timeoutMs) {
      return check(Found, await client.call("updater.check", { timeout: timeoutMs }));
    },
    async download(update: FoundUpdate) {
      return check(Handle, await client.call("updater.download", { rid: update.rid }));
    },
    async ensureIdle() {
      await client.call("ensure_update_idle");
    },
    async install(update: FoundUpdate, packageRid: number) {
      await client.call("updater.install", { rid: update.rid, bytesRid: packageRid });
    },
    async restart() {
      await client.call("restart_app");
    },
    async close(rid: number) {
      await client.call("resources.close", { rid });
    },
  };
}
