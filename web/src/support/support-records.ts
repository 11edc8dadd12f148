import { z } from "zod";

// The support conversation as the back end hands it on.
export const SupportMessage = z.object({
  id: z.string(),
  sender: z.string(),
  text: z.string(),
  screenshotUrl: z.string().nullish().transform((url) => url ?? null),
  createdAt: z.string(),
});

export const SupportThread = z.object({
  avatarUrl: z.string(),
  messages: z.array(SupportMessage),
});

export type SupportMessage = z.output<typeof SupportMessage>;
export type SupportThread = z.output<typeof SupportThread>;
