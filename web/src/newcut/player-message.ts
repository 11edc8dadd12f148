// Messages the website's player page posts to the New cut dialog.

import { cutTitle } from "./cut";

export const PLAYER_MESSAGE_TYPE = "mivra:player";

// The accepted fields, to be applied in this order.
export interface PlayerUpdate {
  time?: number;
  duration?: number;
  title?: string;
  ready?: true;
  error?: number;
}

export interface PlayerChannel {
  origin: string;
  frame: MessageEventSource | null;
  videoId: string;
}

type MessageLike = Pick<MessageEvent, "origin" | "source" | "data">;

function isRecord(value: unknown): value is Record<string, unknown> {
  return typeof value === "object" && value !== null && !Array.isArray(value);
}

// The update a message carries, or null when it is not from this dialog's
// frame, for its video, in the player's own form.
export function readPlayerMessage(event: MessageLike, channel: PlayerChannel): PlayerUpdate | null {
  if (event.origin !== channel.origin) return null;
  if (channel.frame === null || event.source !== channel.frame) return null;
  const data: unknown = event.data;
  if (!isRecord(data) || data.type !== PLAYER_MESSAGE_TYPE || data.videoId !== channel.videoId) {
    return null;
  }
  const update: PlayerUpdate = {};
  const { time, duration, title, ready, error } = data;
  if (typeof time === "number" && Number.isFinite(time)) update.time = time;
  if (typeof duration === "number" && Number.isFinite(duration) && duration > 0) {
    update.duration = duration;
  }
  if (typeof title === "string") {
    const cut = cutTitle(title);
    if (cut !== null) update.title = cut;
  }
  if (ready === true) update.ready = true;
  if (typeof error === "number") update.error = error;
  return update;
}
