// Addresses of local files in the page: images through the asset scheme,
// <video>/<audio> through the loopback media server (the web view's media
// pipeline cannot read a custom scheme). The shell injects both bases into
// the top frame as a frozen object; the browser test host injects the same.

export interface FileBases {
  asset?: string;
  media?: string;
}

const DEFAULT_ASSET_BASE = "mivra-asset://localhost";

function bases(): FileBases {
  const handed = (globalThis as { __MIVRA_FILES__?: unknown }).__MIVRA_FILES__;
  return typeof handed === "object" && handed !== null ? (handed as FileBases) : {};
}

// Each path segment on its own, so "/", "?", "#" and "%" inside a name stay
// part of that name.
export function encodePath(path: string): string {
  return path.split("/").map(encodeURIComponent).join("/");
}

function join(base: string, path: string): string {
  const encoded = encodePath(path);
  return base.endsWith("/") && encoded.startsWith("/")
    ? base + encoded.slice(1)
    : base + encoded;
}

export function assetUrl(path: string, given: FileBases = bases()): string {
  return join(given.asset ?? DEFAULT_ASSET_BASE, path);
}

// Without a media server (it failed to start) the asset address is the best
// there is: images still show, and the player reports that it cannot play.
export function mediaUrl(path: string, given: FileBases = bases()): string {
  return join(given.media ?? given.asset ?? DEFAULT_ASSET_BASE, path);
}
