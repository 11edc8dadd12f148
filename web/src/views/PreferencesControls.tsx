import { Button } from "../components/Button";
import { SwitchRow } from "../components/Switch";
import { KEEP_IN_TRAY } from "../lib/desktop-text";
import type { PreferencesPanel } from "./use-preferences";

export function AlertLine({ text }: { text: string | null }) {
  if (!text) return null;
  return (
    <p role="alert" className="py-2 text-[0.8125rem] text-destructive">
      {text}
    </p>
  );
}

// The switches of the desktop preferences; "Start clipping" in set-up only.
export function PreferencesControls({
  panel,
  setup,
}: {
  panel: PreferencesPanel;
  setup: boolean;
}) {
  const { preferences, busy } = panel;
  const off = preferences === null;
  return (
    <div>
      <SwitchRow
        label="Clip notifications"
        checked={preferences?.notifications ?? false}
        disabled={off || busy}
        onCheckedChange={(enabled) => void panel.setNotifications(enabled)}
      />
      <SwitchRow
        label={KEEP_IN_TRAY}
        checked={preferences?.background ?? false}
        disabled={off || busy}
        onCheckedChange={(background) =>
          preferences && void panel.save({ ...preferences, background })
        }
      />
      <SwitchRow
        label="Open at login"
        checked={preferences?.launchAtLogin ?? false}
        disabled={off || busy}
        onCheckedChange={(launchAtLogin) =>
          preferences && void panel.save({ ...preferences, launchAtLogin })
        }
      />
      <AlertLine text={panel.error} />
      {setup ? (
        <Button
          variant="primary"
          className="mt-3 w-full justify-center"
          disabled={busy || !preferences?.notificationDecided}
          onClick={() => preferences && void panel.save(preferences, true)}
        >
          Start clipping
        </Button>
      ) : null}
    </div>
  );
}
