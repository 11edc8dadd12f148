import { toast } from "sonner";

import type { Client } from "../lib/client";
import { errorText } from "../lib/error-text";
import { reportCaught } from "../state/reports";

// A failed library command: the user sees it as a toast, and it is reported.
export function showAndReport(client: Client, failure: unknown): void {
  toast.error(errorText(failure));
  reportCaught(client, failure);
}
