import { AudioLines, File } from "lucide-react";
import { useEffect, useRef, useState } from "react";

import { useServices } from "../state/context";
import { assetUrl, mediaUrl } from "../lib/file-address";
import { frameIndex, framePosition, pointerFraction } from "./storyboard";

export const STORYBOARD_ACTIVE = "mivra:storyboard-active";

// True once the element has come into view; each fallback video is a media
// pipeline, so only tiles the user can see get one.
function useSeen<T extends Element>(): [React.RefObject<T | null>, boolean] {
  const ref = useRef<T>(null);
  // Without an observer there is no telling: every tile counts as seen.
  const [seen, setSeen] = useState(() => typeof IntersectionObserver !== "function");
  useEffect(() => {
    const element = ref.current;
    if (!element || seen) return;
    const observer = new IntersectionObserver((entries) => {
      if (entries.some((entry) => entry.isIntersecting)) setSeen(true);
    });
    observer.observe(element);
    return () => observer.disconnect();
  }, [seen]);
  return [ref, seen];
}

function Poster({ poster, path, video }: { poster: string | null; path: string; video: boolean }) {
  const [ref, seen] = useSeen<HTMLDivElement>();
  // A thumbnail that cannot be fetched gives way to the clip's own picture.
  const [failed, setFailed] = useState<string | null>(null);
  return (
    <div ref={ref} className="flex size-full items-center justify-center">
      {poster && failed !== poster ? (
        <img
          src={poster}
          alt=""
          draggable={false}
          className="size-full object-contain"
          onError={() => setFailed(poster)}
        />
      ) : video && seen ? (
        <video
          src={mediaUrl(path)}
          preload="metadata"
          muted
          playsInline
          className="size-full object-contain"
        />
      ) : (
        <File className="size-8 text-muted-foreground" aria-hidden />
      )}
    </div>
  );
}

// A video tile's picture: the poster at rest, and while the pointer moves
// over it the storyboard frame under the pointer.
export function StoryboardHover({
  path,
  poster,
  disabled,
}: {
  path: string;
  poster: string | null;
  disabled: boolean;
}) {
  const { client } = useServices();
  const [sheet, setSheet] = useState<string | null>(null);
  const loading = useRef(false);
  const [active, setActive] = useState(false);
  const [fraction, setFraction] = useState(0);

  useEffect(() => {
    const deactivate = () => {
      setActive(false);
      setFraction(0);
    };
    const onAnnounce = (event: Event) => {
      if ((event as CustomEvent<string>).detail !== path) deactivate();
    };
    const onPointerOut = (event: PointerEvent) => {
      if (event.relatedTarget === null) deactivate();
    };
    document.addEventListener(STORYBOARD_ACTIVE, onAnnounce);
    window.addEventListener("pointerout", onPointerOut);
    window.addEventListener("blur", deactivate);
    if (disabled) deactivate();
    return () => {
      document.removeEventListener(STORYBOARD_ACTIVE, onAnnounce);
      window.removeEventListener("pointerout", onPointerOut);
      window.removeEventListener("blur", deactivate);
    };
  }, [path, disabled]);

  const onEnter = () => {
    if (disabled) return;
    document.dispatchEvent(new CustomEvent(STORYBOARD_ACTIVE, { detail: path }));
    setActive(true);
    if (sheet !== null || loading.current) return;
    loading.current = true;
    client
      .call("clip_storyboard", { path })
      .then((answer) => {
        if (typeof answer === "string") setSheet(assetUrl(answer));
      })
      // The poster stays; the next hover tries again.
      .catch(() => undefined)
      .finally(() => {
        loading.current = false;
      });
  };
  const onMove = (event: React.PointerEvent<HTMLDivElement>) => {
    if (disabled) return;
    const box = event.currentTarget.getBoundingClientRect();
    setFraction(pointerFraction(event.clientX, box.left, box.width));
  };
  const onLeave = () => {
    setActive(false);
    setFraction(0);
  };

  const scrubbing = active && sheet !== null;
  // The sheet lies over the poster and lets the pointer through, so the
  // element under a press stays in place and its click still arrives.
  return (
    <div
      className="relative flex size-full items-center justify-center"
      data-storyboard={scrubbing ? "active" : "idle"}
      onPointerEnter={onEnter}
      onPointerMove={onMove}
      onPointerLeave={onLeave}
    >
      <Poster poster={poster} path={path} video />
      {scrubbing ? (
        <div className="pointer-events-none absolute inset-0 flex items-center bg-secondary">
          <div
            className="relative aspect-video w-full bg-no-repeat"
            data-frame={frameIndex(fraction)}
            style={{
              backgroundImage: `url("${sheet}")`,
              backgroundSize: "400% 300%",
              backgroundPosition: framePosition(frameIndex(fraction)),
            }}
          >
            <div
              className="absolute inset-y-0 w-[1.5px] bg-primary"
              style={{ left: `${fraction * 100}%` }}
              aria-hidden
            />
          </div>
        </div>
      ) : null}
    </div>
  );
}

export function StillThumbnail({ poster, path }: { poster: string | null; path: string }) {
  return <Poster poster={poster} path={path} video={false} />;
}

export function AudioBadge() {
  return (
    <span
      role="img"
      aria-label="Audio clip"
      className="absolute top-1.5 left-1.5 flex size-6 items-center justify-center rounded-full bg-black/70 text-white"
    >
      <AudioLines className="size-3.5" aria-hidden />
    </span>
  );
}
