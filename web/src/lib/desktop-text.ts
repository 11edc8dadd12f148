// Texts that name parts of the desktop (this computer, the system tray, the
// file manager), kept together so every view speaks the Linux desktop's words.

export const SETUP_DESCRIPTION = "Choose how Mivra runs on this computer.";
export const KEEP_IN_TRAY = "Keep Mivra in the system tray";
export const SHOW_IN_FOLDER = "Show in folder";
export const RESTORE_ACCESS_HINT =
  "If this stays here, open Settings → Choose and select your output folder to restore folder access.";
export const COPY_FAILED = "Couldn't copy these files. Show them in the file manager and try again.";
export const DRAG_FAILED = "Couldn't start dragging. Show the file in the file manager and try again.";
