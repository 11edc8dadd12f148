import { Button } from "../components/Button";
import { DialogFrame } from "../components/Dialog";

// Asks before swapping a cut whose start lies after its end.
export function ReversePrompt({
  open,
  startText,
  endText,
  onAnswer,
}: {
  open: boolean;
  startText: string;
  endText: string;
  onAnswer(reverse: boolean): void;
}) {
  return (
    <DialogFrame
      open={open}
      onOpenChange={(next) => {
        if (!next) onAnswer(false);
      }}
      title="Reverse cut times?"
      description="Start is after end. Reverse the times to save this moment."
      widthClass="w-sm"
      closeButton={false}
    >
      <div className="mt-3 flex flex-col gap-1 font-mono text-[0.8125rem]">
        <p className="text-muted-foreground">
          {startText} → {endText}
        </p>
        <p>
          {endText} → {startText}
        </p>
      </div>
      <div className="mt-4 flex justify-end gap-2">
        <Button onClick={() => onAnswer(false)}>Cancel</Button>
        <Button variant="primary" onClick={() => onAnswer(true)}>
          Reverse
        </Button>
      </div>
    </DialogFrame>
  );
}
