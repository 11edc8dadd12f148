import { X } from "lucide-react";

import { Button } from "../components/Button";
import { cutTime } from "../lib/cut-time";
import type { ClipRange } from "../lib/records";

// The cuts listed so far, each with its remove button.
export function CutList({ cuts, busy, onRemove }: { cuts: ClipRange[]; busy: boolean; onRemove(id: string): void }) {
  if (cuts.length === 0) return null;
  return (
    <ol aria-label="Cuts" className="max-h-40 overflow-y-auto rounded-md border border-border">
      {cuts.map((cut, index) => (
        <li key={cut.id} className="flex items-center justify-between gap-2 px-3 py-1 font-mono text-xs">
          <span>
            {index + 1}. {cutTime(cut.startMs)}–{cutTime(cut.endMs)} · {cut.mediaKind}
          </span>
          <Button
            variant="ghost"
            size="icon"
            className="size-6"
            aria-label={`Remove cut ${index + 1}`}
            disabled={busy}
            onClick={() => onRemove(cut.id)}
          >
            <X aria-hidden />
          </Button>
        </li>
      ))}
    </ol>
  );
}
