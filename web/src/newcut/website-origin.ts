// The product website's origin, as the shell hands it to the page in the
// object it injects into the top frame; null when it is absent.
export function websiteOrigin(): string | null {
  const handed = (globalThis as { __MIVRA__?: { websiteOrigin?: unknown } }).__MIVRA__;
  const origin = handed?.websiteOrigin;
  return typeof origin === "string" && origin !== "" ? origin : null;
}
