// Local files in the page: images through the asset scheme, media through the
// loopback media server. Both bases come from the shell.
export { assetUrl, mediaUrl } from "../lib/file-address";
