import { errorText } from "../lib/error-text";

// An update the self-update service found: the version it offers and the
// service-side handle that the download and the installation need.
export interface FoundUpdate {
  version: string;
  rid: number;
}

export interface UpdateService {
  updaterEnabled(): Promise<boolean>;
  check(timeoutMs: number): Promise<FoundUpdate | null>;
  download(update: FoundUpdate): Promise<number>;
  ensureIdle(): Promise<void>;
  install(update: FoundUpdate, packageRid: number): Promise<void>;
  restart(): Promise<void>;
  close(rid: number): Promise<void>;
}

export interface UpdateState {
  known: FoundUpdate | null;
  packageRid: number | null;
  promptOpen: boolean;
  installing: boolean;
  error: string | null;
}

export const CHECK_TIMEOUT_MS = 10_000;

export const INITIAL_UPDATE_STATE: UpdateState = {
  known: null,
  packageRid: null,
  promptOpen: false,
  installing: false,
  error: null,
};

type Log = (line: string, failure: unknown) => void;

// Not the user's business: a failed look-up or clean-up only leaves a line in
// the console.
const consoleLog: Log = (line, failure) => console.warn(line, failure);

// The update prompt's state for one main frame: one check at start, then the
// install steps on the user's word. Views read `state` and subscribe.
export class UpdateFlow {
  private current: UpdateState = INITIAL_UPDATE_STATE;
  private readonly listeners = new Set<() => void>();
  private busy = false;
  private gone = false;
  private started = false;

  constructor(
    private readonly service: UpdateService,
    private readonly log: Log = consoleLog,
  ) {}

  get state(): UpdateState {
    return this.current;
  }

  subscribe = (listener: () => void): (() => void) => {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  };

  getState = (): UpdateState => this.current;

  // Whether a job waits, is queued or processing, from the last snapshot.
  setBusy(busy: boolean): void {
    this.busy = busy;
  }

  async start(): Promise<void> {
    if (this.started) return;
    this.started = true;
    let found: FoundUpdate | null;
    try {
      if (!(await this.service.updaterEnabled())) return;
      if (this.gone) return;
      found = await this.service.check(CHECK_TIMEOUT_MS);
    } catch (failure) {
      this.log("Update check failed:", failure);
      return;
    }
    if (this.gone) {
      if (found) await this.release(found, null);
      return;
    }
    this.set({ known: found, promptOpen: found !== null });
  }

  show = (): void => {
    if (this.current.known) this.set({ promptOpen: true });
  };

  dismiss = (): void => {
    if (!this.current.installing) this.set({ promptOpen: false });
  };

  install = async (): Promise<void> => {
    const { known, installing } = this.current;
    if (!known || this.busy || installing) return;
    this.set({ installing: true, error: null });
    try {
      const next = await this.service.check(CHECK_TIMEOUT_MS);
      if (this.gone) {
        if (next) await this.release(next, null);
        return;
      }
      if (!next) {
        const { known: old, packageRid } = this.current;
        if (old) await this.release(old, packageRid);
        this.set({ known: null, packageRid: null, promptOpen: false, installing: false });
        return;
      }
      const { known: old, packageRid: oldPackage } = this.current;
      if (old) await this.release(old, oldPackage);
      this.set({ known: next, packageRid: null });
      const packageRid = await this.service.download(next);
      this.set({ packageRid });
      await this.service.ensureIdle();
      await this.service.install(next, packageRid);
      await this.service.restart();
    } catch (failure) {
      this.set({ error: errorText(failure), installing: false });
    }
  };

  // The main frame went away: nothing more is shown, the handles go back.
  async dispose(): Promise<void> {
    if (this.gone) return;
    this.gone = true;
    this.listeners.clear();
    const { known, packageRid } = this.current;
    if (known) await this.release(known, packageRid);
  }

  private async release(update: FoundUpdate, packageRid: number | null): Promise<void> {
    for (const rid of packageRid === null ? [update.rid] : [packageRid, update.rid]) {
      try {
        await this.service.close(rid);
      } catch (failure) {
        this.log("Update cleanup failed:", failure);
      }
    }
  }

  private set(change: Partial<UpdateState>): void {
    this.current = { ...this.current, ...change };
    for (const listener of this.listeners) listener();
  }
}

// The dialog's primary button text.
export function primaryLabel(state: UpdateState): string {
  if (state.installing) return "Installing…";
  if (state.error !== null) return "Retry update";
  return "Update and restart";
}
