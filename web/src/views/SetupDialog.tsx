import { useEffect } from "react";

import { useFrame } from "../app/frame";
import { DialogFrame } from "../components/Dialog";
import { SETUP_DESCRIPTION } from "../lib/desktop-text";
import { PreferencesControls } from "./PreferencesControls";
import { usePreferencesPanel } from "./use-preferences";

// First-run set-up; the main frame always holds it, and while it is
// pending no other dialog may show.
export function SetupDialog() {
  const frame = useFrame();
  const panel = usePreferencesPanel("setup");
  const { preferences, loading } = panel;
  const pending = preferences ? !preferences.setupComplete : loading;
  const { setSetupPending } = frame;
  useEffect(() => setSetupPending(pending), [pending, setSetupPending]);

  const open = frame.turn === "setup" && preferences !== null && !preferences.setupComplete;
  return (
    <DialogFrame
      open={open}
      title="Set up Mivra"
      description={SETUP_DESCRIPTION}
      dismissible={false}
      widthClass="w-96"
    >
      <div className="mt-3">
        <PreferencesControls panel={panel} setup />
      </div>
    </DialogFrame>
  );
}
