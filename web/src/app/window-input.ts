import { useEffect } from "react";

import type { Sounds } from "../state/sounds";

export function isEditable(target: EventTarget | null): boolean {
  if (!(target instanceof Element)) return false;
  return target.closest("input, textarea, [contenteditable]:not([contenteditable=false])") !== null;
}

// Window-wide input rules: the web view's own menu only inside marked
// surfaces, no select-all of the page, and audio woken by the first press.
export function useWindowInput(sounds: Sounds) {
  useEffect(() => {
    const onContextMenu = (event: MouseEvent) => {
      const target = event.target instanceof Element ? event.target : null;
      if (!target?.closest("[data-mivra-context]")) event.preventDefault();
    };
    const onKeyDown = (event: KeyboardEvent) => {
      sounds.wake();
      const selectAll = (event.ctrlKey || event.metaKey) && event.key.toLowerCase() === "a";
      if (selectAll && !isEditable(event.target)) event.preventDefault();
    };
    const onPointerDown = () => sounds.wake();
    window.addEventListener("contextmenu", onContextMenu);
    window.addEventListener("keydown", onKeyDown, true);
    window.addEventListener("pointerdown", onPointerDown, true);
    return () => {
      window.removeEventListener("contextmenu", onContextMenu);
      window.removeEventListener("keydown", onKeyDown, true);
      window.removeEventListener("pointerdown", onPointerDown, true);
    };
  }, [sounds]);
}
