import { useState } from "react";

import { Button } from "../components/Button";
import { DialogFrame } from "../components/Dialog";
import { errorText } from "../lib/error-text";
import { useServices } from "../state/context";
import { AlertLine } from "./PreferencesControls";

// "Clean library", asked first; a failure stays in the dialog.
export function CleanLibraryDialog({ open, onClose }: { open: boolean; onClose(): void }) {
  const { state } = useServices();
  const [cleaning, setCleaning] = useState(false);
  const [error, setError] = useState<string | null>(null);

  const clean = async () => {
    setCleaning(true);
    try {
      await state.cleanLibrary();
      onClose();
    } catch (failure) {
      setError(errorText(failure));
    } finally {
      setCleaning(false);
    }
  };

  return (
    <DialogFrame
      open={open}
      onOpenChange={(next) => !next && onClose()}
      title="Clean your Mivra library?"
      description="Generated clips move to Trash. Empty Mivra folders and cut history are removed. Other files and settings stay."
      dismissible={!cleaning}
    >
      <AlertLine text={error} />
      <div className="mt-4 flex justify-end gap-2">
        <Button disabled={cleaning} onClick={onClose}>
          Cancel
        </Button>
        <Button variant="destructive" disabled={cleaning} onClick={() => void clean()}>
          {cleaning ? "Cleaning…" : "Clean library"}
        </Button>
      </div>
    </DialogFrame>
  );
}
