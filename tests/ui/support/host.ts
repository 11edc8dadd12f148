// Starts the interface test host (tests/ui/host) in a fresh temporary home and
// talks to it from the test side: its command log, its fake desktop ports and
// raw HTTP requests past the browser.
import { spawn, type ChildProcess } from "node:child_process";
import fs from "node:fs";
import http from "node:http";
import os from "node:os";
import path from "node:path";
import readline from "node:readline";

export const repoRoot = path.resolve(__dirname, "../../..");

// The host built by `scripts/test` (build/test), unless MIVRA_UI_HOST names another.
export function hostBinary(): string {
  const given = process.env.MIVRA_UI_HOST;
  return given
    ? path.resolve(repoRoot, given)
    : path.join(repoRoot, "build/test/tests/ui/host/mivra_ui_host");
}

export type HostInfo = {
  port: number;
  origin: string;
  token: string;
  tokenHeader: string;
  root: string;
  home: string;
  settingsFile: string;
  dataDir: string;
  // The fake product API's https origin (also the analytics service's), when started with one.
  apiBase: string | null;
  // The loopback media server's base for <video>/<audio> (null when it did not start).
  mediaBase: string | null;
  // The script the window runs at document start in its top frame: the frozen
  // `window.__MIVRA_FILES__` with the asset and media bases.
  filesScript: string;
};

// One command the page (or a test) sent, as the host answered it.
export type CommandEntry = {
  name: string;
  args: unknown;
  status: number; // 200 with the result, 400 with the error text
  answer: unknown;
};

export type RawAnswer = { status: number; headers: http.IncomingHttpHeaders; body: string };

export type RawRequest = {
  method?: string;
  headers?: Record<string, string>;
  body?: string;
  // Leave the token header off.
  withoutToken?: boolean;
};

export type StartOptions = {
  // settings.json before start: a value is written as JSON, a string as it is.
  settings?: unknown;
  env?: Record<string, string>;
  // Point the product API and analytics service at the host's scripted HTTPS fake.
  fakeApi?: boolean;
};

// One request the fake product API received.
export type ApiRequest = {
  method: string;
  path: string;
  headers: Record<string, string>;
  body: string;
};

export class Host {
  readonly info: HostInfo;
  private readonly child: ChildProcess;
  private readonly errors: string[];

  private constructor(info: HostInfo, child: ChildProcess, errors: string[]) {
    this.info = info;
    this.child = child;
    this.errors = errors;
  }

  static async start(options: StartOptions = {}): Promise<Host> {
    const binary = hostBinary();
    if (!fs.existsSync(binary)) {
      throw new Error(
        `test host not built: ${binary} (build the mivra_ui_host target, or set MIVRA_UI_HOST)`,
      );
    }
    const root = fs.mkdtempSync(path.join(os.tmpdir(), "mivra-ui-"));
    const args = ["--root", root];
    if (options.settings !== undefined) {
      args.push(
        "--settings",
        typeof options.settings === "string" ? options.settings : JSON.stringify(options.settings),
      );
    }
    if (options.fakeApi) args.push("--fake-api");
    const child = spawn(binary, args, {
      env: { ...process.env, ...options.env },
      stdio: ["ignore", "pipe", "pipe"],
    });
    const errors: string[] = [];
    child.stderr!.setEncoding("utf8").on("data", (text: string) => errors.push(text));
    const first = await new Promise<string>((resolve, reject) => {
      const lines = readline.createInterface({ input: child.stdout! });
      lines.once("line", (line) => resolve(line));
      child.once("error", reject);
      child.once("exit", (code, signal) =>
        reject(new Error(`test host ended before listening (${code ?? signal}): ${errors.join("")}`)),
      );
    });
    const info = JSON.parse(first) as HostInfo & { error?: string };
    if (info.error) throw new Error(`test host did not start: ${info.error}`);
    return new Host(info, child, errors);
  }

  get origin(): string {
    return this.info.origin;
  }

  // What the host wrote on stderr so far (the back end's own complaints).
  get stderr(): string {
    return this.errors.join("");
  }

  // One HTTP request straight to the host, with the token unless told otherwise.
  request(pathname: string, request: RawRequest = {}): Promise<RawAnswer> {
    const headers: Record<string, string> = { Host: `127.0.0.1:${this.info.port}` };
    if (!request.withoutToken) headers[this.info.tokenHeader] = this.info.token;
    Object.assign(headers, request.headers);
    return new Promise((resolve, reject) => {
      const outgoing = http.request(
        {
          host: "127.0.0.1",
          port: this.info.port,
          path: pathname,
          method: request.method ?? "GET",
          headers,
          agent: false,
        },
        (incoming) => {
          let body = "";
          incoming.setEncoding("utf8");
          incoming.on("data", (chunk: string) => (body += chunk));
          incoming.on("end", () =>
            resolve({ status: incoming.statusCode ?? 0, headers: incoming.headers, body }),
          );
        },
      );
      outgoing.on("error", reject);
      outgoing.end(request.body);
    });
  }

  // Calls a command the way the page does; the answer is the raw status and text.
  call(name: string, args: unknown = {}): Promise<RawAnswer> {
    return this.request(`/__ipc/${encodeURIComponent(name)}`, {
      method: "POST",
      headers: { "Content-Type": "application/json" },
      body: JSON.stringify(args),
    });
  }

  // A new output folder in the home, where the page may show its clips and the
  // media server plays them, set through the back end. Answers its path.
  async outputFolderInHome(name = "Clips"): Promise<string> {
    const folder = path.join(this.info.home, name);
    fs.mkdirSync(folder);
    const answer = await this.call("set_output_folder", { path: folder });
    if (answer.status !== 200) throw new Error(`set_output_folder: ${answer.status} ${answer.body}`);
    return folder;
  }

  private async control<T>(pathname: string, body?: unknown): Promise<T> {
    const answer = await this.request(
      pathname,
      body === undefined ? {} : { method: "POST", body: JSON.stringify(body) },
    );
    if (answer.status !== 200) throw new Error(`${pathname}: ${answer.status} ${answer.body}`);
    return JSON.parse(answer.body) as T;
  }

  // Every command answered so far, in answer order.
  commands(): Promise<CommandEntry[]> {
    return this.control<CommandEntry[]>("/__test/commands");
  }

  async callsOf(name: string): Promise<CommandEntry[]> {
    return (await this.commands()).filter((entry) => entry.name === name);
  }

  // The notification service's answer to the permission question from now on.
  setNotifier(authorization: boolean | { error: string }): Promise<unknown> {
    return this.control("/__test/notifier", { authorization });
  }

  notifications(): Promise<{ title: string; body: string; sound: boolean }[]> {
    return this.control("/__test/notifications");
  }

  // Answers for the next folder/file dialogs, in order: a path, a list of
  // paths, or null for a cancelled dialog. An empty queue cancels.
  answerDialogs(...answers: (string | string[] | null)[]): Promise<unknown> {
    return this.control("/__test/dialog", { answers });
  }

  // The options of every dialog opened so far.
  dialogsOpened(): Promise<
    {
      directory: boolean;
      multiple: boolean;
      title: string;
      defaultPath: string | null;
      filters: { name: string; extensions: string[] }[];
    }[]
  > {
    return this.control("/__test/dialog");
  }

  // Files dragged over the window from outside (the page listens through
  // `event.listen`). Answers how many listeners the window has.
  drop(event: {
    type: "enter" | "over" | "drop" | "leave";
    x?: number;
    y?: number;
    paths?: string[];
  }): Promise<{ subscribers: number }> {
    return this.control("/__test/drop", event);
  }

  // How the drags the page starts from now on end.
  endDragsWith(outcome: "Dropped" | "Cancelled" | { error: string }): Promise<unknown> {
    return this.control("/__test/drag", { outcome });
  }

  // Window moves and maximise toggles, and the drags out of the window.
  gestures(): Promise<{ gestures: string[]; drags: { files: string[]; iconBytes: number }[] }> {
    return this.control("/__test/gestures");
  }

  // The clipboard's text from now on, and whether copying files fails.
  scriptClipboard(script: { text?: string; refuse?: boolean }): Promise<unknown> {
    return this.control("/__test/clipboard", script);
  }

  // Failures of the desktop ports from now on (null: succeed again), and the
  // login item's state.
  scriptDesktop(script: {
    openerFailure?: string | null;
    fileIconFailure?: string | null;
    restartFailure?: string;
    loginEnabled?: boolean;
    settingsOpenerFailure?: string;
  }): Promise<unknown> {
    return this.control("/__test/desktop", script);
  }

  // What the desktop ports were asked: files copied to the clipboard, opener
  // calls ("open <path>", "reveal <path>", "uri <link>"), file icons drawn,
  // the system tray icon, the login item, restarts and the exit status.
  desktopSeen(): Promise<{
    clipboardFiles: string[];
    opened: string[];
    fileIcons: string[];
    trayVisible: boolean;
    loginEnabled: boolean;
    restarts: number;
    exitStatus: number | null;
    notificationSettingsOpened: number;
  }> {
    return this.control("/__test/desktop");
  }

  // What the self-updater offers from now on (null: no update), and whether
  // downloads fail.
  scriptUpdater(script: {
    offer?:
      | null
      | { error: string }
      | { version: string; currentVersion?: string; date?: string; body?: string };
    downloadError?: string;
  }): Promise<unknown> {
    return this.control("/__test/updater", script);
  }

  updaterSeen(): Promise<{ installs: string[]; livePackages: number }> {
    return this.control("/__test/updater");
  }

  // The fake product API's answer to `method path` (path without query) from
  // now on; several scripted answers are given in order, the last repeats.
  // Unscripted requests answer 404. A `body` that is not a text is sent as JSON.
  scriptApi(answer: {
    method?: string;
    path: string;
    status?: number;
    body?: unknown;
    contentType?: string;
  }): Promise<unknown> {
    return this.control("/__test/api", answer);
  }

  apiRequests(): Promise<ApiRequest[]> {
    return this.control("/__test/api");
  }

  // Paths the back end moved to the (fake) Trash.
  trashed(): Promise<string[]> {
    return this.control("/__test/trash");
  }

  // settings.json as it is on disk now; undefined when there is none.
  readSettings(): unknown {
    if (!fs.existsSync(this.info.settingsFile)) return undefined;
    return JSON.parse(fs.readFileSync(this.info.settingsFile, "utf8"));
  }

  async stop(): Promise<void> {
    if (this.child.exitCode === null && this.child.signalCode === null) {
      const ended = new Promise((resolve) => this.child.once("exit", resolve));
      this.child.kill("SIGKILL");
      await ended;
    }
    fs.rmSync(this.info.root, { recursive: true, force: true });
  }
}
