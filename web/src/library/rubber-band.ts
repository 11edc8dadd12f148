export interface Point {
  x: number;
  y: number;
}

export interface Box {
  left: number;
  top: number;
  right: number;
  bottom: number;
}

// A band shows, and selects, once either side reaches this many pixels.
export const BAND_THRESHOLD = 4;

export function bandBox(start: Point, pointer: Point): Box | null {
  const box = {
    left: Math.min(start.x, pointer.x),
    top: Math.min(start.y, pointer.y),
    right: Math.max(start.x, pointer.x),
    bottom: Math.max(start.y, pointer.y),
  };
  const shown = box.right - box.left >= BAND_THRESHOLD || box.bottom - box.top >= BAND_THRESHOLD;
  return shown ? box : null;
}

// Boxes meet when they overlap or touch at an edge.
export function boxesMeet(a: Box, b: Box): boolean {
  return a.left <= b.right && b.left <= a.right && a.top <= b.bottom && b.top <= a.bottom;
}
