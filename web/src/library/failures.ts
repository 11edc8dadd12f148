import { toast } from "sonner";

import type { Client } from "../lib/client";
import { errorText } from "../lib/error-text";
import { reportOfRejection, sendReport } from "../state/reports";

// A failed library command: the user sees it as a toast, and it is reported
// as the unhandled failure it would otherwise be.
export function showAndReport(client: Client, failure: unknown): void {
  toast.error(errorText(failure));
  sendReport(client, reportOfRejection(failure));
}
