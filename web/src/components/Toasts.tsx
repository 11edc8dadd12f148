import { Toaster } from "sonner";

const TOAST_STYLE = {
  background: "var(--card)",
  color: "var(--foreground)",
  border: "1px solid var(--border)",
  fontFamily: "var(--font-sans)",
};

// The window's one toast area.
export function Toasts() {
  return (
    <Toaster
      position="bottom-right"
      theme="light"
      closeButton
      toastOptions={{ style: TOAST_STYLE }}
    />
  );
}
