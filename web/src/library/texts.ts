// Toast texts of the library operations.

export const copiedText = (count: number) =>
  count === 1 ? "File copied. Paste it anywhere." : `${count} files copied. Paste them anywhere.`;

export const movedText = (count: number, folder: string) =>
  count === 1 ? `Moved to ${folder}.` : `${count} files moved to ${folder}.`;

export const trashedText = (count: number) =>
  count === 1 ? "Moved to Trash." : `${count} items moved to Trash.`;

export const droppedText = (count: number) =>
  count === 1 ? "File dropped." : `${count} files dropped.`;

export const MOVE_FAILED = "Couldn't move these files. Try again.";
export const MOVE_REFRESH_FAILED = "Files moved, but the library couldn't refresh. Reopen Mivra.";
export const DELETE_FAILED = "Couldn't remove these items. Try again.";
export const DELETE_REFRESH_FAILED = "Items removed, but the library couldn't refresh. Reopen Mivra.";
export const DROPS_UNAVAILABLE = "Folder drops are unavailable. Restart Mivra and try again.";
