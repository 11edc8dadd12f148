import { useRef, type ReactNode } from "react";
import { Dialog as D } from "radix-ui";
import { X } from "lucide-react";

import { cx } from "../lib/cx";
import { FOCUS_RING } from "./Button";

export interface DialogFrameProps {
  open: boolean;
  onOpenChange?: (open: boolean) => void;
  title: ReactNode;
  description?: ReactNode;
  // Dialogs that may not be dismissed (set-up, work in progress) say so.
  dismissible?: boolean;
  closeButton?: boolean;
  // A width class such as "w-96"; 28 rem unless set.
  widthClass?: string;
  className?: string;
  children?: ReactNode;
}

// The frame every dialog shares: modal, a dimmed overlay, a centred card.
export function DialogFrame({
  open,
  onOpenChange,
  title,
  description,
  dismissible = true,
  closeButton = true,
  widthClass = "w-md",
  className,
  children,
}: DialogFrameProps) {
  const change = (next: boolean) => {
    if (!next && !dismissible) return;
    onOpenChange?.(next);
  };
  const block = (event: Event) => {
    if (!dismissible) event.preventDefault();
  };
  // Dialogs here open from state, not from a trigger, so focus goes back by hand.
  const returnTo = useRef<HTMLElement | null>(null);
  const remember = () => {
    returnTo.current = document.activeElement instanceof HTMLElement ? document.activeElement : null;
  };
  const giveBack = (event: Event) => {
    event.preventDefault();
    if (returnTo.current?.isConnected) returnTo.current.focus();
    returnTo.current = null;
  };
  return (
    <D.Root open={open} onOpenChange={change}>
      <D.Portal>
        <D.Overlay className="fixed inset-0 z-50 bg-foreground/15" />
        <D.Content
          onOpenAutoFocus={remember}
          onCloseAutoFocus={giveBack}
          onEscapeKeyDown={block}
          onPointerDownOutside={block}
          onInteractOutside={block}
          className={cx(
            "dialog-in fixed top-1/2 left-1/2 z-50 max-w-[calc(100vw-2rem)] -translate-x-1/2 -translate-y-1/2",
            "rounded-lg bg-card p-5 text-card-foreground outline-none",
            widthClass,
            className,
          )}
          {...(description ? {} : { "aria-describedby": undefined })}
        >
          <D.Title className="pr-8 text-[1.125rem] font-medium">{title}</D.Title>
          {description ? (
            <D.Description className="mt-1 text-[0.8125rem] text-muted-foreground">
              {description}
            </D.Description>
          ) : null}
          {children}
          {closeButton && dismissible ? (
            <D.Close
              aria-label="Close dialog"
              className={cx(
                "absolute top-3 right-3 inline-flex size-7 items-center justify-center rounded-sm text-muted-foreground hover:bg-secondary hover:text-foreground",
                FOCUS_RING,
              )}
            >
              <X className="size-4" aria-hidden />
            </D.Close>
          ) : null}
        </D.Content>
      </D.Portal>
    </D.Root>
  );
}
