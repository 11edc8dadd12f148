import type { RefObject } from "react";

import { Button } from "../components/Button";
import type { Preview } from "./use-preview";

// The website's player page in a frame, and under it the preview's status
// with "Retry preview" when the player could not load or play.
export function PreviewPlayer({
  videoId,
  origin,
  preview,
  busy,
  frameRef,
}: {
  videoId: string;
  origin: string | null;
  preview: Preview;
  busy: boolean;
  frameRef: RefObject<HTMLIFrameElement | null>;
}) {
  return (
    <>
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
    </>
  );
}
