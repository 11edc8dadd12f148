import type { Client } from "../lib/client";
import { markText } from "../lib/cut-time";
import { errorText } from "../lib/error-text";
import type { CaptureBatch, ClipRange, ProcessingPreset } from "../lib/records";
import { cutState, endsAfterVideo, MAX_CUTS } from "./cut";
import { captureBatch, lookUpTitle } from "./send-cuts";
import type { CutFields } from "./use-cut-fields";
import type { Preview } from "./use-preview";

const END_AFTER_VIDEO = "End must be within the video.";

// What the New cut dialog's buttons do: mark, add, send, answer the
// reverse prompt and remove a listed cut.
export function useCutActions({
  fields,
  preview,
  client,
  url,
  hasVideo,
  preset,
  submit,
  close,
}: {
  fields: CutFields;
  preview: Preview;
  client: Client;
  // The trimmed link, and whether it names a video.
  url: string;
  hasVideo: boolean;
  preset: ProcessingPreset;
  submit: (batch: CaptureBatch) => Promise<unknown>;
  close: () => void;
}) {
  const { startText, endText, cuts, busy, reverse } = fields;

  const newCut = (startMs: number, endMs: number): ClipRange => ({
    id: crypto.randomUUID(),
    startMs,
    endMs,
    mediaKind: fields.mediaKind,
  });

  const add = (start: string, end: string) => {
    const cut = cutState(start, end);
    if (cut.kind === "reversed") return fields.setReverse("add");
    if (cut.kind !== "complete" || cuts.length >= MAX_CUTS) return;
    if (endsAfterVideo(cut.endMs, preview.duration)) return fields.setError(END_AFTER_VIDEO);
    fields.setCuts([...cuts, newCut(cut.startMs, cut.endMs)]);
    fields.setStartText("");
    fields.setEndText("");
    fields.setError(null);
  };

  const send = async (start: string, end: string) => {
    if (busy) return;
    const cut = cutState(start, end);
    if (cut.kind === "reversed") return fields.setReverse("send");
    if (cut.kind === "incomplete") return;
    const ranges = cut.kind === "complete" ? [...cuts, newCut(cut.startMs, cut.endMs)] : cuts;
    if (ranges.some((range) => endsAfterVideo(range.endMs, preview.duration))) return fields.setError(END_AFTER_VIDEO);
    const stillHere = fields.sameOpening();

    let title = preview.title;
    if (hasVideo && title === null) {
      fields.setBusy(true);
      const found = await lookUpTitle(client, url);
      fields.setBusy(false);
      if ("failure" in found) return stillHere() && fields.setError(found.failure);
      title = found.title;
    }

    const checked = captureBatch(url, title, preset, ranges);
    if ("failure" in checked) return stillHere() && fields.setError(checked.failure);
    fields.setBusy(true);
    fields.setError(null);
    try {
      await submit(checked.batch);
      if (stillHere()) close();
    } catch (failure) {
      if (stillHere()) fields.setError(errorText(failure));
    } finally {
      fields.setBusy(false);
    }
  };

  // A reversed start and end are swapped when the user agrees, and the
  // action that found them goes on.
  const answerReverse = (swap: boolean) => {
    const action = reverse;
    fields.setReverse(null);
    if (!swap || action === null) return;
    fields.setStartText(endText);
    fields.setEndText(startText);
    if (action === "add") add(endText, startText);
    else void send(endText, startText);
  };

  const mark = (which: "start" | "end") => {
    const text = markText(preview.lastTime());
    if (which === "start") fields.setStartText(text);
    else fields.setEndText(text);
  };

  return {
    add: () => add(startText, endText),
    send: () => void send(startText, endText),
    answerReverse,
    mark,
    removeCut: (id: string) => fields.setCuts(cuts.filter((other) => other.id !== id)),
  };
}
