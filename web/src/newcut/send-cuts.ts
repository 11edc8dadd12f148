import type { Client } from "../lib/client";
import { errorText } from "../lib/error-text";
import { CaptureBatch, type ClipRange, type ProcessingPreset } from "../lib/records";
import { sendReport } from "../state/reports";
import { cutTitle } from "./cut";

const NO_RULE_MESSAGE = "Choose a valid start and end.";
const FAILURE_TEXT_LIMIT = 500;

// The first failed rule's own message; rules without one get the dialog's.
function checkMessage(issues: readonly { code: string; message: string }[]): string {
  const first = issues[0];
  return first?.code === "custom" ? first.message : NO_RULE_MESSAGE;
}

function firstCodePoints(text: string, count: number): string {
  return Array.from(text).slice(0, count).join("");
}

// The video's title from the back end, when the preview gave none. A failure
// is reported and answered as the text to show.
export async function lookUpTitle(client: Client, url: string): Promise<{ title: string | null } | { failure: string }> {
  try {
    const answer = await client.call("source_preview", { source: { kind: "youtube", url, title: null } });
    return { title: cutTitle((answer as { title?: unknown } | null)?.title as string | undefined) };
  } catch (failure) {
    const text = firstCodePoints(errorText(failure), FAILURE_TEXT_LIMIT);
    sendReport(client, { kind: "YouTubeMetadataError", message: text, stack: "" });
    return { failure: text };
  }
}

// The request for the cuts, checked; or the message of the first rule it breaks.
export function captureBatch(
  url: string,
  title: string | null,
  preset: ProcessingPreset,
  ranges: ClipRange[],
): { batch: CaptureBatch } | { failure: string } {
  const checked = CaptureBatch.safeParse({
    requestId: crypto.randomUUID(),
    source: { kind: "youtube", url, title },
    outputMode: "separate",
    preset,
    ranges,
  });
  return checked.success ? { batch: checked.data } : { failure: checkMessage(checked.error.issues) };
}
