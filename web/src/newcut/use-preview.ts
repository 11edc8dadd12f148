import { useEffect, useRef, useState, type RefObject } from "react";

import type { Client } from "../lib/client";
import { sendReport } from "../state/reports";
import { watchUrl } from "./link";
import { readPlayerMessage } from "./player-message";

export const READY_TIMEOUT_MS = 20_000;
export const PREFETCH_DELAY_MS = 350;
export const TIMEOUT_STATUS =
  "The video preview could not load. Retry, or enter your cut times below.";
export const playerErrorStatus = (code: number) =>
  `YouTube cannot play this video (${code}). You can still enter cut times.`;

export interface Preview {
  title: string | null;
  duration: number;
  ready: boolean;
  status: string | null;
  // Bumped by "Retry preview": the frame is made anew.
  load: number;
  retry(): void;
  // The last playback time the player reported, in seconds.
  lastTime(): number;
}

interface PreviewInputs {
  client: Client;
  origin: string | null;
  videoId: string | null;
  open: boolean;
  frame: RefObject<HTMLIFrameElement | null>;
}

// One preview load per video id and retry: reset, a 20 s wait for the
// player's ready, and the player's messages until the next load.
export function usePreview({ client, origin, videoId, open, frame }: PreviewInputs): Preview {
  const [load, setLoad] = useState(0);
  const [title, setTitle] = useState<string | null>(null);
  const [duration, setDuration] = useState(0);
  const [ready, setReady] = useState(false);
  const [status, setStatus] = useState<string | null>(null);
  const time = useRef(0);

  useEffect(() => {
    // eslint-disable-next-line react-hooks/set-state-in-effect -- every load starts from a blank preview
    setTitle(null);
    setDuration(0);
    setReady(false);
    setStatus(null);
    time.current = 0;
    if (!open || videoId === null) return;

    let timer: ReturnType<typeof setTimeout> | null = setTimeout(() => {
      timer = null;
      setStatus(TIMEOUT_STATUS);
      sendReport(client, {
        kind: "YouTubePreviewTimeout",
        message: "YouTube preview did not become ready within 20 seconds.",
        stack: "",
      });
    }, READY_TIMEOUT_MS);
    const stopTimer = () => {
      if (timer !== null) clearTimeout(timer);
      timer = null;
    };

    const onMessage = (event: MessageEvent) => {
      if (origin === null) return;
      const channel = { origin, frame: frame.current?.contentWindow ?? null, videoId };
      const update = readPlayerMessage(event, channel);
      if (update === null) return;
      if (update.time !== undefined) time.current = update.time;
      if (update.duration !== undefined) setDuration(update.duration);
      if (update.title !== undefined) setTitle(update.title);
      if (update.ready) {
        stopTimer();
        setReady(true);
        setStatus(null);
      }
      if (update.error !== undefined) {
        stopTimer();
        sendReport(client, {
          kind: "YouTubePreviewError",
          message: `YouTube player returned error ${update.error}.`,
          stack: "",
        });
        setReady(false);
        setStatus(playerErrorStatus(update.error));
      }
    };
    window.addEventListener("message", onMessage);
    return () => {
      stopTimer();
      window.removeEventListener("message", onMessage);
    };
  }, [client, origin, videoId, open, load, frame]);

  // Warm the back end's media cache once the link has settled.
  useEffect(() => {
    if (!open || videoId === null) return;
    const timer = setTimeout(() => {
      void client.call("prefetch_youtube", { url: watchUrl(videoId) }).catch(() => undefined);
    }, PREFETCH_DELAY_MS);
    return () => clearTimeout(timer);
  }, [client, videoId, open]);

  return {
    title,
    duration,
    ready,
    status,
    load,
    retry: () => setLoad((n) => n + 1),
    lastTime: () => time.current,
  };
}
