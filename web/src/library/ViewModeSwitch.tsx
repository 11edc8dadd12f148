import { LayoutGrid, List } from "lucide-react";

import { FOCUS_RING } from "../components/Button";
import { cx } from "../lib/cx";
import type { ViewMode } from "./Tiles";

const MODES = [
  ["grid", "Grid view", LayoutGrid],
  ["list", "List view", List],
] as const;

// Grid or list: a pair of radio buttons above the entries.
export function ViewModeSwitch({ mode, onChange }: { mode: ViewMode; onChange(mode: ViewMode): void }) {
  return (
    <div role="radiogroup" aria-label="Clip view" className="mb-3 flex justify-end gap-1">
      {MODES.map(([value, label, Icon]) => (
        <button
          key={value}
          type="button"
          role="radio"
          aria-checked={mode === value}
          aria-label={label}
          onClick={() => onChange(value)}
          className={cx(
            "inline-flex size-8 items-center justify-center rounded-md",
            mode === value ? "bg-secondary text-foreground" : "text-muted-foreground hover:bg-secondary",
            FOCUS_RING,
          )}
        >
          <Icon className="size-4" aria-hidden />
        </button>
      ))}
    </div>
  );
}
