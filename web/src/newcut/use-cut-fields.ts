import { useEffect, useRef, useState } from "react";

import type { Client } from "../lib/client";
import type { ClipRange, Source } from "../lib/records";
import { offerClipboard } from "./openers";

export type MediaKind = ClipRange["mediaKind"];
// What a reversed start and end were about to do, while the prompt asks.
export type PendingAction = "add" | "send";

// The New cut dialog's fields: the link, the cut being marked, the listed
// cuts, and the dialog's error, busy and reverse-prompt states.
export function useCutFields({
  open,
  source,
  client,
  openWith,
}: {
  open: boolean;
  source: Source | null;
  client: Client;
  openWith: (source: Source) => void;
}) {
  const [linkText, setLinkText] = useState("");
  const [startText, setStartText] = useState("");
  const [endText, setEndText] = useState("");
  const [mediaKind, setMediaKind] = useState<MediaKind>("video");
  const [cuts, setCuts] = useState<ClipRange[]>([]);
  const [error, setError] = useState<string | null>(null);
  const [busy, setBusy] = useState(false);
  const [reverse, setReverse] = useState<PendingAction | null>(null);
  // Counts openings (and new initial sources), so late answers know theirs.
  const opening = useRef(0);
  const touched = useRef(false);

  const clearCut = () => {
    setStartText("");
    setEndText("");
    setMediaKind("video");
  };

  // Every opening, and every new initial source while open, starts afresh;
  // closing empties the dialog too, so the next opening never shows the last.
  useEffect(() => {
    opening.current += 1;
    touched.current = false;
    // eslint-disable-next-line react-hooks/set-state-in-effect -- an opening empties the fields the user filled last time
    setLinkText(open && source?.kind === "youtube" ? source.url : "");
    clearCut();
    setCuts([]);
    setError(null);
    setReverse(null);
    if (open && source === null) {
      const mine = opening.current;
      offerClipboard(client, () => opening.current === mine && !touched.current, openWith);
    }
    // eslint-disable-next-line react-hooks/exhaustive-deps -- only an opening or a new source starts afresh
  }, [open, source]);

  // A new link starts a new list.
  const editLink = (text: string) => {
    touched.current = true;
    setLinkText(text);
    setCuts([]);
    clearCut();
    setError(null);
    setReverse(null);
  };

  // Answers whether the dialog is still at the opening it was at when asked.
  const sameOpening = () => {
    const mine = opening.current;
    return () => opening.current === mine;
  };

  return {
    linkText,
    startText,
    endText,
    mediaKind,
    cuts,
    error,
    busy,
    reverse,
    setStartText,
    setEndText,
    setMediaKind,
    setCuts,
    setError,
    setBusy,
    setReverse,
    editLink,
    sameOpening,
  };
}

export type CutFields = ReturnType<typeof useCutFields>;
