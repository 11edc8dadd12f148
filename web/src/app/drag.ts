import type { PointerEvent } from "react";

import type { Client } from "../lib/client";
import { startDragging } from "../lib/shell";

// Pressing the primary button on a drag strip moves the window; presses on
// controls inside it stay theirs.
export function dragHandler(client: Client) {
  return (event: PointerEvent<HTMLElement>) => {
    if (event.button !== 0) return;
    if ((event.target as Element).closest("button, a, input, [role=button]")) return;
    void startDragging(client).catch(() => undefined);
  };
}
