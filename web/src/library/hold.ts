import { useEffect, useRef, useState, type MouseEvent, type PointerEvent, type RefObject } from "react";
import { toast } from "sonner";

import { DRAG_FAILED } from "../lib/desktop-text";
import { assetUrl } from "../lib/file-address";
import { dragImage } from "./drag-out";
import type { LibraryOperations } from "./library-operations";

export const HOLD_MS = 350;

export interface HoldClip {
  jobId: number;
  path: string;
}

interface Hold {
  alive: boolean;
  end(): void;
}

// Pressing a clip and holding it still drags its file (and, when it is
// selected, every selected clip) out of the window.
export function useHold({
  operations,
  clip,
  clips,
  thumb,
  enabled,
}: {
  operations: LibraryOperations;
  clip: HoldClip;
  // The clips to hand over when this one is pressed.
  clips: () => HoldClip[];
  thumb: RefObject<HTMLElement | null>;
  enabled: boolean;
}) {
  const hold = useRef<Hold | null>(null);
  const swallow = useRef(false);
  const [dragging, setDragging] = useState(false);

  useEffect(() => () => hold.current?.end(), []);

  const prepare = async (current: Hold, box: DOMRect, press: { x: number; y: number }) => {
    swallow.current = true;
    setDragging(true);
    const wanted = clips();
    try {
      const files = await operations.draggableFiles(wanted);
      if (!current.alive || files.length === 0) return setDragging(false);
      const own = files[Math.max(0, wanted.findIndex((item) => item.path === clip.path))];
      const image = await dragImage(assetUrl(own.iconPath), box, press);
      if (!current.alive) return setDragging(false);
      const { dropped, startedAt } = await operations.dragOut(files, wanted, image);
      current.end();
      setDragging(false);
      if (dropped) await operations.confirmDrop(files.length, startedAt);
    } catch (failure) {
      console.error("Clip drag failed", failure);
      current.end();
      setDragging(false);
      toast.error(DRAG_FAILED);
    }
  };

  const onPointerDown = (event: PointerEvent<HTMLElement>) => {
    if (!enabled || event.button !== 0) return;
    if ((event.target as Element).closest("input, textarea, [data-menu-trigger]")) return;
    hold.current?.end();
    swallow.current = false;
    const element = thumb.current;
    if (!element) return;
    const box = element.getBoundingClientRect();
    const press = { x: event.clientX - box.left, y: event.clientY - box.top };
    const current: Hold = {
      alive: true,
      end() {
        if (!current.alive) return;
        current.alive = false;
        clearTimeout(timer);
        document.removeEventListener("pointerup", current.end, true);
        document.removeEventListener("pointercancel", current.end, true);
        window.removeEventListener("blur", current.end);
        if (hold.current === current) hold.current = null;
      },
    };
    const timer = setTimeout(() => {
      if (current.alive) void prepare(current, box, press);
    }, HOLD_MS);
    document.addEventListener("pointerup", current.end, true);
    document.addEventListener("pointercancel", current.end, true);
    window.addEventListener("blur", current.end);
    hold.current = current;
  };

  // The click that ends a hold neither selects nor opens.
  const onClickCapture = (event: MouseEvent) => {
    if (!swallow.current) return;
    swallow.current = false;
    event.stopPropagation();
    event.preventDefault();
  };

  return { dragging, onPointerDown, onClickCapture };
}
