// The built server as a plain child process spoken to line by line, without the official client: the
// reliability tests send it bytes no client would send, kill it mid-stream, and run several at once.
import { spawn } from "node:child_process";
import { once } from "node:events";
import { mkdir, writeFile } from "node:fs/promises";
import path from "node:path";

import { HOST } from "./library.mjs";

function serverBinary() {
  const binary = process.env.ELVARIN_MCP_BIN;
  if (!binary) throw new Error("set ELVARIN_MCP_BIN to the path of the built elvarin-mcp");
  return binary;
}

// The report line the server writes once it has opened the library: how many operations it replayed,
// and the device it writes as (null when it opened read-only).
const REPORT = /^elvarin-mcp : (\d+) opération\(s\) lue\(s\), (?:lecture seule|lecture et écriture \(appareil « ([^ ]+) »\))$/m;

export class RawServer {
  // Starts the server on `folder` with `home` as HOME and `host` as HOSTNAME (which names its device).
  constructor(folder, { home, host = HOST }) {
    const env = { ...process.env, HOME: home, HOSTNAME: host };
    delete env.ELVARIN_LIBRARY;
    this.child = spawn(serverBinary(), ["--library", folder], { env, stdio: ["pipe", "pipe", "pipe"] });
    this.stderrText = "";
    this.lines = [];  // every stdout line, in order
    this.waiters = new Map();  // request id -> resolve
    this.lineWaiters = [];
    this.nextId = 1;
    this.exited = once(this.child, "exit").then(([code, signal]) => ({ code, signal }));
    this.child.stdin.on("error", () => {});  // a killed server closes the pipe under our writes
    this.child.stderr.setEncoding("utf8");
    this.child.stderr.on("data", (chunk) => {
      this.stderrText += chunk;
    });
    this.readStdout();
  }

  readStdout() {
    let pending = "";
    this.child.stdout.setEncoding("utf8");
    this.child.stdout.on("data", (chunk) => {
      pending += chunk;
      let newline;
      while ((newline = pending.indexOf("\n")) >= 0) {
        this.takeLine(pending.slice(0, newline));
        pending = pending.slice(newline + 1);
      }
    });
  }

  takeLine(line) {
    this.lines.push(line);
    for (const waiter of this.lineWaiters.splice(0)) waiter();
    let message;
    try {
      message = JSON.parse(line);
    } catch {
      return;
    }
    const waiter = message && typeof message === "object" && !Array.isArray(message) && this.waiters.get(message.id);
    if (waiter) {
      this.waiters.delete(message.id);
      waiter(message);
    }
  }

  stderr() {
    return this.stderrText;
  }

  // The parsed report line once the server has written it: { ops, device } (device null when read-only).
  async report() {
    while (true) {
      const match = REPORT.exec(this.stderrText);
      if (match) return { ops: Number(match[1]), device: match[2] ?? null };
      const exit = await Promise.race([this.exited, new Promise((resolve) => setTimeout(resolve, 5))]);
      if (exit) throw new Error(`server exited before its report: ${JSON.stringify(exit)}\n${this.stderrText}`);
    }
  }

  // Writes raw bytes (a string or a Buffer) as they are; add the newline yourself.
  send(bytes) {
    this.child.stdin.write(bytes);
  }

  // Sends one request and resolves with its whole response object; rejects if the server exits first.
  request(method, params) {
    const id = this.nextId++;
    const message = { jsonrpc: "2.0", id, method };
    if (params !== undefined) message.params = params;
    const answer = new Promise((resolve) => this.waiters.set(id, resolve));
    this.send(`${JSON.stringify(message)}\n`);
    return Promise.race([
      answer,
      this.exited.then((exit) => {
        throw new ServerGone(exit);
      }),
    ]);
  }

  // Calls a tool and resolves with { isError, text, value } (value: the parsed text when it is JSON).
  async call(name, args) {
    const response = await this.request("tools/call", { name, arguments: args });
    if (!response.result) throw new Error(`tools/call ${name} answered ${JSON.stringify(response)}`);
    const { isError, content } = response.result;
    const text = content[0].text;
    let value = null;
    if (!isError) value = JSON.parse(text);
    return { isError, text, value };
  }

  // Like `call`, but a failure of the tool throws with its text.
  async must(name, args) {
    const result = await this.call(name, args);
    if (result.isError) throw new Error(`${name} ${JSON.stringify(args)} failed: ${result.text}`);
    return result.value;
  }

  // Resolves once at least `count` stdout lines have arrived; rejects if the server exits first.
  async waitForLines(count) {
    while (this.lines.length < count) {
      const arrived = new Promise((resolve) => this.lineWaiters.push(resolve));
      const exit = await Promise.race([arrived.then(() => null), this.exited]);
      if (exit && this.lines.length < count) throw new ServerGone(exit);
    }
  }

  kill() {
    this.child.kill("SIGKILL");
    return this.exited;
  }

  // Ends the input and resolves with the exit status once the process is gone.
  close() {
    this.child.stdin.end();
    return this.exited;
  }
}

// A request whose server exited before answering it.
export class ServerGone extends Error {
  constructor(exit) {
    super(`the server exited before answering: ${JSON.stringify(exit)}`);
    this.exit = exit;
  }
}

// Starts a server and waits for its report line. It is killed when the test `t` ends, so that a
// failing test never leaves a server waiting on its input (and the test runner waiting on it).
export async function startServer(t, folder, options) {
  const server = new RawServer(folder, options);
  t.after(() => server.kill());
  await server.report();
  return server;
}

// A home folder in which no writer slot can ever be taken: a plain file stands where the lock folder
// would be created. A server started with it on an editable library opens read-only, as it does when
// all eight slots are held, without eight other servers to hold them.
export async function readOnlyHome(root) {
  const home = path.join(root, "home-read-only");
  const support = path.join(home, "Library", "Application Support");
  await mkdir(support, { recursive: true });
  await writeFile(path.join(support, "Elvarin"), "not a folder\n");
  return home;
}
