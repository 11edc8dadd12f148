import { describe, expect, it } from "vitest";

import { videoIdOf, watchUrl } from "./link";

const ID = "dQw4w9WgXcQ";

describe("videoIdOf", () => {
  it.each([
    ["watch link", `https://www.youtube.com/watch?v=${ID}`, ID],
    ["spaces around", `  https://www.youtube.com/watch?v=${ID}\n`, ID],
    ["upper-case host", `https://WWW.YouTube.COM/watch?v=${ID}`, ID],
    ["m. subdomain", `https://m.youtube.com/watch?v=${ID}&t=5`, ID],
    ["bare main domain", `https://youtube.com/watch?list=x&v=${ID}`, ID],
    ["plain http passes here", `http://www.youtube.com/watch?v=${ID}`, ID],
    ["short link with a query", `https://youtu.be/${ID}?t=5`, ID],
    ["short link, extra segments", `https://youtu.be/${ID}/more`, ID],
    ["shorts", `https://www.youtube.com/shorts/${ID}`, ID],
    ["embed", `https://www.youtube.com/embed/${ID}?start=3`, ID],
    ["live", `https://www.youtube.com/live/${ID}`, ID],
    ["id with _ and -", "https://youtu.be/a_b-c_d-e_f", "a_b-c_d-e_f"],
    ["port on the host", `https://www.youtube.com:443/watch?v=${ID}`, ID],
  ])("%s yields the id", (_name, text, expected) => {
    expect(videoIdOf(text)).toBe(expected);
  });

  it.each([
    ["watch with a trailing slash", `https://www.youtube.com/watch/?v=${ID}`],
    ["watch as a folder", `https://www.youtube.com/watch/${ID}`],
    ["10-character id", "https://youtu.be/dQw4w9WgXc"],
    ["12-character id", "https://youtu.be/dQw4w9WgXcQQ"],
    ["id with another character", "https://youtu.be/dQw4w9WgX.Q"],
    ["watch without v", "https://www.youtube.com/watch?x=1"],
    ["ftp scheme", `ftp://youtu.be/${ID}`],
    ["javascript scheme", `javascript:alert('https://youtu.be/${ID}')`],
    ["lookalike domain", `https://notyoutube.com/watch?v=${ID}`],
    ["domain as a prefix", `https://youtube.com.example.org/watch?v=${ID}`],
    ["subdomain of the short domain", `https://www.youtu.be/${ID}`],
    ["short link without an id", "https://youtu.be/"],
    ["shorts without an id", "https://www.youtube.com/shorts/"],
    ["other path", `https://www.youtube.com/channel/${ID}`],
    ["not a URL", ID],
    ["empty", ""],
    ["relative path", `/watch?v=${ID}`],
  ])("%s yields none", (_name, text) => {
    expect(videoIdOf(text)).toBeNull();
  });
});

describe("watchUrl", () => {
  it("is the https watch page on the www host", () => {
    expect(watchUrl(ID)).toBe(`https://www.youtube.com/watch?v=${ID}`);
  });
});
