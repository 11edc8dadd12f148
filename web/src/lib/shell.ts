import type { Client } from "./client";

// Shell services ride the command path as "<service>.<operation>".
export const SETTINGS_FILE = "settings.json";
export const FOLDER_DIALOG_TITLE = "Choose Mivra output folder";

export interface SettingsStore {
  get(key: string): Promise<unknown>;
  set(key: string, value: unknown): Promise<void>;
}

// Opens the settings file with automatic saving: every set reaches the disk.
// An absent key reads as null.
export async function openSettings(client: Client): Promise<SettingsStore> {
  const rid = await client.call("store.load", { path: SETTINGS_FILE, autoSave: true });
  if (typeof rid !== "number") throw new Error("The settings store gave no handle");
  return {
    async get(key) {
      return (await client.call("store.get", { rid, key })) ?? null;
    },
    async set(key, value) {
      await client.call("store.set", { rid, key, value });
    },
  };
}

// The native folder dialog; null when the user chose nothing.
export async function chooseFolder(client: Client): Promise<string | null> {
  const picked = await client.call("dialog.open", {
    directory: true,
    multiple: false,
    title: FOLDER_DIALOG_TITLE,
  });
  if (picked === null || picked === undefined) return null;
  if (typeof picked !== "string") throw new Error("The folder dialog gave an unreadable answer");
  return picked;
}

export async function startDragging(client: Client): Promise<void> {
  await client.call("window.start_dragging", {});
}
