import { ChevronRight, Search } from "lucide-react";
import { AnimatePresence, motion } from "motion/react";

import { dragHandler } from "../app/drag";
import { FOCUS_RING } from "../components/Button";
import type { Client } from "../lib/client";
import { cx } from "../lib/cx";

const EASE = [0.22, 1, 0.36, 1] as const;

// The top of the library: where the user is (Home and the open folder's
// path) and the search field. The header also drags the window.
export function LibraryHeader({
  client,
  current,
  search,
  reduced,
  onGo,
  onSearch,
}: {
  client: Client;
  current: string;
  search: string;
  reduced: boolean;
  onGo(folder: string): void;
  onSearch(text: string): void;
}) {
  return (
    <header className="relative shrink-0 px-7 pt-9 pb-3" onPointerDown={dragHandler(client)}>
      <div className="flex items-center gap-4">
        <Breadcrumb current={current} reduced={reduced} onGo={onGo} />
        <label className="relative flex w-64 items-center">
          <Search className="pointer-events-none absolute left-2.5 size-4 text-muted-foreground" aria-hidden />
          <input
            type="search"
            value={search}
            placeholder="Search clips"
            aria-label="Search clips"
            onChange={(event) => onSearch(event.currentTarget.value)}
            className={cx("h-8 w-full rounded-md border border-input bg-background pr-2 pl-8 text-sm", FOCUS_RING)}
          />
        </label>
      </div>
    </header>
  );
}

function Breadcrumb({ current, reduced, onGo }: { current: string; reduced: boolean; onGo(folder: string): void }) {
  const segments = current === "" ? [] : current.split("/");
  return (
    <nav aria-label="Breadcrumb" className="min-w-0 flex-1">
      <ol className="flex min-w-0 items-center gap-1 text-[1.125rem] font-medium">
        <li>
          <button
            type="button"
            className={cx("rounded-sm px-1 hover:bg-secondary", FOCUS_RING)}
            aria-current={current === "" ? "page" : undefined}
            onClick={() => onGo("")}
          >
            Home
          </button>
        </li>
        <AnimatePresence initial={false}>
          {segments.map((segment, index) => {
            const path = segments.slice(0, index + 1).join("/");
            return (
              <motion.li
                key={path}
                className="flex min-w-0 items-center gap-1"
                initial={{ opacity: 0, x: reduced ? 0 : -8 }}
                animate={{ opacity: 1, x: 0 }}
                exit={{ opacity: 0, x: reduced ? 0 : -6 }}
                transition={{ duration: reduced ? 0.01 : 0.16, ease: EASE }}
              >
                <ChevronRight className="size-4 shrink-0 text-muted-foreground" aria-hidden />
                <button
                  type="button"
                  className={cx("truncate rounded-sm px-1 hover:bg-secondary", FOCUS_RING)}
                  aria-current={index === segments.length - 1 ? "page" : undefined}
                  onClick={() => onGo(path)}
                >
                  {segment}
                </button>
              </motion.li>
            );
          })}
        </AnimatePresence>
      </ol>
    </nav>
  );
}
