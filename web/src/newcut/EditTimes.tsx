import { ChevronRight } from "lucide-react";
import { Collapsible } from "radix-ui";

import { FOCUS_RING } from "../components/Button";
import { cx } from "../lib/cx";

// "Edit times": the start and end as text. It stays open while a preview
// status shows (the player cannot mark), and otherwise opens on demand.
export function EditTimes({
  open,
  held,
  busy,
  startText,
  endText,
  onOpenChange,
  onStart,
  onEnd,
}: {
  open: boolean;
  held: boolean;
  busy: boolean;
  startText: string;
  endText: string;
  onOpenChange(open: boolean): void;
  onStart(text: string): void;
  onEnd(text: string): void;
}) {
  return (
    <Collapsible.Root
      open={held || open}
      onOpenChange={(next) => {
        if (!held) onOpenChange(next);
      }}
    >
      <Collapsible.Trigger
        disabled={busy}
        className={cx("group inline-flex items-center gap-1 rounded-sm text-[0.8125rem] font-medium", FOCUS_RING)}
      >
        <ChevronRight
          className="size-4 transition-transform group-data-[state=open]:rotate-90 motion-reduce:transition-none"
          aria-hidden
        />
        Edit times
      </Collapsible.Trigger>
      <Collapsible.Content className="mt-2 flex gap-3">
        <TimeField name="start" value={startText} disabled={busy} onChange={onStart} />
        <TimeField name="end" value={endText} disabled={busy} onChange={onEnd} />
      </Collapsible.Content>
    </Collapsible.Root>
  );
}

function TimeField({
  name,
  value,
  disabled,
  onChange,
}: {
  name: "start" | "end";
  value: string;
  disabled: boolean;
  onChange: (text: string) => void;
}) {
  const id = `newcut-${name}`;
  return (
    <div className="flex flex-col gap-1">
      <label htmlFor={id} className="text-xs font-medium text-muted-foreground capitalize">
        {name}
      </label>
      <input
        id={id}
        type="text"
        inputMode="decimal"
        placeholder="0:00"
        value={value}
        disabled={disabled}
        autoComplete="off"
        spellCheck={false}
        onChange={(event) => onChange(event.target.value)}
        className={cx(
          "h-8 w-28 rounded-md border border-input bg-background px-2 font-mono text-[0.8125rem] disabled:opacity-60",
          FOCUS_RING,
        )}
      />
    </div>
  );
}
