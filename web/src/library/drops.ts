import type { Client } from "../lib/client";

export interface DropEvent {
  type: "enter" | "over" | "drop" | "leave";
  position: { x: number; y: number };
  paths?: string[];
}

const EVENT = "drag-drop";

// Follows the window's file-drop events until the returned function is
// called. Each held call answers the events that came meanwhile, or null once
// the listener is gone.
export function listenForDrops(
  client: Client,
  onEvent: (event: DropEvent) => void,
  onUnavailable: (failure: unknown) => void,
): () => void {
  let stopped = false;
  let listener: unknown = null;
  void (async () => {
    try {
      listener = await client.call("event.listen", { event: EVENT });
    } catch (failure) {
      if (!stopped) onUnavailable(failure);
      return;
    }
    if (stopped) return void client.call("event.unlisten", { event: EVENT, listener }).catch(() => undefined);
    while (!stopped) {
      let events: unknown;
      try {
        events = await client.call("event.listen", { event: EVENT, listener });
      } catch (failure) {
        if (!stopped) onUnavailable(failure);
        return;
      }
      if (!Array.isArray(events)) return;
      for (const event of events as DropEvent[]) if (!stopped) onEvent(event);
    }
  })();
  return () => {
    stopped = true;
    if (listener !== null) void client.call("event.unlisten", { event: EVENT, listener }).catch(() => undefined);
  };
}
