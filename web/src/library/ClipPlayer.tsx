import { AudioLines } from "lucide-react";
import { useEffect } from "react";

import { FOCUS_RING } from "../components/Button";
import { DialogFrame } from "../components/Dialog";
import { cx } from "../lib/cx";
import { mediaUrl } from "../lib/file-address";
import type { LibraryArtifact, LibraryJob } from "./model";
import { extensionStart, fileName } from "./names";
import { PlayerControls } from "./PlayerControls";
import { usePlayback } from "./use-playback";

function Title({ path }: { path: string | undefined }) {
  const name = path === undefined ? "Clip" : fileName(path);
  const cut = extensionStart(name);
  return (
    <span className="flex min-w-0">
      <span className="truncate">{name.slice(0, cut)}</span>
      <span className="shrink-0">{name.slice(cut)}</span>
    </span>
  );
}

export function ClipPlayerDialog({
  open,
  job,
  artifact,
  onClose,
}: {
  open: boolean;
  job: LibraryJob | null;
  artifact: LibraryArtifact | null;
  onClose: () => void;
}) {
  const clips = artifact ? [artifact] : (job?.artifacts ?? []);
  const playable = clips.find((clip) => clip.kind === "video" || clip.kind === "audio") ?? null;
  return (
    <DialogFrame
      open={open}
      onOpenChange={(next) => (next ? undefined : onClose())}
      title={<Title path={clips[0]?.path} />}
      widthClass="w-[72rem]"
      className="flex h-[min(760px,calc(100vh-3rem))] flex-col"
    >
      <Player key={playable?.path ?? ""} clip={playable} />
    </DialogFrame>
  );
}

function Player({ clip }: { clip: LibraryArtifact | null }) {
  const playback = usePlayback();
  const { frame, video } = playback;

  // A new file starts from nothing and takes the keyboard.
  useEffect(() => {
    frame.current?.focus();
  }, [frame]);

  return (
    <div className="mt-4 flex min-h-0 flex-1 flex-col">
      <div
        ref={frame}
        role="group"
        aria-label="Clip player"
        tabIndex={0}
        onKeyDown={playback.onKeyDown}
        className={cx("flex min-h-0 flex-1 flex-col overflow-hidden rounded-md bg-black", FOCUS_RING)}
      >
        <div
          className="relative flex min-h-0 flex-1 items-center justify-center"
          onClick={() => {
            frame.current?.focus();
            playback.togglePlay();
          }}
        >
          {clip ? (
            <>
              <video
                ref={video}
                src={mediaUrl(clip.path)}
                autoPlay
                playsInline
                className="size-full object-contain"
                {...playback.videoEvents}
              />
              {clip.kind === "audio" ? (
                <AudioLines role="img" aria-label="Audio clip" className="pointer-events-none absolute size-16 text-white/80" />
              ) : null}
            </>
          ) : (
            <p className="text-sm text-white/80">No preview available</p>
          )}
        </div>
        {clip ? <PlayerControls playback={playback} /> : null}
      </div>
      {playback.error ? (
        <p role="alert" className="mt-2 text-sm text-destructive">
          {playback.error}
        </p>
      ) : null}
    </div>
  );
}
