import { errorText } from "../lib/error-text";
import type { SupportMessage, SupportThread } from "./support-records";
import { fitEdit } from "./text-limit";

export interface SupportApi {
  messages(): Promise<SupportThread>;
  send(text: string, screenshotPath: string | null): Promise<SupportMessage>;
  // The chosen image's path; null when the dialog was cancelled.
  chooseScreenshot(): Promise<string | null>;
}

// Runs `run` every `ms` until the returned function is called.
export type Repeat = (run: () => void, ms: number) => () => void;

export const REFRESH_MS = 240_000;

export interface SupportViewState {
  thread: SupportThread;
  text: string;
  screenshot: string | null;
  sending: boolean;
  error: string | null;
  loaded: boolean;
}

export const SUPPORT_VIEW_START: SupportViewState = {
  thread: { avatarUrl: "", messages: [] },
  text: "",
  screenshot: null,
  sending: false,
  error: null,
  loaded: false,
};

const every: Repeat = (run, ms) => {
  const handle = setInterval(run, ms);
  return () => clearInterval(handle);
};

// The support view's state, alive from the view's opening until it is left;
// whatever answers after that is dropped.
export class SupportState {
  private current = SUPPORT_VIEW_START;
  private readonly listeners = new Set<() => void>();
  private closed = false;
  private stopRefresh: (() => void) | null = null;
  // Sends whose message joined the thread: a list asked for before one of
  // them would take that message away again, so its answer is not used.
  private storedSends = 0;

  constructor(
    private readonly api: SupportApi,
    private readonly repeat: Repeat = every,
  ) {}

  subscribe = (listener: () => void): (() => void) => {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  };

  getState = (): SupportViewState => this.current;

  open(): void {
    if (this.stopRefresh || this.closed) return;
    this.stopRefresh = this.repeat(() => void this.load(), REFRESH_MS);
    void this.load();
  }

  close(): void {
    this.closed = true;
    this.stopRefresh?.();
    this.listeners.clear();
  }

  private async load(): Promise<void> {
    const sendsAtAsk = this.storedSends;
    try {
      const thread = await this.api.messages();
      if (this.closed) return;
      if (sendsAtAsk === this.storedSends) this.set({ thread });
    } catch (failure) {
      if (this.closed) return;
      this.set({ error: errorText(failure) });
    }
    if (!this.current.loaded) this.set({ loaded: true });
  }

  // The message box changed; returns where the caret belongs when the text
  // had to be cut to the limit, else -1.
  edit(next: string): number {
    const fitted = fitEdit(this.current.text, next);
    if (fitted.text !== this.current.text) this.set({ text: fitted.text });
    return fitted.caret;
  }

  canSend(): boolean {
    return this.current.text.trim() !== "" && !this.current.sending;
  }

  // True when the message went out, so the view can put the focus back.
  async send(): Promise<boolean> {
    if (!this.canSend()) return false;
    const { text, screenshot } = this.current;
    this.set({ sending: true, error: null });
    try {
      const message = await this.api.send(text, screenshot);
      if (this.closed) return false;
      this.storedSends++;
      const { thread } = this.current;
      this.set({
        thread: { ...thread, messages: [...thread.messages, message] },
        text: "",
        screenshot: null,
        sending: false,
      });
      return true;
    } catch (failure) {
      if (!this.closed) this.set({ error: errorText(failure), sending: false });
      return false;
    }
  }

  async chooseScreenshot(): Promise<void> {
    try {
      const screenshot = await this.api.chooseScreenshot();
      if (!this.closed) this.set({ screenshot });
    } catch (failure) {
      if (!this.closed) this.set({ error: errorText(failure) });
    }
  }

  removeScreenshot = (): void => {
    this.set({ screenshot: null });
  };

  private set(change: Partial<SupportViewState>): void {
    this.current = { ...this.current, ...change };
    for (const listener of this.listeners) listener();
  }
}

// The file's name as the composer shows it: after the last "/" or "\".
export function fileName(path: string): string {
  return path.slice(Math.max(path.lastIndexOf("/"), path.lastIndexOf("\\")) + 1);
}
