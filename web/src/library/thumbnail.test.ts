import { describe, expect, it } from "vitest";

import type { LibrarySource } from "./model";
import { thumbnailAddress } from "./thumbnail";

describe("thumbnail address", () => {
  const origin = "https://thumbs.test";
  it.each<[LibrarySource, string | null]>([
    [{ kind: "youtube", url: "https://www.youtube.com/watch?v=dQw4w9WgXcQ&t=3" }, "https://thumbs.test/vi/dQw4w9WgXcQ/hqdefault.jpg"],
    [{ kind: "youtube", url: "https://youtu.be/dQw4w9WgXcQ?t=3" }, "https://thumbs.test/vi/dQw4w9WgXcQ/hqdefault.jpg"],
    [{ kind: "youtube", url: "https://m.youtube.com/watch?v=a%2Fb" }, "https://thumbs.test/vi/a%2Fb/hqdefault.jpg"],
    [{ kind: "youtube", url: "https://youtu.be/" }, null],
    [{ kind: "youtube", url: "https://www.youtube.com/shorts/abc" }, null],
    [{ kind: "youtube", url: "not a link" }, null],
    [{ kind: "local", path: "/films/a.mp4", title: "A" }, null],
  ])("%o → %s", (source, address) => expect(thumbnailAddress(source, origin)).toBe(address));
});
