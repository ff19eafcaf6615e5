// A short agent-like conversation with the server over stdio, one JSON-RPC line each way, printed
// readably: what an agent harness sends, and what the server answers.
import { spawn } from "node:child_process";
import { createInterface } from "node:readline";

const [binary, library] = process.argv.slice(2);
const demoDay = "2026-12-21";

const server = spawn(binary, ["--library", library], { stdio: ["pipe", "pipe", "pipe"] });
server.stderr.on("data", (chunk) => process.stdout.write(`\x1b[2m${chunk}\x1b[0m`));
const answers = createInterface({ input: server.stdout });
const waiting = [];
answers.on("line", (line) => waiting.shift()?.(JSON.parse(line)));

let nextId = 1;
function request(method, params) {
  const message = { jsonrpc: "2.0", id: nextId++, method, ...(params === undefined ? {} : { params }) };
  return new Promise((resolve) => {
    waiting.push(resolve);
    server.stdin.write(JSON.stringify(message) + "\n");
  });
}

function show(title, sent, answer) {
  console.log(`\n\x1b[1m── ${title}\x1b[0m`);
  console.log(`\x1b[36m→ ${JSON.stringify(sent)}\x1b[0m`);
  const result = answer.result ?? answer.error;
  const text = result?.content?.[0]?.text;
  const body = text === undefined ? result : JSON.parse(text);
  console.log(JSON.stringify(body, null, 2).split("\n").slice(0, 40).join("\n"));
  return body;
}

async function step(title, method, params) {
  return show(title, { method, params }, await request(method, params));
}

async function tool(title, name, args) {
  return step(title, "tools/call", { name, arguments: args });
}

await step("Poignée de main", "initialize", {
  protocolVersion: "2025-06-18",
  capabilities: {},
  clientInfo: { name: "demo", version: "1.0.0" },
});
server.stdin.write(JSON.stringify({ jsonrpc: "2.0", method: "notifications/initialized" }) + "\n");
const tools = await request("tools/list", {});
console.log(`\n\x1b[1m── Outils proposés\x1b[0m\n${tools.result.tools.map((t) => `  ${t.name} : ${t.title}`).join("\n")}`);
await step("Ping", "ping");

const overview = await tool("Vue d'ensemble", "overview", { today: demoDay });
if (overview.counts) {
  const today = await tool("Aujourd'hui", "list_view", { view: "today", today: demoDay, limit: 5 });
  await tool("Recherche « devis »", "search_items", { query: "devis", limit: 5 });
  const first = today.items?.[0];
  if (first) await tool("Une tâche en entier", "get_item", { id: first.short_id });
  const created = await tool("Nouvelle tâche", "create_item", {
    title: "Rappeler le plombier",
    planned_on: demoDay,
    note: "Demander un créneau pour la fuite sous l'évier.",
  });
  if (created.id) {
    await tool("La terminer", "set_state", { id: created.short_id, state: "done" });
    await tool("Le journal des tâches faites", "list_view", { view: "logbook", today: demoDay, limit: 3 });
  }
}

server.stdin.end();
await new Promise((resolve) => server.on("close", resolve));
