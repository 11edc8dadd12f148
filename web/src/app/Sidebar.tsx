import { ArrowUpCircle, House, LifeBuoy, PanelLeftClose, PanelLeftOpen, Plus, Settings } from "lucide-react";
import { motion, useReducedMotion } from "motion/react";
import { useState, type ComponentType } from "react";

import { Button } from "../components/Button";
import { Tooltip } from "../components/Tooltip";
import { cx } from "../lib/cx";
import { useServices } from "../state/context";
import { dragHandler } from "./drag";
import { useFrame, type View } from "./frame";

const ITEMS: { view: View; label: string; icon: ComponentType<{ className?: string }> }[] = [
  { view: "home", label: "Home", icon: House },
  { view: "settings", label: "Settings", icon: Settings },
  { view: "support", label: "Support", icon: LifeBuoy },
];

const WIDTH_EASE = [0.22, 1, 0.36, 1] as const;
const REDUCED = { duration: 0.01 };

export function Sidebar() {
  const frame = useFrame();
  const { client } = useServices();
  const reduced = useReducedMotion();
  const [open, setOpen] = useState(true);
  const version = frame.update.version;
  const updateLabel = `Update to v${version}`;
  const updateDisabled = frame.jobActive || frame.update.installing || frame.setupPending;

  return (
    <motion.aside
      className="relative flex shrink-0 flex-col overflow-hidden bg-sidebar px-2.5 pt-9 pb-3 text-sidebar-foreground"
      initial={false}
      animate={{ width: open ? "13.5rem" : "4rem" }}
      transition={reduced ? REDUCED : { duration: 0.16, ease: WIDTH_EASE }}
    >
      <div
        className={cx("flex h-8 shrink-0 items-center", open ? "justify-between pl-1.5" : "justify-center")}
        onPointerDown={dragHandler(client)}
      >
        {open ? <span className="text-[1.125rem] font-medium tracking-[-0.02em]">Mivra</span> : null}
        <Button
          variant="ghost"
          size="icon"
          aria-label={open ? "Collapse sidebar" : "Expand sidebar"}
          onClick={() => setOpen(!open)}
        >
          {open ? <PanelLeftClose aria-hidden /> : <PanelLeftOpen aria-hidden />}
        </Button>
      </div>

      <div className={cx("mt-3 flex shrink-0", open ? "" : "justify-center")}>
        {open ? (
          <Button variant="primary" size="small" className="w-full" onClick={() => frame.openNewCut()}>
            <Plus aria-hidden />
            New Clip
          </Button>
        ) : (
          <Button
            variant="primary"
            size="icon"
            className="rounded-full"
            aria-label="New Clip"
            onClick={() => frame.openNewCut()}
          >
            <Plus aria-hidden />
          </Button>
        )}
      </div>

      <nav aria-label="Desktop navigation" className="mt-4 flex min-h-0 flex-1 flex-col gap-0.5">
        {ITEMS.map(({ view, label, icon: Icon }) => {
          const current = frame.view === view;
          const button = (
            <Button
              variant="ghost"
              size={open ? "small" : "icon"}
              aria-label={open ? undefined : label}
              aria-current={current ? "page" : undefined}
              className={cx(
                "relative font-normal",
                open ? "w-full justify-start" : "mx-auto",
                current && "text-foreground hover:bg-transparent",
              )}
              onClick={() => frame.setView(view)}
            >
              {current ? (
                <motion.span
                  layoutId="sidebar-highlight"
                  className="absolute inset-0 rounded-md bg-card"
                  transition={reduced ? REDUCED : { type: "spring", stiffness: 520, damping: 38, mass: 0.7 }}
                  aria-hidden
                />
              ) : null}
              <Icon className="relative" aria-hidden />
              {open ? <span className="relative">{label}</span> : null}
            </Button>
          );
          return open ? (
            <div key={view}>{button}</div>
          ) : (
            <Tooltip key={view} label={label} side="right">
              {button}
            </Tooltip>
          );
        })}
      </nav>

      {version !== null ? (
        <div className={cx("mt-2 flex shrink-0", open ? "" : "justify-center")}>
          <Tooltip label={updateLabel} side="right">
            <button
              type="button"
              aria-label={updateLabel}
              disabled={updateDisabled}
              onClick={() => frame.setUpdate({ promptOpen: true })}
              className={cx(
                "inline-flex h-8 items-center gap-1.5 rounded-md text-xs font-medium transition-colors",
                "bg-[oklch(96.2%_.059_95.617)] text-[oklch(27.9%_.077_45.635)] hover:bg-[oklch(92.4%_.12_95.746)]",
                "outline-none focus-visible:ring-2 focus-visible:ring-ring focus-visible:ring-offset-2",
                "disabled:pointer-events-none disabled:opacity-45 [&_svg]:size-4",
                open ? "w-full px-2.5" : "size-8 justify-center",
              )}
            >
              <ArrowUpCircle aria-hidden />
              {open ? <span>{updateLabel}</span> : null}
            </button>
          </Tooltip>
        </div>
      ) : null}
    </motion.aside>
  );
}
