// Local files in the page: images through the asset scheme, media through the
// loopback media server. Both bases come from the shell.
interface FileBases {
  asset?: string;
  media?: string;
}

function bases(): FileBases {
  return ((globalThis as { __MIVRA_FILES__?: FileBases }).__MIVRA_FILES__ ?? {}) as FileBases;
}

const encoded = (path: string) => path.split("/").map(encodeURIComponent).join("/");

export function assetUrl(path: string): string {
  return `${bases().asset ?? "mivra-asset://localhost"}${encoded(path)}`;
}

export function mediaUrl(path: string): string {
  return `${bases().media ?? bases().asset ?? "mivra-asset://localhost"}${encoded(path)}`;
}
