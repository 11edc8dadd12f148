import { ImagePlus, Image as ImageIcon, Loader2, SendHorizontal, X } from "lucide-react";
import {
  type KeyboardEvent,
  useEffect,
  useLayoutEffect,
  useRef,
  useState,
  useSyncExternalStore,
} from "react";

import { Button } from "../components/Button";
import { Tooltip } from "../components/Tooltip";
import { cx } from "../lib/cx";
import { useServices } from "../state/context";
import { Avatar } from "./Avatar";
import { formatMessageTime } from "./message-time";
import { SUPPORT_EMAIL, supportApi } from "./support-api";
import type { SupportMessage } from "./support-records";
import { SUPPORT_VIEW_START, SupportState, fileName } from "./support-state";

const RAVO = "Ravo";
const noState = () => () => {};
const initial = () => SUPPORT_VIEW_START;
const RAVO_FALLBACK = "/ravo-support.png";

// The conversation with support: greeting or bubbles, and the composer.
// Its state lives only while the view is shown.
export function SupportView() {
  const { client } = useServices();
  // One state per showing of the view (and per effect run, which a strict
  // development render repeats).
  const [support, setSupport] = useState<SupportState | null>(null);
  useEffect(() => {
    const created = new SupportState(supportApi(client));
    // eslint-disable-next-line react-hooks/set-state-in-effect -- the effect owns the state's life (open, close)
    setSupport(created);
    created.open();
    return () => created.close();
  }, [client]);
  const state = useSyncExternalStore(support?.subscribe ?? noState, support?.getState ?? initial);

  const listRef = useRef<HTMLDivElement>(null);
  const boxRef = useRef<HTMLTextAreaElement>(null);
  const caret = useRef(-1);

  const scrollToBottom = () => {
    const list = listRef.current;
    if (list) list.scrollTop = list.scrollHeight;
  };
  const count = state.thread.messages.length;
  useLayoutEffect(scrollToBottom, [count, state.loaded]);

  // A cut paste leaves the caret after what was kept.
  useLayoutEffect(() => {
    const box = boxRef.current;
    if (box && caret.current >= 0) box.setSelectionRange(caret.current, caret.current);
    caret.current = -1;
  }, [state.text]);

  const send = async () => {
    if (support && (await support.send())) boxRef.current?.focus();
  };

  const onKeyDown = (event: KeyboardEvent<HTMLTextAreaElement>) => {
    if (event.key !== "Enter" || event.shiftKey || event.nativeEvent.isComposing) return;
    event.preventDefault();
    void send();
  };

  if (!support || !state.loaded) {
    return (
      <div className="flex h-full items-center justify-center">
        <Loader2
          role="status"
          aria-label="Loading support"
          className="size-6 animate-spin text-muted-foreground motion-reduce:animate-none"
        />
      </div>
    );
  }

  const avatarUrl = state.thread.avatarUrl;
  const screenshotLabel = state.screenshot ? "Replace screenshot" : "Add screenshot";
  return (
    <div className="mx-auto flex h-full w-full max-w-[42rem] flex-col px-7 pb-5">
      {count > 0 ? (
        <div ref={listRef} className="min-h-0 flex-1 overflow-y-auto py-4" role="log" aria-label="Messages">
          <ol className="flex flex-col gap-3">
            {state.thread.messages.map((message) => (
              <Bubble key={message.id} message={message} avatarUrl={avatarUrl} onImageLoad={scrollToBottom} />
            ))}
          </ol>
        </div>
      ) : (
        <div className="flex min-h-0 flex-1 flex-col items-center justify-center gap-2 text-center">
          <Avatar name={RAVO} email="" picture={avatarUrl} fallback={RAVO_FALLBACK} className="mb-2 size-20" />
          <p className="text-[0.9375rem] font-medium">Hey, I&apos;m Ravo, co-founder of Mivra.</p>
          <p className="text-[0.8125rem] text-muted-foreground">Need help or found a bug? Send me a message.</p>
          <Button variant="primary" className="mt-2" onClick={() => boxRef.current?.focus()}>
            Send a message
          </Button>
          <p className="mt-2 text-[0.75rem] text-muted-foreground">
            You can also email{" "}
            <a
              href={`mailto:${SUPPORT_EMAIL}`}
              className="rounded-sm text-foreground underline underline-offset-2 outline-none focus-visible:ring-2 focus-visible:ring-ring"
            >
              {SUPPORT_EMAIL}
            </a>
            .
          </p>
        </div>
      )}

      <div className="shrink-0 rounded-lg border border-border bg-card p-2 focus-within:border-ring">
        {state.screenshot ? (
          <div className="mb-2 flex items-center gap-2 rounded-md bg-secondary px-2 py-1 text-[0.75rem]">
            <ImageIcon className="size-4 shrink-0 text-muted-foreground" aria-hidden />
            <span className="min-w-0 flex-1 truncate">{fileName(state.screenshot)}</span>
            <Tooltip label="Remove screenshot">
              <Button variant="ghost" size="icon" className="size-6" aria-label="Remove screenshot" onClick={support.removeScreenshot}>
                <X aria-hidden />
              </Button>
            </Tooltip>
          </div>
        ) : null}
        <textarea
          ref={boxRef}
          id="support-message"
          rows={2}
          aria-label="Message"
          placeholder="Found a bug? Having difficulties? Let's talk mate."
          value={state.text}
          onChange={(event) => {
            caret.current = support.edit(event.target.value);
          }}
          onKeyDown={onKeyDown}
          className="block w-full resize-none bg-transparent px-1.5 py-1 text-[0.8125rem] outline-none placeholder:text-muted-foreground"
        />
        <div className="flex items-center justify-end gap-1.5">
          <Tooltip label={screenshotLabel}>
            <Button variant="ghost" size="icon" aria-label={screenshotLabel} onClick={() => void support.chooseScreenshot()}>
              <ImagePlus aria-hidden />
            </Button>
          </Tooltip>
          <Tooltip label="Send message">
            <Button
              variant="primary"
              size="icon"
              aria-label="Send message"
              disabled={!support.canSend()}
              onClick={() => void send()}
            >
              <SendHorizontal aria-hidden />
            </Button>
          </Tooltip>
        </div>
      </div>
      {state.error !== null ? (
        <p role="alert" className="mt-2 text-[0.8125rem] break-words text-destructive">
          {state.error}
        </p>
      ) : null}
    </div>
  );
}

function Bubble({
  message,
  avatarUrl,
  onImageLoad,
}: {
  message: SupportMessage;
  avatarUrl: string;
  onImageLoad: () => void;
}) {
  const mine = message.sender === "user";
  return (
    <li className={cx("flex items-end gap-2", mine ? "justify-end" : "justify-start")}>
      {mine ? null : <Avatar name={RAVO} email="" picture={avatarUrl} fallback={RAVO_FALLBACK} className="size-7" />}
      <div
        className={cx(
          "flex max-w-[70%] flex-col gap-1.5 rounded-lg px-3 py-2 text-[0.8125rem]",
          mine ? "bg-primary text-white" : "bg-secondary text-secondary-foreground",
        )}
      >
        <p className="break-words whitespace-pre-wrap">{message.text}</p>
        {message.screenshotUrl ? (
          <img
            src={message.screenshotUrl}
            alt="Attached screenshot"
            className="max-h-48 w-auto max-w-full self-start rounded-md object-contain"
            onLoad={onImageLoad}
          />
        ) : null}
        <time dateTime={message.createdAt} className={cx("text-[0.6875rem]", mine ? "text-white/70" : "text-muted-foreground")}>
          {formatMessageTime(message.createdAt, { now: new Date() })}
        </time>
      </div>
      {mine ? <Avatar name="" email="" picture="" fallback="" className="size-5" /> : null}
    </li>
  );
}
