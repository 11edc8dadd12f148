import { useLayoutEffect, useRef } from "react";

import { Button } from "../components/Button";
import { cx } from "../lib/cx";
import { Avatar } from "./Avatar";
import { formatMessageTime } from "./message-time";
import { SUPPORT_EMAIL } from "./support-api";
import type { SupportMessage } from "./support-records";

const RAVO = "Ravo";
const RAVO_FALLBACK = "/ravo-support.png";

// Before the first message: who answers, and the other way to reach him.
export function Greeting({ avatarUrl, onWrite }: { avatarUrl: string; onWrite(): void }) {
  return (
    <div className="flex min-h-0 flex-1 flex-col items-center justify-center gap-2 text-center">
      <Avatar name={RAVO} email="" picture={avatarUrl} fallback={RAVO_FALLBACK} className="mb-2 size-20" />
      <p className="text-[0.9375rem] font-medium">Hey, I&apos;m Ravo, co-founder of Mivra.</p>
      <p className="text-[0.8125rem] text-muted-foreground">Need help or found a bug? Send me a message.</p>
      <Button variant="primary" className="mt-2" onClick={onWrite}>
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
  );
}

// The thread as bubbles, kept scrolled to the newest.
export function MessageList({ messages, avatarUrl }: { messages: readonly SupportMessage[]; avatarUrl: string }) {
  const listRef = useRef<HTMLDivElement>(null);
  const scrollToBottom = () => {
    const list = listRef.current;
    if (list) list.scrollTop = list.scrollHeight;
  };
  useLayoutEffect(scrollToBottom, [messages.length]);

  return (
    <div ref={listRef} className="min-h-0 flex-1 overflow-y-auto py-4" role="log" aria-label="Messages">
      <ol className="flex flex-col gap-3">
        {messages.map((message) => (
          <Bubble key={message.id} message={message} avatarUrl={avatarUrl} onImageLoad={scrollToBottom} />
        ))}
      </ol>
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
