import { Loader2, Plus, Send } from "lucide-react";

import { Button, FOCUS_RING } from "../components/Button";
import { Tooltip } from "../components/Tooltip";
import { cx } from "../lib/cx";
import { canAdd, canSend, countToSend, type CutState } from "./cut";

type Which = "start" | "end";
type MediaKind = "video" | "audio";

const MINUS = "\u2212";

export const sendLabel = (count: number) => `Send ${count} ${count === 1 ? "cut" : "cuts"}`;

export interface CutControlsProps {
  state: CutState;
  startText: string;
  endText: string;
  mediaKind: MediaKind;
  listed: number;
  busy: boolean;
  ready: boolean;
  onMark(which: Which): void;
  onMediaKind(kind: MediaKind): void;
  onAdd(): void;
  onSend(): void;
}

// The narrow column beside the player: mark, format, add, send.
export function CutControls(props: CutControlsProps) {
  const { state, listed, busy } = props;
  const count = countToSend(listed, state);
  const label = sendLabel(count);
  return (
    <div role="group" aria-label="Cut controls" className="flex w-[84px] shrink-0 flex-col gap-3">
      <MarkButton which="start" text={props.startText} {...props} />
      <MarkButton which="end" text={props.endText} {...props} />

      <fieldset className="flex flex-col gap-1" disabled={busy}>
        <legend className="mb-1 text-xs font-medium text-muted-foreground">Format</legend>
        <div className="grid grid-cols-1 gap-1">
          {(["video", "audio"] as const).map((kind) => (
            <label
              key={kind}
              className={cx(
                "relative flex h-7 items-center justify-center rounded-md text-xs font-medium capitalize",
                "has-[:focus-visible]:ring-2 has-[:focus-visible]:ring-ring has-[:disabled]:opacity-45",
                props.mediaKind === kind
                  ? "bg-foreground text-background"
                  : "bg-secondary text-secondary-foreground hover:bg-accent",
              )}
            >
              <input
                type="radio"
                name="newcut-format"
                value={kind}
                className="absolute inset-0 m-0 cursor-pointer appearance-none opacity-0 disabled:cursor-default"
                checked={props.mediaKind === kind}
                onChange={() => props.onMediaKind(kind)}
              />
              {kind}
            </label>
          ))}
        </div>
      </fieldset>

      <Tooltip label="Add another cut" side="left">
        <Button
          size="small"
          className="justify-center"
          aria-label="Add cut"
          disabled={busy || !canAdd(state, listed)}
          onClick={props.onAdd}
        >
          <Plus aria-hidden />
        </Button>
      </Tooltip>

      <Tooltip label={label} side="left">
        <Button
          variant="primary"
          size="small"
          className="relative justify-center"
          aria-label={busy ? "Sending cuts" : label}
          disabled={busy || !canSend(state, listed)}
          onClick={props.onSend}
        >
          {busy ? (
            <Loader2 className="animate-spin motion-reduce:animate-none" aria-hidden />
          ) : (
            <Send aria-hidden />
          )}
          {listed > 0 ? (
            <span
              aria-hidden
              className="absolute -top-1.5 -right-1.5 flex h-4 min-w-4 items-center justify-center rounded-full bg-foreground px-1 text-[0.625rem] text-background"
            >
              {count}
            </span>
          ) : null}
        </Button>
      </Tooltip>
    </div>
  );
}

function MarkButton({
  which,
  text,
  busy,
  ready,
  onMark,
}: { which: Which; text: string } & CutControlsProps) {
  return (
    <div className="flex flex-col gap-1">
      <span aria-hidden className="text-xs font-medium text-muted-foreground capitalize">
        {which}
      </span>
      <Tooltip label={`Use playback position as ${which}`} side="left">
        <button
          type="button"
          aria-label={`Mark ${which}`}
          disabled={busy || !ready}
          onClick={() => onMark(which)}
          className={cx(
            "h-8 truncate rounded-md border border-input bg-background px-1 font-mono text-[0.8125rem]",
            "disabled:opacity-45 hover:bg-secondary",
            FOCUS_RING,
          )}
        >
          {text === "" ? MINUS : text}
        </button>
      </Tooltip>
    </div>
  );
}
