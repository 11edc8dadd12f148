import { Toaster } from "sonner";

// The window's one toast area.
export function Toasts() {
  return (
    <Toaster
      position="bottom-right"
      theme="light"
      closeButton
      toastOptions={{
        className: "!bg-card !text-foreground !border !border-border !font-sans",
      }}
    />
  );
}
