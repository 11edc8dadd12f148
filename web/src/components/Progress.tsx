import { Progress as P } from "radix-ui";

import { cx } from "../lib/cx";

// A thin bar: with a value it shows that share; without one it runs.
export function Progress({
  value,
  label,
  className,
}: {
  value?: number | null;
  label?: string;
  className?: string;
}) {
  const known = typeof value === "number";
  const shown = known ? Math.min(100, Math.max(0, value)) : null;
  return (
    <P.Root
      value={shown}
      max={100}
      aria-label={label}
      aria-valuemin={0}
      aria-valuemax={100}
      className={cx("relative h-1 w-full overflow-hidden rounded-full bg-muted", className)}
    >
      <P.Indicator
        className={cx(
          "h-full rounded-full bg-primary",
          known
            ? "transition-[width] duration-(--duration-state) ease-(--motion-ease)"
            : "progress-run w-1/3",
        )}
        style={known ? { width: `${shown}%` } : undefined}
      />
    </P.Root>
  );
}
