// A loopback HTTPS stand-in for the product API's support endpoint (and the
// installation registration every support call makes first), for the test
// host's back end to reach through MIVRA_API_BASE and MIVRA_TEST_CA. It keeps
// a thread, records what was posted, and lets a test script or hold answers.
import { execFileSync } from "node:child_process";
import fs from "node:fs";
import https from "node:https";
import type { IncomingMessage, ServerResponse } from "node:http";
import os from "node:os";
import path from "node:path";

export const MESSAGES_PATH = "/api/support/v1/messages/";
const INSTALL_PATH = "/api/cuts/v1/install/";

export type Message = {
  id: string;
  sender: string;
  text: string;
  screenshotUrl: string | null;
  createdAt: string;
};

export type Posted = {
  text: string | null;
  screenshot: { name: string; type: string; size: number } | null;
};

export type Scripted = { status: number; body: unknown };

// A held answer: `arrived` settles when the request is in, `release` lets
// the answer go.
export type Held = { release: () => void; arrived: Promise<void> };
type Hold = { arrive: () => void; gate: Promise<void> };

// One key and certificate for 127.0.0.1 per test process.
let certificate: { key: string; cert: string; file: string } | null = null;
function loopbackCertificate() {
  if (!certificate) {
    const folder = fs.mkdtempSync(path.join(os.tmpdir(), "mivra-api-ca-"));
    const key = path.join(folder, "key.pem");
    const file = path.join(folder, "cert.pem");
    execFileSync("openssl", [
      "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
      "-keyout", key, "-out", file, "-days", "2", "-subj", "/CN=127.0.0.1",
      "-addext", "subjectAltName=IP:127.0.0.1",
    ], { stdio: "ignore" });
    certificate = { key: fs.readFileSync(key, "utf8"), cert: fs.readFileSync(file, "utf8"), file };
  }
  return certificate;
}

async function body(request: IncomingMessage): Promise<Buffer> {
  const chunks: Buffer[] = [];
  for await (const chunk of request) chunks.push(chunk as Buffer);
  return Buffer.concat(chunks);
}

export class FakeSupportApi {
  avatarUrl = "https://media.example/ravo.png";
  messages: Message[] = [];
  posted: Posted[] = [];
  gets = 0;
  private scripted: { GET: Scripted[]; POST: Scripted[] } = { GET: [], POST: [] };
  private holds: { GET: Hold[]; POST: Hold[] } = { GET: [], POST: [] };
  private nextId = 1;

  private constructor(
    private readonly server: https.Server,
    readonly base: string,
    readonly caFile: string,
  ) {}

  static async start(): Promise<FakeSupportApi> {
    const { key, cert, file } = loopbackCertificate();
    let api: FakeSupportApi | null = null;
    const server = https.createServer({ key, cert }, (request, response) => {
      void api!.handle(request, response);
    });
    await new Promise<void>((resolve) => server.listen(0, "127.0.0.1", resolve));
    const port = (server.address() as { port: number }).port;
    api = new FakeSupportApi(server, `https://127.0.0.1:${port}`, file);
    return api;
  }

  // What the host needs to reach this server.
  get env(): Record<string, string> {
    return { MIVRA_API_BASE: this.base, MIVRA_TEST_CA: this.caFile };
  }

  message(change: Partial<Message> = {}): Message {
    return {
      id: `s${this.nextId++}`,
      sender: "support",
      text: "Hello from support",
      screenshotUrl: null,
      createdAt: new Date().toISOString(),
      ...change,
    };
  }

  // The next request of that method gets this answer instead of the usual one.
  answerNext(method: "GET" | "POST", status: number, answer: unknown): void {
    this.scripted[method].push({ status, body: answer });
  }

  // The next request of that method is worked out when it arrives but its
  // answer waits until `release` is called.
  holdNext(method: "GET" | "POST"): Held {
    let release!: () => void;
    let arrive!: () => void;
    const gate = new Promise<void>((resolve) => (release = resolve));
    const arrived = new Promise<void>((resolve) => (arrive = resolve));
    this.holds[method].push({ arrive, gate });
    return { release, arrived };
  }

  async stop(): Promise<void> {
    this.server.closeAllConnections();
    await new Promise((resolve) => this.server.close(resolve));
  }

  private async handle(request: IncomingMessage, response: ServerResponse) {
    const url = new URL(request.url ?? "/", this.base);
    const raw = await body(request);
    const send = (status: number, value: unknown) => {
      response.writeHead(status, { "Content-Type": "application/json" });
      response.end(JSON.stringify(value));
    };
    if (url.pathname === INSTALL_PATH) {
      return send(request.headers["x-mivra-installation"] ? 200 : 201, { token: "ui-test-token" });
    }
    if (url.pathname !== MESSAGES_PATH || (request.method !== "GET" && request.method !== "POST")) {
      return send(200, {});
    }
    if (request.headers["x-mivra-installation"] !== "ui-test-token") {
      return send(401, { detail: "Unknown installation" });
    }
    const method = request.method;
    const hold = this.holds[method].shift();
    hold?.arrive();
    const scripted = this.scripted[method].shift();
    let status = 200;
    let answer: unknown;
    if (method === "GET") {
      this.gets++;
      answer = { avatarUrl: this.avatarUrl, messages: [...this.messages] };
    } else {
      const form = await new Response(raw, {
        headers: { "Content-Type": request.headers["content-type"] ?? "" },
      }).formData();
      const text = form.get("text");
      const file = form.get("screenshot");
      const screenshot =
        file && typeof file !== "string" ? { name: file.name, type: file.type, size: file.size } : null;
      this.posted.push({ text: typeof text === "string" ? text : null, screenshot });
      if (!scripted) {
        const stored = this.message({
          id: `u${this.nextId++}`,
          sender: "user",
          text: typeof text === "string" ? text : "",
          screenshotUrl: screenshot ? `https://media.example/${screenshot.name}` : null,
        });
        this.messages.push(stored);
        status = 201;
        answer = stored;
      }
    }
    if (scripted) {
      status = scripted.status;
      answer = scripted.body;
    }
    if (hold) await hold.gate;
    send(status, answer);
  }
}
