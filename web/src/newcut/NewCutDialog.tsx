import { useCallback, useEffect, useRef, useState } from "react";
import { Collapsible } from "radix-ui";
import { ChevronRight, X } from "lucide-react";

import { useFrame } from "../app/frame";
import { Button, FOCUS_RING } from "../components/Button";
import { DialogFrame } from "../components/Dialog";
import { cutTime, markText } from "../lib/cut-time";
import { cx } from "../lib/cx";
import { errorText } from "../lib/error-text";
import { CaptureBatch, type ClipRange, type Source } from "../lib/records";
import { useInterfaceData, useServices } from "../state/context";
import { sendReport } from "../state/reports";
import { CutControls } from "./CutControls";
import { cutState, cutTitle, endsAfterVideo, MAX_CUTS } from "./cut";
import { videoIdOf } from "./link";
import { offerClipboard, usePasteOpens } from "./openers";
import { ReversePrompt } from "./ReversePrompt";
import { usePreview } from "./use-preview";
import { websiteOrigin } from "./website-origin";

type MediaKind = ClipRange["mediaKind"];
type Action = "add" | "send";

const END_AFTER_VIDEO = "End must be within the video.";
const NO_RULE_MESSAGE = "Choose a valid start and end.";
const HINT = "Mark both a start and end, or edit the times.";
const FAILURE_TEXT_LIMIT = 500;

// The first failed rule's own message; rules without one get the dialog's.
function checkMessage(issues: readonly { code: string; message: string }[]): string {
  const first = issues[0];
  return first?.code === "custom" ? first.message : NO_RULE_MESSAGE;
}

function firstCodePoints(text: string, count: number): string {
  return Array.from(text).slice(0, count).join("");
}

export function NewCutDialog() {
  const frame = useFrame();
  const { client, state } = useServices();
  const { activePreset } = useInterfaceData();
  const open = frame.newCutOpen;
  const source = frame.newCutSource;

  const [linkText, setLinkText] = useState("");
  const [startText, setStartText] = useState("");
  const [endText, setEndText] = useState("");
  const [mediaKind, setMediaKind] = useState<MediaKind>("video");
  const [cuts, setCuts] = useState<ClipRange[]>([]);
  const [error, setError] = useState<string | null>(null);
  const [busy, setBusy] = useState(false);
  const [reverse, setReverse] = useState<Action | null>(null);
  const [editTimesOpen, setEditTimesOpen] = useState(false);
  // Counts openings (and new initial sources), so late answers know theirs.
  const opening = useRef(0);
  const touched = useRef(false);

  const trimmed = linkText.trim();
  const videoId = videoIdOf(linkText);
  const frameRef = useRef<HTMLIFrameElement | null>(null);
  const errorLine = useRef<HTMLParagraphElement | null>(null);
  const origin = websiteOrigin();
  const preview = usePreview({ client, origin, videoId, open, frame: frameRef });

  const resetCut = () => {
    setStartText("");
    setEndText("");
    setMediaKind("video");
  };

  const openWith = useCallback((next: Source) => frame.openNewCut(next), [frame]);
  usePasteOpens(open, openWith);

  // Every opening, and every new initial source while open, starts afresh;
  // closing empties the dialog too, so the next opening never shows the last.
  useEffect(() => {
    opening.current += 1;
    touched.current = false;
    // eslint-disable-next-line react-hooks/set-state-in-effect -- an opening empties the fields the user filled last time
    setLinkText(open && source?.kind === "youtube" ? source.url : "");
    resetCut();
    setCuts([]);
    setError(null);
    setReverse(null);
    if (open && source === null) {
      const mine = opening.current;
      offerClipboard(client, () => opening.current === mine && !touched.current, openWith);
    }
    // eslint-disable-next-line react-hooks/exhaustive-deps -- only an opening or a new source starts afresh
  }, [open, source]);

  // "Edit times" stays open while a preview status shows, and closes with it.
  const status = preview.status;
  useEffect(() => {
    // eslint-disable-next-line react-hooks/set-state-in-effect -- the panel closes when its status goes away
    if (status === null) setEditTimesOpen(false);
  }, [status]);

  const current = cutState(startText, endText);

  // The error line sits under the body, which may scroll: bring it into view.
  useEffect(() => {
    if (error !== null) errorLine.current?.scrollIntoView?.({ block: "nearest" });
  }, [error]);

  const editLink = (text: string) => {
    touched.current = true;
    setLinkText(text);
    setCuts([]);
    resetCut();
    setError(null);
    setReverse(null);
  };

  const newCut = (startMs: number, endMs: number): ClipRange => ({
    id: crypto.randomUUID(),
    startMs,
    endMs,
    mediaKind,
  });

  const add = (start: string, end: string) => {
    const cut = cutState(start, end);
    if (cut.kind === "reversed") return setReverse("add");
    if (cut.kind !== "complete" || cuts.length >= MAX_CUTS) return;
    if (endsAfterVideo(cut.endMs, preview.duration)) return setError(END_AFTER_VIDEO);
    setCuts([...cuts, newCut(cut.startMs, cut.endMs)]);
    setStartText("");
    setEndText("");
    setError(null);
  };

  const send = async (start: string, end: string) => {
    if (busy) return;
    const cut = cutState(start, end);
    if (cut.kind === "reversed") return setReverse("send");
    if (cut.kind === "incomplete") return;
    const ranges = cut.kind === "complete" ? [...cuts, newCut(cut.startMs, cut.endMs)] : cuts;
    if (ranges.some((range) => endsAfterVideo(range.endMs, preview.duration))) {
      return setError(END_AFTER_VIDEO);
    }
    const mine = opening.current;
    const stillHere = () => opening.current === mine;

    let title = preview.title;
    if (videoId !== null && title === null) {
      setBusy(true);
      try {
        const answer = await client.call("source_preview", {
          source: { kind: "youtube", url: trimmed, title: null },
        });
        title = cutTitle((answer as { title?: unknown } | null)?.title as string | undefined);
      } catch (failure) {
        const text = firstCodePoints(errorText(failure), FAILURE_TEXT_LIMIT);
        sendReport(client, { kind: "YouTubeMetadataError", message: text, stack: "" });
        if (stillHere()) setError(text);
        setBusy(false);
        return;
      }
      setBusy(false);
    }

    const checked = CaptureBatch.safeParse({
      requestId: crypto.randomUUID(),
      source: { kind: "youtube", url: trimmed, title },
      outputMode: "separate",
      preset: activePreset,
      ranges,
    });
    if (!checked.success) {
      if (stillHere()) setError(checkMessage(checked.error.issues));
      return;
    }
    setBusy(true);
    setError(null);
    try {
      await state.submit(checked.data);
      if (stillHere()) frame.closeNewCut();
    } catch (failure) {
      if (stillHere()) setError(errorText(failure));
    } finally {
      setBusy(false);
    }
  };

  const answerReverse = (swap: boolean) => {
    const action = reverse;
    setReverse(null);
    if (!swap || action === null) return;
    setStartText(endText);
    setEndText(startText);
    if (action === "add") add(endText, startText);
    else void send(endText, startText);
  };

  const mark = (which: "start" | "end") => {
    const text = markText(preview.lastTime());
    if (which === "start") setStartText(text);
    else setEndText(text);
  };

  const shown = open && frame.turn === "clip";
  const valid = videoId !== null;
  const heading = preview.title ?? "New cut";

  return (
    <>
      <DialogFrame
        open={shown}
        onOpenChange={(next) => {
          if (!next) frame.closeNewCut();
        }}
        title={
          <span className="block truncate" title={preview.title ?? undefined}>
            {heading}
          </span>
        }
        description="Paste a YouTube URL, then mark your cuts."
        widthClass={valid ? "w-[56rem]" : "w-[36rem]"}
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
            onChange={(event) => editLink(event.target.value)}
            className={cx(
              "h-9 w-full rounded-md border border-input bg-background px-3 text-[0.8125rem] disabled:opacity-60",
              FOCUS_RING,
            )}
          />
          {valid ? (
            <div className="flex gap-4">
              <div className="flex min-w-0 flex-1 flex-col gap-3">
                <iframe
                  key={`${videoId}:${preview.load}`}
                  ref={frameRef}
                  src={origin === null ? undefined : `${origin}/player.html?v=${encodeURIComponent(videoId)}`}
                  title="YouTube preview"
                  allow="autoplay; encrypted-media; picture-in-picture; fullscreen"
                  allowFullScreen
                  referrerPolicy="strict-origin-when-cross-origin"
                  // Short windows keep the cut controls in sight under the player.
                  className="mx-auto aspect-video w-full max-w-[calc((100vh-22rem)*16/9)] rounded-md border-0 bg-black"
                />
                {preview.status !== null ? (
                  <div className="flex items-center justify-between gap-3 text-[0.8125rem]">
                    <p className="text-muted-foreground">{preview.status}</p>
                    <Button size="small" disabled={busy} onClick={preview.retry}>
                      Retry preview
                    </Button>
                  </div>
                ) : null}
                <Collapsible.Root
                  open={preview.status !== null || editTimesOpen}
                  onOpenChange={(next) => {
                    if (preview.status === null) setEditTimesOpen(next);
                  }}
                >
                  <Collapsible.Trigger
                    disabled={busy}
                    className={cx(
                      "group inline-flex items-center gap-1 rounded-sm text-[0.8125rem] font-medium",
                      FOCUS_RING,
                    )}
                  >
                    <ChevronRight
                      className="size-4 transition-transform group-data-[state=open]:rotate-90 motion-reduce:transition-none"
                      aria-hidden
                    />
                    Edit times
                  </Collapsible.Trigger>
                  <Collapsible.Content className="mt-2 flex gap-3">
                    <TimeField name="start" value={startText} disabled={busy} onChange={setStartText} />
                    <TimeField name="end" value={endText} disabled={busy} onChange={setEndText} />
                  </Collapsible.Content>
                </Collapsible.Root>
                {cuts.length > 0 ? (
                  <ol aria-label="Cuts" className="max-h-40 overflow-y-auto rounded-md border border-border">
                    {cuts.map((cut, index) => (
                      <li
                        key={cut.id}
                        className="flex items-center justify-between gap-2 px-3 py-1 font-mono text-xs"
                      >
                        <span>
                          {index + 1}. {cutTime(cut.startMs)}–{cutTime(cut.endMs)} · {cut.mediaKind}
                        </span>
                        <Button
                          variant="ghost"
                          size="icon"
                          className="size-6"
                          aria-label={`Remove cut ${index + 1}`}
                          disabled={busy}
                          onClick={() => setCuts(cuts.filter((other) => other.id !== cut.id))}
                        >
                          <X aria-hidden />
                        </Button>
                      </li>
                    ))}
                  </ol>
                ) : null}
                {current.kind === "incomplete" ? (
                  <p className="text-[0.8125rem] text-muted-foreground">{HINT}</p>
                ) : null}
              </div>
              <CutControls
                state={current}
                startText={startText}
                endText={endText}
                mediaKind={mediaKind}
                listed={cuts.length}
                busy={busy}
                ready={preview.ready}
                onMark={mark}
                onMediaKind={setMediaKind}
                onAdd={() => add(startText, endText)}
                onSend={() => void send(startText, endText)}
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
        open={shown && reverse !== null}
        startText={startText}
        endText={endText}
        onAnswer={answerReverse}
      />
    </>
  );
}

function TimeField({
  name,
  value,
  disabled,
  onChange,
}: {
  name: "start" | "end";
  value: string;
  disabled: boolean;
  onChange: (text: string) => void;
}) {
  const id = `newcut-${name}`;
  return (
    <div className="flex flex-col gap-1">
      <label htmlFor={id} className="text-xs font-medium text-muted-foreground capitalize">
        {name}
      </label>
      <input
        id={id}
        type="text"
        inputMode="decimal"
        placeholder="0:00"
        value={value}
        disabled={disabled}
        autoComplete="off"
        spellCheck={false}
        onChange={(event) => onChange(event.target.value)}
        className={cx(
          "h-8 w-28 rounded-md border border-input bg-background px-2 font-mono text-[0.8125rem] disabled:opacity-60",
          FOCUS_RING,
        )}
      />
    </div>
  );
}
