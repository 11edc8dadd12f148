import { callChecked, type Client } from "../lib/client";
import { SupportMessage, SupportThread } from "./support-records";
import type { SupportApi } from "./support-state";

// Where users can write to support besides the chat.
export const SUPPORT_EMAIL = "support@mivra.app";

export const SCREENSHOT_FILTER = { name: "Screenshot", extensions: ["png", "jpg", "jpeg", "webp"] };

export function supportApi(client: Client): SupportApi {
  return {
    messages: () => callChecked(client, "support_messages", {}, SupportThread),
    send: (text, screenshotPath) =>
      callChecked(client, "send_support_message", { text, screenshotPath }, SupportMessage),
    async chooseScreenshot() {
      const picked = await client.call("dialog.open", {
        options: { directory: false, multiple: false, filters: [SCREENSHOT_FILTER] },
      });
      if (picked === null || picked === undefined) return null;
      if (typeof picked !== "string") throw new Error("The file dialog gave an unreadable answer");
      return picked;
    },
  };
}
