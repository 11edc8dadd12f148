// The product website's origin: the shell hands it to the page in the same
// frozen object as the file bases (the one value its frame policy admits).
export function websiteOrigin(): string | null {
  const handed = (globalThis as { __MIVRA_FILES__?: { websiteOrigin?: unknown } }).__MIVRA_FILES__;
  const origin = handed?.websiteOrigin;
  return typeof origin === "string" && origin !== "" ? origin : null;
}
