import { useEffect, useState, useSyncExternalStore } from "react";

import { useFrame } from "../app/frame";
import { Button } from "../components/Button";
import { DialogFrame } from "../components/Dialog";
import { useLatest } from "../lib/use-latest";
import { useServices } from "../state/context";
import { INITIAL_UPDATE_STATE, UpdateFlow, primaryLabel } from "./update-flow";
import { updateService } from "./update-service";

const noFlow = () => () => {};
const initial = () => INITIAL_UPDATE_STATE;

// The update prompt of the main frame: it owns the update flow, tells the
// frame (sidebar button, dialog order) what it knows, and shows the dialog
// when the frame gives it the turn.
export function UpdateDialog() {
  const { client } = useServices();
  const frame = useFrame();
  const [flow, setFlow] = useState<UpdateFlow | null>(null);

  useEffect(() => {
    const created = new UpdateFlow(updateService(client));
    // eslint-disable-next-line react-hooks/set-state-in-effect -- the effect owns the flow's life (start, dispose)
    setFlow(created);
    void created.start();
    return () => {
      void created.dispose();
    };
  }, [client]);

  const state = useSyncExternalStore(flow?.subscribe ?? noFlow, flow?.getState ?? initial);
  const version = state.known?.version ?? null;

  useEffect(() => {
    flow?.setBusy(frame.jobActive);
  }, [flow, frame.jobActive]);

  // The flow is the authority; the frame mirrors it for the sidebar and the
  // dialog order. The frame hands out a new setter on every change, so only
  // the values decide when to tell it.
  const setUpdate = useLatest(frame.setUpdate);
  useEffect(() => {
    setUpdate.current({ version, installing: state.installing, promptOpen: state.promptOpen });
  }, [setUpdate, version, state.installing, state.promptOpen]);

  // The sidebar's button asks through the frame.
  const asked = frame.update.promptOpen;
  useEffect(() => {
    if (asked && flow && !flow.getState().promptOpen) flow.show();
  }, [asked, flow]);

  const busy = frame.jobActive;
  const open = frame.turn === "update" && version !== null;
  return (
    <DialogFrame
      open={open}
      onOpenChange={(next) => {
        if (!next) flow?.dismiss();
      }}
      title={`Mivra ${version ?? ""} is available`}
      description="Install the update and restart Mivra."
      dismissible={!state.installing}
      widthClass="w-96"
    >
      {state.error !== null ? (
        <p role="alert" className="mt-3 text-[0.8125rem] break-words text-destructive">
          {state.error}
        </p>
      ) : null}
      <div className="mt-4 flex justify-end gap-2">
        <Button variant="secondary" disabled={state.installing} onClick={() => flow?.dismiss()}>
          Later
        </Button>
        <Button
          variant="primary"
          disabled={busy || state.installing}
          onClick={() => void flow?.install()}
        >
          {primaryLabel(state)}
        </Button>
      </div>
    </DialogFrame>
  );
}
