// A minimal MCP client over standard input and output: one JSON-RPC message per line, requests
// answered in order. It adds next to nothing to a round trip, so the figures are the server's; the
// peer figure goes through this same client.
import { execFileSync, spawn } from "node:child_process";
import { existsSync, readFileSync } from "node:fs";

export const PROTOCOL_VERSION = "2025-06-18";

export function nowMs() {
  return Number(process.hrtime.bigint()) / 1e6;
}

export class LineClient {
  // Starts the server; `startedAt` is taken just before the exec.
  constructor(command, args, env = process.env) {
    this.startedAt = nowMs();
    this.child = spawn(command, args, { env, stdio: ["pipe", "pipe", "pipe"] });
    this.nextId = 1;
    this.waiting = new Map();
    this.buffer = "";
    this.stderr = "";
    this.exited = new Promise((resolve) => this.child.on("exit", (code) => resolve(code)));
    this.child.stdout.setEncoding("utf8");
    this.child.stdout.on("data", (chunk) => this.#receive(chunk));
    this.child.stderr.setEncoding("utf8");
    this.child.stderr.on("data", (chunk) => (this.stderr += chunk));
    this.child.on("exit", (code) => {
      for (const { reject } of this.waiting.values()) reject(new Error(`server exited (${code}): ${this.stderr}`));
      this.waiting.clear();
    });
  }

  #receive(chunk) {
    const receivedAt = nowMs();
    this.buffer += chunk;
    let end;
    while ((end = this.buffer.indexOf("\n")) >= 0) {
      const line = this.buffer.slice(0, end);
      this.buffer = this.buffer.slice(end + 1);
      if (line.trim() === "") continue;
      const message = JSON.parse(line);
      const pending = this.waiting.get(message.id);
      if (pending === undefined) continue; // a notification or a request from the server
      this.waiting.delete(message.id);
      pending.resolve({ message, receivedAt });
    }
  }

  // Resolves with the response and the time in milliseconds from the write to its arrival.
  async request(method, params) {
    const id = this.nextId++;
    const answer = new Promise((resolve, reject) => this.waiting.set(id, { resolve, reject }));
    const sentAt = nowMs();
    this.child.stdin.write(JSON.stringify({ jsonrpc: "2.0", id, method, params }) + "\n");
    const { message, receivedAt } = await answer;
    if (message.error) throw new Error(`${method}: ${JSON.stringify(message.error)}`);
    return { result: message.result, ms: receivedAt - sentAt, receivedAt };
  }

  notify(method, params) {
    this.child.stdin.write(JSON.stringify({ jsonrpc: "2.0", method, params }) + "\n");
  }

  async initialize() {
    const answer = await this.request("initialize", {
      protocolVersion: PROTOCOL_VERSION,
      capabilities: {},
      clientInfo: { name: "elvarin-bench", version: "1.0.0" },
    });
    this.notify("notifications/initialized");
    return answer;
  }

  // A tool result that reports an error is a failed benchmark, not a figure.
  async callTool(name, args = {}) {
    const answer = await this.request("tools/call", { name, arguments: args });
    if (answer.result.isError) throw new Error(`${name}: ${answer.result.content?.[0]?.text}`);
    return answer;
  }

  // The process's peak resident set so far, in KiB. Only Linux keeps the peak (VmHWM); elsewhere
  // (macOS) this is the resident set at the moment of asking, from ps.
  peakRssKib() {
    const status = `/proc/${this.child.pid}/status`;
    if (!existsSync(status)) {
      return Number(execFileSync("ps", ["-o", "rss=", "-p", String(this.child.pid)], { encoding: "utf8" }).trim());
    }
    return Number(/VmHWM:\s+(\d+) kB/.exec(readFileSync(status, "utf8"))[1]);
  }

  // The process's resident set now, in KiB (0 once it has ended).
  rssKib() {
    const status = `/proc/${this.child.pid}/status`;
    try {
      if (existsSync(status)) return Number(/VmRSS:\s+(\d+) kB/.exec(readFileSync(status, "utf8"))?.[1] ?? 0);
      return Number(execFileSync("ps", ["-o", "rss=", "-p", String(this.child.pid)], { encoding: "utf8" }).trim()) || 0;
    } catch {
      return 0;
    }
  }

  async close() {
    this.child.stdin.end();
    return this.exited;
  }
}
