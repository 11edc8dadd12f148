import { useState } from "react";

import { cx } from "../lib/cx";
import { avatarDisplayName, avatarInitial, avatarSource, avatarSourceAfterError } from "./avatar";

export interface AvatarProps {
  name: string;
  email: string;
  picture: string;
  fallback: string;
  className?: string;
}

// A person's round picture, or their initial when there is none.
export function Avatar(props: AvatarProps) {
  // A new picture address starts again from that picture.
  return <AvatarImage key={`${props.picture}\n${props.fallback}`} {...props} />;
}

function AvatarImage({ name, email, picture, fallback, className }: AvatarProps) {
  const displayName = avatarDisplayName(name, email);
  const [source, setSource] = useState(() => avatarSource(picture, fallback));
  const round = cx("shrink-0 rounded-full", className);
  if (source === null) {
    return (
      <span
        className={cx(round, "inline-flex items-center justify-center bg-primary font-bold text-white")}
        {...(displayName ? { role: "img", "aria-label": displayName } : { "aria-hidden": true })}
      >
        {avatarInitial(displayName)}
      </span>
    );
  }
  return (
    <img
      src={source}
      alt={displayName}
      draggable={false}
      className={cx(round, "object-cover")}
      onError={() => {
        const next = avatarSourceAfterError(source, fallback);
        if (next !== null) setSource(next);
      }}
    />
  );
}
