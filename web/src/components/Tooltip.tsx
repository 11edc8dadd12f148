import type { ReactNode } from "react";
import { Tooltip as T } from "radix-ui";

// One provider for the window; tooltips appear after 250 ms.
export function TooltipProvider({ children }: { children: ReactNode }) {
  return <T.Provider delayDuration={250}>{children}</T.Provider>;
}

export function Tooltip({
  label,
  side = "top",
  children,
}: {
  label: ReactNode;
  side?: "top" | "right" | "bottom" | "left";
  children: ReactNode;
}) {
  return (
    <T.Root>
      <T.Trigger asChild>{children}</T.Trigger>
      <T.Portal>
        <T.Content
          side={side}
          sideOffset={6}
          className="z-[60] rounded-sm bg-foreground px-2 py-1 text-[0.6875rem] text-background select-none"
        >
          {label}
        </T.Content>
      </T.Portal>
    </T.Root>
  );
}
