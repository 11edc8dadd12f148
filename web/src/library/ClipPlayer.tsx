import { AudioLines, Maximize, Pause, Play, Volume2, VolumeX, type LucideIcon } from "lucide-react";
import { useEffect, useRef, useState, type KeyboardEvent } from "react";

import { FOCUS_RING } from "../components/Button";
import { DialogFrame } from "../components/Dialog";
import { markText } from "../lib/cut-time";
import { cx } from "../lib/cx";
import type { LibraryArtifact, LibraryJob } from "./model";
import { extensionStart, fileName } from "./names";
import { mediaUrl } from "../lib/file-address";

const PLAY_FAILED = "This file could not be played.";
const FULLSCREEN_FAILED = "Fullscreen is unavailable.";

// Keys never taken from controls that have their own use of them.
const OWN_KEYS = "input, textarea, select, button, a, [contenteditable]:not([contenteditable=false]), [role=slider]";

export function clampSeek(target: number, duration: number): number {
  if (!(duration > 0)) return 0;
  return Math.min(duration, Math.max(0, target));
}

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

// A control button whose label and icon follow one on/off state.
function ToggleButton({
  on,
  labels,
  icons,
  className,
  onClick,
}: {
  on: boolean;
  labels: [on: string, off: string];
  icons: [on: LucideIcon, off: LucideIcon];
  className: string;
  onClick: () => void;
}) {
  const Icon = on ? icons[0] : icons[1];
  return (
    <button type="button" className={className} aria-label={on ? labels[0] : labels[1]} onClick={onClick}>
      <Icon className="size-4" aria-hidden />
    </button>
  );
}

function Player({ clip }: { clip: LibraryArtifact | null }) {
  const frame = useRef<HTMLDivElement>(null);
  const video = useRef<HTMLVideoElement>(null);
  const [playing, setPlaying] = useState(false);
  const [muted, setMuted] = useState(false);
  const [duration, setDuration] = useState(0);
  const [position, setPosition] = useState(0);
  const [error, setError] = useState<string | null>(null);

  // A new file starts from nothing and takes the keyboard.
  useEffect(() => {
    frame.current?.focus();
  }, []);

  const togglePlay = () => {
    const element = video.current;
    if (!element) return;
    if (element.paused) {
      element.play().catch((failure: unknown) => {
        if ((failure as Error)?.name !== "AbortError") setError(PLAY_FAILED);
      });
    } else element.pause();
  };
  const toggleMute = () => {
    if (video.current) video.current.muted = !video.current.muted;
  };
  const toggleFullscreen = () => {
    const request = document.fullscreenElement
      ? document.exitFullscreen()
      : frame.current?.requestFullscreen();
    Promise.resolve(request).catch(() => setError(FULLSCREEN_FAILED));
  };
  const seek = (target: number) => {
    const to = clampSeek(target, duration);
    if (video.current) video.current.currentTime = to;
    setPosition(to);
  };

  const onKeyDown = (event: KeyboardEvent<HTMLDivElement>) => {
    if (event.altKey || event.ctrlKey || event.metaKey) return;
    if ((event.target as Element).closest(OWN_KEYS)) return;
    const now = video.current?.currentTime ?? position;
    const actions: Record<string, () => void> = {
      " ": togglePlay,
      k: togglePlay,
      m: toggleMute,
      f: toggleFullscreen,
      j: () => seek(now - 10),
      l: () => seek(now + 10),
      ArrowLeft: () => seek(now - 5),
      ArrowRight: () => seek(now + 5),
      Home: () => seek(0),
      End: () => seek(duration),
    };
    const key = event.key.length === 1 ? event.key.toLowerCase() : event.key;
    const action = actions[key];
    if (!action) return;
    event.preventDefault();
    action();
  };

  const button = cx(
    "inline-flex size-8 items-center justify-center rounded-md text-white hover:bg-white/15",
    FOCUS_RING,
  );
  return (
    <div className="mt-4 flex min-h-0 flex-1 flex-col">
      <div
        ref={frame}
        role="group"
        aria-label="Clip player"
        tabIndex={0}
        onKeyDown={onKeyDown}
        className={cx("flex min-h-0 flex-1 flex-col overflow-hidden rounded-md bg-black", FOCUS_RING)}
      >
        <div
          className="relative flex min-h-0 flex-1 items-center justify-center"
          onClick={() => {
            frame.current?.focus();
            togglePlay();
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
                onPlay={() => setPlaying(true)}
                onPause={() => setPlaying(false)}
                onVolumeChange={(event) => setMuted(event.currentTarget.muted)}
                onDurationChange={(event) => {
                  const value = event.currentTarget.duration;
                  setDuration(Number.isFinite(value) ? value : 0);
                }}
                onTimeUpdate={(event) => setPosition(event.currentTarget.currentTime)}
                onError={() => setError(PLAY_FAILED)}
              />
              {clip.kind === "audio" ? (
                <AudioLines
                  role="img"
                  aria-label="Audio clip"
                  className="pointer-events-none absolute size-16 text-white/80"
                />
              ) : null}
            </>
          ) : (
            <p className="text-sm text-white/80">No preview available</p>
          )}
        </div>
        {clip ? (
          <div className="flex items-center gap-2 px-2 py-1.5 text-xs text-white tabular-nums">
            <ToggleButton
              on={playing}
              labels={["Pause (Space / K)", "Play (Space / K)"]}
              icons={[Pause, Play]}
              className={button}
              onClick={togglePlay}
            />
            <span>{markText(position)}</span>
            <input
              type="range"
              aria-label="Playback position"
              min={0}
              max={duration > 0 ? duration : 1}
              step={0.01}
              value={Math.min(position, duration > 0 ? duration : 1)}
              onChange={(event) => seek(Number(event.currentTarget.value))}
              className="h-1 min-w-0 flex-1 accent-primary"
            />
            <span>{markText(duration)}</span>
            <ToggleButton
              on={muted}
              labels={["Unmute (M)", "Mute (M)"]}
              icons={[VolumeX, Volume2]}
              className={button}
              onClick={toggleMute}
            />
            <button type="button" className={button} aria-label="Fullscreen (F)" onClick={toggleFullscreen}>
              <Maximize className="size-4" aria-hidden />
            </button>
          </div>
        ) : null}
      </div>
      {error ? (
        <p role="alert" className="mt-2 text-sm text-destructive">
          {error}
        </p>
      ) : null}
    </div>
  );
}
