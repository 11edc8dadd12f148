import type { Client } from "../lib/client";
import { withoutPhys } from "./png";

// What the library's drags out of the window left behind: the files handed to
// the last drag, mapped back to the library paths they stand for (so a drop
// onto a folder finds its clips), and when a drop last landed on a folder.
export class DragOuts {
  private handed = new Map<string, string>();
  private folderDropAt = -Infinity;

  started(pairs: readonly (readonly [handed: string, library: string])[]): void {
    this.handed = new Map(pairs);
  }

  libraryPath(path: string): string {
    return this.handed.get(path) ?? path;
  }

  noteFolderDrop(at: number): void {
    this.folderDropAt = at;
  }

  folderDropSince(at: number): boolean {
    return this.folderDropAt >= at;
  }
}

export interface DragArtifact {
  path: string;
  iconPath: string;
}

function readDragArtifact(value: unknown): DragArtifact {
  const answer = value as Partial<DragArtifact> | null;
  if (typeof answer?.path !== "string" || typeof answer.iconPath !== "string") {
    throw new Error("The drag preparation gave an unreadable answer");
  }
  return { path: answer.path, iconPath: answer.iconPath };
}

export async function draggableArtifact(
  client: Client,
  jobId: number,
  path: string,
): Promise<DragArtifact> {
  return readDragArtifact(await client.call("draggable_artifact", { jobId, path }));
}

function canvas(width: number, height: number): [HTMLCanvasElement, CanvasRenderingContext2D] {
  const element = document.createElement("canvas");
  element.width = width;
  element.height = height;
  const context = element.getContext("2d");
  if (!context) throw new Error("No 2D canvas");
  return [element, context];
}

function pngBytes(element: HTMLCanvasElement): Promise<Uint8Array> {
  return new Promise((resolve, reject) =>
    element.toBlob((blob) => {
      if (!blob) return reject(new Error("The drag image could not be encoded"));
      blob.arrayBuffer().then((buffer) => resolve(new Uint8Array(buffer)), reject);
    }, "image/png"),
  );
}

function base64(bytes: Uint8Array): string {
  let text = "";
  for (let at = 0; at < bytes.length; at += 0x8000) {
    text += String.fromCharCode(...bytes.subarray(at, at + 0x8000));
  }
  return btoa(text);
}

// The picture under the pointer: the icon centred on the tile's backdrop,
// placed so the press point sits at the image's centre.
export async function dragImage(
  iconUrl: string,
  box: { width: number; height: number },
  press: { x: number; y: number },
): Promise<string> {
  const [tile, tileContext] = canvas(Math.ceil(box.width), Math.ceil(box.height));
  tileContext.fillStyle = "#EEEAE2";
  tileContext.fillRect(0, 0, tile.width, tile.height);
  const icon = new Image();
  icon.crossOrigin = "anonymous";
  icon.src = iconUrl;
  await icon.decode();
  const scale = Math.min(tile.width / icon.naturalWidth, tile.height / icon.naturalHeight);
  const width = icon.naturalWidth * scale;
  const height = icon.naturalHeight * scale;
  tileContext.drawImage(icon, (tile.width - width) / 2, (tile.height - height) / 2, width, height);

  const [whole, wholeContext] = canvas(
    Math.ceil(2 * Math.max(press.x, box.width - press.x)),
    Math.ceil(2 * Math.max(press.y, box.height - press.y)),
  );
  wholeContext.drawImage(tile, whole.width / 2 - press.x, whole.height / 2 - press.y);
  return `data:image/png;base64,${base64(withoutPhys(await pngBytes(whole)))}`;
}

export async function startDrag(client: Client, files: string[], image: string): Promise<unknown> {
  return client.call("drag.start_drag", { item: files, image, options: { mode: "copy" } });
}
