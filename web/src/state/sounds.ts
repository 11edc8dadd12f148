// The interface's short tones. One audio context per window, made on the
// first pointer or key press (browsers refuse to start audio before one).
export type SoundName = "submitted" | "complete" | "drop";

const TONES: Record<SoundName, { hz: number; at: number }[]> = {
  submitted: [{ hz: 540, at: 0 }],
  complete: [
    { hz: 660, at: 0 },
    { hz: 880, at: 0.08 },
  ],
  drop: [{ hz: 420, at: 0 }],
};

const TONE_LENGTH = 0.12;

export interface Sounds {
  // Creates the context, or resumes it; a failed resume is ignored.
  wake(): void;
  play(name: SoundName): void;
}

export function createSounds(
  makeContext: (() => AudioContext) | null = defaultContextFactory(),
): Sounds {
  let context: AudioContext | null = null;
  return {
    wake() {
      if (!makeContext) return;
      try {
        if (!context) context = makeContext();
        else void context.resume().catch(() => undefined);
      } catch {
        // No audio on this machine: the interface stays silent.
      }
    },
    play(name) {
      if (!context || context.state !== "running") return;
      const now = context.currentTime;
      for (const tone of TONES[name]) {
        const start = now + tone.at;
        const oscillator = context.createOscillator();
        const gain = context.createGain();
        oscillator.frequency.value = tone.hz;
        gain.gain.setValueAtTime(0.02, start);
        gain.gain.exponentialRampToValueAtTime(0.0001, start + TONE_LENGTH);
        oscillator.connect(gain);
        gain.connect(context.destination);
        oscillator.start(start);
        oscillator.stop(start + TONE_LENGTH);
      }
    },
  };
}

function defaultContextFactory(): (() => AudioContext) | null {
  if (typeof window === "undefined" || typeof window.AudioContext !== "function") return null;
  return () => new window.AudioContext();
}
