import { useRef, useState, type KeyboardEvent } from "react";

const PLAY_FAILED = "This file could not be played.";
const FULLSCREEN_FAILED = "Fullscreen is unavailable.";

// Keys never taken from controls that have their own use of them.
const OWN_KEYS = "input, textarea, select, button, a, [contenteditable]:not([contenteditable=false]), [role=slider]";

export function clampSeek(target: number, duration: number): number {
  if (!(duration > 0)) return 0;
  return Math.min(duration, Math.max(0, target));
}

// The clip player's state as the video element reports it, its commands, and
// the player's keys (Space/K, M, F, J/L, arrows, Home/End).
export function usePlayback() {
  const frame = useRef<HTMLDivElement>(null);
  const video = useRef<HTMLVideoElement>(null);
  const [playing, setPlaying] = useState(false);
  const [muted, setMuted] = useState(false);
  const [duration, setDuration] = useState(0);
  const [position, setPosition] = useState(0);
  const [error, setError] = useState<string | null>(null);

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
    const request = document.fullscreenElement ? document.exitFullscreen() : frame.current?.requestFullscreen();
    Promise.resolve(request).catch(() => setError(FULLSCREEN_FAILED));
  };
  const seek = (target: number) => {
    const to = clampSeek(target, duration);
    if (video.current) video.current.currentTime = to;
    setPosition(to);
  };

  const onKeyDown = (event: KeyboardEvent<HTMLElement>) => {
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

  // What the video element tells, for its event props.
  const videoEvents = {
    onPlay: () => setPlaying(true),
    onPause: () => setPlaying(false),
    onVolumeChange: (event: { currentTarget: HTMLVideoElement }) => setMuted(event.currentTarget.muted),
    onDurationChange: (event: { currentTarget: HTMLVideoElement }) => {
      const value = event.currentTarget.duration;
      setDuration(Number.isFinite(value) ? value : 0);
    },
    onTimeUpdate: (event: { currentTarget: HTMLVideoElement }) => setPosition(event.currentTarget.currentTime),
    onError: () => setError(PLAY_FAILED),
  };

  return { frame, video, playing, muted, duration, position, error, togglePlay, toggleMute, toggleFullscreen, seek, onKeyDown, videoEvents };
}

export type Playback = ReturnType<typeof usePlayback>;
