import { useEffect } from "react";

import { isEditable } from "../app/window-input";
import type { Client } from "../lib/client";
import type { Source } from "../lib/records";
import { videoIdOf } from "./link";

// The initial source for a pasted or copied text, when it is a video link.
export function linkSource(text: unknown): Source | null {
  if (typeof text !== "string") return null;
  const url = text.trim();
  return videoIdOf(url) === null ? null : { kind: "youtube", url, title: null };
}

// While the dialog is closed, pasting a video link outside any field opens it.
export function usePasteOpens(open: boolean, openWith: (source: Source) => void) {
  useEffect(() => {
    if (open) return;
    const onPaste = (event: ClipboardEvent) => {
      if (isEditable(event.target)) return;
      const source = linkSource(event.clipboardData?.getData("text/plain"));
      if (source) openWith(source);
    };
    window.addEventListener("paste", onPaste);
    return () => window.removeEventListener("paste", onPaste);
  }, [open, openWith]);
}

// New Clip opens without a source, then offers the clipboard's link. The
// answer may come late: it only counts while this opening lasts and its link
// field is untouched.
export function offerClipboard(
  client: Client,
  stillWanted: () => boolean,
  offer: (source: Source) => void,
): void {
  client.call("clipboard_text", {}).then(
    (text) => {
      const source = linkSource(text);
      if (source && stillWanted()) offer(source);
    },
    () => undefined,
  );
}
