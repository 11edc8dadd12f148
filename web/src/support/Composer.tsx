import { ImagePlus, Image as ImageIcon, SendHorizontal, X } from "lucide-react";
import { useLayoutEffect, useRef, type KeyboardEvent, type RefObject } from "react";

import { Button } from "../components/Button";
import { Tooltip } from "../components/Tooltip";
import { fileName, type SupportState } from "./support-state";

// The message box with its screenshot: Enter sends, Shift+Enter breaks the line.
export function Composer({
  support,
  text,
  screenshot,
  boxRef,
}: {
  support: SupportState;
  text: string;
  screenshot: string | null;
  boxRef: RefObject<HTMLTextAreaElement | null>;
}) {
  const caret = useRef(-1);

  // A cut paste leaves the caret after what was kept.
  useLayoutEffect(() => {
    const box = boxRef.current;
    if (box && caret.current >= 0) box.setSelectionRange(caret.current, caret.current);
    caret.current = -1;
  }, [text, boxRef]);

  const send = async () => {
    if (await support.send()) boxRef.current?.focus();
  };

  const onKeyDown = (event: KeyboardEvent<HTMLTextAreaElement>) => {
    if (event.key !== "Enter" || event.shiftKey || event.nativeEvent.isComposing) return;
    event.preventDefault();
    void send();
  };

  const screenshotLabel = screenshot ? "Replace screenshot" : "Add screenshot";
  return (
    <div className="shrink-0 rounded-lg border border-border bg-card p-2 focus-within:border-ring">
      {screenshot ? (
        <div className="mb-2 flex items-center gap-2 rounded-md bg-secondary px-2 py-1 text-[0.75rem]">
          <ImageIcon className="size-4 shrink-0 text-muted-foreground" aria-hidden />
          <span className="min-w-0 flex-1 truncate">{fileName(screenshot)}</span>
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
        value={text}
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
          <Button variant="primary" size="icon" aria-label="Send message" disabled={!support.canSend()} onClick={() => void send()}>
            <SendHorizontal aria-hidden />
          </Button>
        </Tooltip>
      </div>
    </div>
  );
}
