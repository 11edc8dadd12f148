import { useCallback, useEffect, useRef, useState } from "react";

import { useFrame } from "../app/frame";
import { FOCUS_RING } from "../components/Button";
import { DialogFrame } from "../components/Dialog";
import { cx } from "../lib/cx";
import type { Source } from "../lib/records";
import { useInterfaceData, useServices } from "../state/context";
import { CutControls } from "./CutControls";
import { CutList } from "./CutList";
import { cutState } from "./cut";
import { EditTimes } from "./EditTimes";
import { videoIdOf } from "./link";
import { usePasteOpens } from "./openers";
import { PreviewPlayer } from "./PreviewPlayer";
import { ReversePrompt } from "./ReversePrompt";
import { useCutActions } from "./use-cut-actions";
import { useCutFields } from "./use-cut-fields";
import { usePreview } from "./use-preview";
import { websiteOrigin } from "./website-origin";

const HINT = "Mark both a start and end, or edit the times.";

// The New cut dialog: a link, its preview, and the cuts to send. Mounted
// once; it opens from the frame, or on a pasted link.
export function NewCutDialog() {
  const frame = useFrame();
  const { client, state } = useServices();
  const { activePreset } = useInterfaceData();
  const open = frame.newCutOpen;

  const openWith = useCallback((next: Source) => frame.openNewCut(next), [frame]);
  usePasteOpens(open, openWith);
  const fields = useCutFields({ open, source: frame.newCutSource, client, openWith });
  const { linkText, startText, endText, cuts, error, busy } = fields;

  const videoId = videoIdOf(linkText);
  const frameRef = useRef<HTMLIFrameElement | null>(null);
  const origin = websiteOrigin();
  const preview = usePreview({ client, origin, videoId, open, frame: frameRef });
  const actions = useCutActions({
    fields,
    preview,
    client,
    url: linkText.trim(),
    hasVideo: videoId !== null,
    preset: activePreset,
    submit: (batch) => state.submit(batch),
    close: frame.closeNewCut,
  });
  const editTimes = useEditTimesOpen(preview.status);
  const errorLine = useErrorInView(error);

  const current = cutState(startText, endText);
  const shown = open && frame.turn === "clip";

  return (
    <>
      <DialogFrame
        open={shown}
        onOpenChange={(next) => {
          if (!next) frame.closeNewCut();
        }}
        title={
          <span className="block truncate" title={preview.title ?? undefined}>
            {preview.title ?? "New cut"}
          </span>
        }
        description="Paste a YouTube URL, then mark your cuts."
        widthClass={videoId !== null ? "w-[56rem]" : "w-[36rem]"}
        className="max-h-[calc(100vh-2rem)] overflow-y-auto transition-[width] duration-200 ease-(--motion-ease) motion-reduce:transition-none"
      >
        <div className="mt-4 flex flex-col gap-4">
          <input
            type="text"
            aria-label="YouTube URL"
            placeholder="Paste a YouTube URL"
            value={linkText}
            disabled={busy}
            spellCheck={false}
            autoComplete="off"
            onChange={(event) => fields.editLink(event.target.value)}
            className={cx(
              "h-9 w-full rounded-md border border-input bg-background px-3 text-[0.8125rem] disabled:opacity-60",
              FOCUS_RING,
            )}
          />
          {videoId !== null ? (
            <div className="flex gap-4">
              <div className="flex min-w-0 flex-1 flex-col gap-3">
                <PreviewPlayer videoId={videoId} origin={origin} preview={preview} busy={busy} frameRef={frameRef} />
                <EditTimes
                  open={editTimes.open}
                  held={preview.status !== null}
                  busy={busy}
                  startText={startText}
                  endText={endText}
                  onOpenChange={editTimes.setOpen}
                  onStart={fields.setStartText}
                  onEnd={fields.setEndText}
                />
                <CutList cuts={cuts} busy={busy} onRemove={actions.removeCut} />
                {current.kind === "incomplete" ? <p className="text-[0.8125rem] text-muted-foreground">{HINT}</p> : null}
              </div>
              <CutControls
                state={current}
                startText={startText}
                endText={endText}
                mediaKind={fields.mediaKind}
                listed={cuts.length}
                busy={busy}
                ready={preview.ready}
                onMark={actions.mark}
                onMediaKind={fields.setMediaKind}
                onAdd={actions.add}
                onSend={actions.send}
              />
            </div>
          ) : null}
          {error !== null ? (
            <p ref={errorLine} role="alert" className="text-[0.8125rem] text-destructive">
              {error}
            </p>
          ) : null}
        </div>
      </DialogFrame>
      <ReversePrompt
        open={shown && fields.reverse !== null}
        startText={startText}
        endText={endText}
        onAnswer={actions.answerReverse}
      />
    </>
  );
}

// "Edit times" closes with the preview status that held it open.
function useEditTimesOpen(status: string | null) {
  const [open, setOpen] = useState(false);
  useEffect(() => {
    // eslint-disable-next-line react-hooks/set-state-in-effect -- the panel closes when its status goes away
    if (status === null) setOpen(false);
  }, [status]);
  return { open, setOpen };
}

// The error line sits under the body, which may scroll: bring it into view.
function useErrorInView(error: string | null) {
  const line = useRef<HTMLParagraphElement | null>(null);
  useEffect(() => {
    if (error !== null) line.current?.scrollIntoView?.({ block: "nearest" });
  }, [error]);
  return line;
}
