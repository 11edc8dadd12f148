import { useMemo, useRef, useState } from "react";
import { ChevronDown, ChevronUp, X } from "lucide-react";

import { Button } from "../components/Button";
import { Progress } from "../components/Progress";
import { cx } from "../lib/cx";
import { errorText } from "../lib/error-text";
import { useClock } from "../state/clock";
import { useInterfaceData, useServices } from "../state/context";
import { isActiveStatus } from "../state/interface-state";
import { computeRows, keepDismissals, type CardRow, type RowMemory } from "./rows";

const CLOCK_MS = 500;

// Follows the unfinished jobs, one row per cut, at the bottom right.
export function ProcessingCard() {
  const { state } = useServices();
  const { jobs } = useInterfaceData().library;
  // Only an unfinished cut's row moves with time; a library at rest runs no clock.
  const ticking = useMemo(() => jobs.some((job) => isActiveStatus(job.status)), [jobs]);
  const now = useClock(ticking, CLOCK_MS);
  const [collapsed, setCollapsed] = useState(false);
  const [dismissed, setDismissed] = useState<ReadonlySet<string>>(() => new Set());
  const [error, setError] = useState<string | null>(null);
  const memory = useRef<ReadonlyMap<string, RowMemory>>(new Map());

  // A retried job's dismissal ends as soon as the job shows it is running again.
  const kept = keepDismissals(jobs, dismissed);
  if (kept.size !== dismissed.size) setDismissed(kept);

  // The rows remember what the last drawing showed, so shown progress never steps back.
  // eslint-disable-next-line react-hooks/refs -- render-to-render memory, not an input that should draw again
  const view = computeRows(jobs, kept, memory.current, now);
  // eslint-disable-next-line react-hooks/refs -- see above
  memory.current = view.memory;
  if (view.rows.length === 0) return null;

  const cancel = (id: number) => void state.cancel(id).catch((failure) => setError(errorText(failure)));
  const retry = (id: number) => void state.retry(id).catch((failure) => setError(errorText(failure)));
  const dismiss = (key: string) => setDismissed(new Set(dismissed).add(key));

  const header = view.activeCount > 1;
  return (
    <section
      aria-label="Processing queue"
      className="fixed right-5 bottom-5 z-30 w-[340px] max-w-[calc(100vw-2rem)] rounded-lg border border-border bg-card p-3 text-card-foreground shadow-lg select-none"
    >
      {header ? (
        <div className="mb-2">
          <div className="flex items-center gap-2">
            <p className="flex-1 text-[0.8125rem] font-medium">Processing {view.activeCount} clips</p>
            {view.overall !== null ? (
              <span className="font-mono text-xs text-muted-foreground">{view.overall}%</span>
            ) : null}
            <Button
              variant="ghost"
              size="icon"
              className="size-6"
              aria-label={collapsed ? "Expand processing queue" : "Collapse processing queue"}
              aria-expanded={!collapsed}
              onClick={() => setCollapsed(!collapsed)}
            >
              {collapsed ? <ChevronUp aria-hidden /> : <ChevronDown aria-hidden />}
            </Button>
          </div>
          <Progress value={view.overall} label="Overall progress" className="mt-1.5" />
        </div>
      ) : null}
      {!header || !collapsed ? (
        <ul className="flex max-h-[320px] flex-col gap-2 overflow-y-auto">
          {view.rows.map((row) => (
            <CardRowItem
              key={row.key}
              row={row}
              onCancel={() => cancel(row.jobId)}
              onRetry={() => retry(row.jobId)}
              onDismiss={() => dismiss(row.jobKey)}
            />
          ))}
        </ul>
      ) : null}
      {error !== null ? (
        <p role="alert" className="mt-2 text-xs text-destructive">
          {error}
        </p>
      ) : null}
    </section>
  );
}

const BADGE = "rounded-sm bg-secondary px-1.5 py-0.5 font-mono text-[0.6875rem] text-secondary-foreground";

function CardRowItem({
  row,
  onCancel,
  onRetry,
  onDismiss,
}: {
  row: CardRow;
  onCancel(): void;
  onRetry(): void;
  onDismiss(): void;
}) {
  return (
    <li className="flex flex-col gap-1.5">
      <div className="flex items-center gap-2">
        <p className="min-w-0 flex-1 truncate text-[0.8125rem]" title={row.title}>
          {row.title}
        </p>
        <Button
          variant="ghost"
          size="icon"
          className="size-6"
          aria-label={row.failed ? "Dismiss failed job" : "Cancel download"}
          onClick={row.failed ? onDismiss : onCancel}
        >
          <X aria-hidden />
        </Button>
      </div>
      <div className="flex items-center gap-1.5">
        <span className={BADGE}>{row.span}</span>
        {row.height !== null ? <span className={BADGE}>{row.height}</span> : null}
        {row.size !== null ? (
          <span className={cx(BADGE, "ml-auto")} title="Download size">
            {row.size}
          </span>
        ) : null}
      </div>
      {row.failed ? (
        row.firstOfJob ? (
          <div className="flex items-center justify-between gap-2">
            <p className="text-xs text-destructive" title={row.jobError ?? undefined}>
              Couldn’t finish this download.
            </p>
            <Button size="small" className="h-6" onClick={onRetry}>
              Retry
            </Button>
          </div>
        ) : null
      ) : (
        <>
          <Progress value={row.progress} label={`Progress of ${row.span}`} />
          {row.waiting ? <p className="text-xs text-muted-foreground">Waiting for network</p> : null}
        </>
      )}
    </li>
  );
}
