// Which YouTube video a pasted or typed link names.

import { YOUTUBE_MAIN_DOMAIN, YOUTUBE_SHORT_DOMAIN } from "../lib/records";

const VIDEO_ID = /^[A-Za-z0-9_-]{11}$/;
const SECOND_SEGMENT_KINDS = new Set(["shorts", "embed", "live"]);

function candidateId(url: URL): string | null {
  const host = url.hostname.toLowerCase();
  const segments = url.pathname.split("/").filter((segment) => segment !== "");
  if (host === YOUTUBE_SHORT_DOMAIN) return segments[0] ?? null;
  if (host !== YOUTUBE_MAIN_DOMAIN && !host.endsWith(`.${YOUTUBE_MAIN_DOMAIN}`)) return null;
  if (url.pathname === "/watch") return url.searchParams.get("v");
  if (segments.length >= 2 && SECOND_SEGMENT_KINDS.has(segments[0])) return segments[1];
  return null;
}

// The video id of a link text, or null when the text names no video.
export function videoIdOf(text: string): string | null {
  let url: URL;
  try {
    url = new URL(text.trim());
  } catch {
    return null;
  }
  if (url.protocol !== "https:" && url.protocol !== "http:") return null;
  const id = candidateId(url);
  return id !== null && VIDEO_ID.test(id) ? id : null;
}

// The watch-page address the back end warms its media cache with.
export function watchUrl(videoId: string): string {
  return `https://www.${YOUTUBE_MAIN_DOMAIN}/watch?v=${encodeURIComponent(videoId)}`;
}
