import { Maximize, Pause, Play, Volume2, VolumeX, type LucideIcon } from "lucide-react";

import { FOCUS_RING } from "../components/Button";
import { markText } from "../lib/cut-time";
import { cx } from "../lib/cx";
import type { Playback } from "./use-playback";

const BUTTON = cx("inline-flex size-8 items-center justify-center rounded-md text-white hover:bg-white/15", FOCUS_RING);

// A control button whose label and icon follow one on/off state.
function ToggleButton({
  on,
  labels,
  icons,
  onClick,
}: {
  on: boolean;
  labels: [on: string, off: string];
  icons: [on: LucideIcon, off: LucideIcon];
  onClick: () => void;
}) {
  const Icon = on ? icons[0] : icons[1];
  return (
    <button type="button" className={BUTTON} aria-label={on ? labels[0] : labels[1]} onClick={onClick}>
      <Icon className="size-4" aria-hidden />
    </button>
  );
}

// The bar under the picture: play, position, length, mute, fullscreen.
export function PlayerControls({ playback }: { playback: Playback }) {
  const { playing, muted, duration, position } = playback;
  const end = duration > 0 ? duration : 1;
  return (
    <div className="flex items-center gap-2 px-2 py-1.5 text-xs text-white tabular-nums">
      <ToggleButton
        on={playing}
        labels={["Pause (Space / K)", "Play (Space / K)"]}
        icons={[Pause, Play]}
        onClick={playback.togglePlay}
      />
      <span>{markText(position)}</span>
      <input
        type="range"
        aria-label="Playback position"
        min={0}
        max={end}
        step={0.01}
        value={Math.min(position, end)}
        onChange={(event) => playback.seek(Number(event.currentTarget.value))}
        className="h-1 min-w-0 flex-1 accent-primary"
      />
      <span>{markText(duration)}</span>
      <ToggleButton on={muted} labels={["Unmute (M)", "Mute (M)"]} icons={[VolumeX, Volume2]} onClick={playback.toggleMute} />
      <button type="button" className={BUTTON} aria-label="Fullscreen (F)" onClick={playback.toggleFullscreen}>
        <Maximize className="size-4" aria-hidden />
      </button>
    </div>
  );
}
