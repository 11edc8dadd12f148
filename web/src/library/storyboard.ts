// A storyboard is a sheet of 4 columns and 3 rows of frames, row by row.
const COLUMNS = 4;
const FRAMES = 12;

export function pointerFraction(pointerX: number, boxLeft: number, boxWidth: number): number {
  if (!(boxWidth > 0)) return 0;
  return Math.min(1, Math.max(0, (pointerX - boxLeft) / boxWidth));
}

export function frameIndex(fraction: number): number {
  return Math.min(FRAMES - 1, Math.max(0, Math.floor(fraction * FRAMES)));
}

// CSS background position of a frame within the 400 % × 300 % sheet.
export function framePosition(index: number): string {
  const x = (index % COLUMNS) * (100 / 3);
  const y = Math.floor(index / COLUMNS) * 50;
  return `${x}% ${y}%`;
}
