import { YOUTUBE_SHORT_DOMAIN as SHORT_LINK_HOST } from "../lib/records";
import type { LibrarySource } from "./model";

// The thumbnail host comes from the build; tests point it elsewhere.
export const THUMBNAIL_ORIGIN: string =
  (import.meta.env.VITE_THUMBNAIL_ORIGIN as string | undefined) || "https://i.ytimg.com";

function videoId(link: string): string | null {
  let url: URL;
  try {
    url = new URL(link);
  } catch {
    return null;
  }
  const id = url.hostname === SHORT_LINK_HOST ? url.pathname.slice(1) : url.searchParams.get("v");
  return id ? id : null;
}

// YouTube's public thumbnail of the source video, or none for local sources.
export function thumbnailAddress(
  source: LibrarySource,
  origin: string = THUMBNAIL_ORIGIN,
): string | null {
  if (source.kind !== "youtube") return null;
  const id = videoId(source.url);
  return id === null ? null : `${origin}/vi/${encodeURIComponent(id)}/hqdefault.jpg`;
}
