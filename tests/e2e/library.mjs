// Temporary libraries for the end-to-end tests, and the official MCP client connected to the built
// server on one of them. Each library has a home folder of its own, so writer slots taken by a test
// never meet the user's own servers or another test's.
import assert from "node:assert/strict";
import { cp, mkdir, mkdtemp, rm, writeFile } from "node:fs/promises";
import { tmpdir } from "node:os";
import path from "node:path";
import { fileURLToPath } from "node:url";

import { Client as ClientV2 } from "@modelcontextprotocol/client";
import { StdioClientTransport as StdioClientTransportV2 } from "@modelcontextprotocol/client/stdio";
import { Client } from "@modelcontextprotocol/sdk/client/index.js";
import { StdioClientTransport } from "@modelcontextprotocol/sdk/client/stdio.js";

export const HOST = "e2e-host";

function serverBinary() {
  const binary = process.env.ELVARIN_MCP_BIN;
  if (!binary) throw new Error("set ELVARIN_MCP_BIN to the path of the built elvarin-mcp");
  return binary;
}

// Writes mcp-access.json as the app does; `access` is the object to write, or a raw text.
export async function writeAccess(folder, access) {
  const text = typeof access === "string" ? access : JSON.stringify(access);
  await writeFile(path.join(folder, "mcp-access.json"), text);
}

// A fresh library folder (with the given access file, none when `access` is null) and its home.
// Remove it with `remove()`, for instance from `t.after`. Hooks run in the order they were registered,
// so a server may still be writing its cache in the home while it is removed: a folder that gained an
// entry meanwhile is tried again.
export async function makeLibrary({ access = { enabled: true, write: true } } = {}) {
  const root = await mkdtemp(path.join(tmpdir(), "elvarin-e2e-"));
  const folder = path.join(root, "library");
  const home = path.join(root, "home");
  await mkdir(folder);
  await mkdir(home);
  if (access !== null) await writeAccess(folder, access);
  return { root, folder, home, remove: () => rm(root, { recursive: true, force: true, maxRetries: 10, retryDelay: 20 }) };
}

// The demo library of the sources: two app devices, a snapshot, and items in every view on DEMO_DAY.
export const DEMO_LIBRARY = fileURLToPath(new URL("../../examples/demo-library/", import.meta.url));
export const DEMO_DAY = "2026-12-21";

// A fresh copy of the library folder `source`, with a home of its own, as `makeLibrary` gives. The
// copy keeps the source's access file unless `access` is given.
export async function copyLibrary(source, { access } = {}) {
  const library = await makeLibrary({ access: null });
  await cp(source, library.folder, { recursive: true });
  if (access !== undefined) await writeAccess(library.folder, access);
  return library;
}

// The environment of the server: ours (sanitizer options included), with the library's home and a
// fixed host name so that device names are known in advance.
function serverEnvironment(library) {
  const env = { ...process.env, HOME: library.home, HOSTNAME: HOST };
  delete env.ELVARIN_LIBRARY;
  return env;
}

// Starts the server on the library and connects the official client: SDK v1 (the handshake) unless
// `negotiation` asks for the v2 client with that version negotiation ("legacy", "auto" or
// { pin: version }). `stderr()` returns what the server wrote on standard error so far; `close()` ends
// the input and waits for the process.
export async function connect(library, { clientName = "elvarin-e2e", negotiation } = {}) {
  const v2 = negotiation !== undefined;
  const Transport = v2 ? StdioClientTransportV2 : StdioClientTransport;
  const transport = new Transport({
    command: serverBinary(),
    args: ["--library", library.folder],
    env: serverEnvironment(library),
    stderr: "pipe",
  });
  let stderr = "";
  transport.stderr.on("data", (chunk) => {
    stderr += chunk;
  });
  const identity = { name: clientName, version: "1.0.0" };
  const client = v2
    ? new ClientV2(identity, { capabilities: {}, versionNegotiation: { mode: negotiation } })
    : new Client(identity, { capabilities: {} });
  await client.connect(transport);
  return { client, stderr: () => stderr, close: () => client.close() };
}

// Calls a tool through the official client, which validates the result, and returns its one text
// part: { isError, text, value }, `value` being the parsed text of a success.
export async function callTool(client, name, args) {
  const result = await client.callTool({ name, arguments: args });
  assert.equal(result.content.length, 1, `${name}: one content part expected`);
  const [{ type, text }] = result.content;
  assert.equal(type, "text", `${name}: a text part expected`);
  assert.equal(typeof result.isError, "boolean", `${name}: isError must always be given`);
  return { isError: result.isError, text, value: result.isError ? undefined : JSON.parse(text) };
}

// Resolves once `condition()` holds; rejects after `timeoutMs`, saying what it waited for.
export async function waitUntil(condition, what, timeoutMs = 5000) {
  const deadline = Date.now() + timeoutMs;
  while (!condition()) {
    if (Date.now() > deadline) throw new Error(`timed out waiting for ${what}`);
    await new Promise((resolve) => setTimeout(resolve, 5));
  }
}
