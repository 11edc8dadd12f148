import type { LibraryArtifact } from "./model";

const STANDARD_HEIGHTS = [144, 240, 360, 480, 720, 1080, 1440, 2160, 4320];

// The standard height nearest to the picture's short side; a tie takes the
// smaller one. Only video artifacts have a quality.
export function quality(artifact: LibraryArtifact): number | null {
  if (artifact.kind !== "video" || artifact.height == null) return null;
  const side =
    artifact.width == null ? artifact.height : Math.min(artifact.width, artifact.height);
  let best = STANDARD_HEIGHTS[0];
  for (const height of STANDARD_HEIGHTS) {
    if (Math.abs(height - side) < Math.abs(best - side)) best = height;
  }
  return best;
}

// The raised mark beside a quality in the details dialog.
export function qualityMark(height: number): string | null {
  if (height >= 4320) return "8K";
  if (height >= 2160) return "4K";
  if (height >= 720) return "HD";
  return null;
}
