// A short agent-like conversation with the server over stdio, one JSON-RPC line each way: what an
// agent harness sends, and the answer summed up readably. Exits with status 1 if any step fails.
import { spawn } from "node:child_process";
import { once } from "node:events";
import { createInterface } from "node:readline";

const [binary, library] = process.argv.slice(2);
const demoDay = "2026-12-21"; // the day the demo library was written for

const style = (code) => (text) => `\x1b[${code}m${text}\x1b[0m`;
const [bold, dim, red, cyan] = [style(1), style(2), style(31), style(36)];

const server = spawn(binary, ["--library", library], { stdio: ["pipe", "pipe", "pipe"] });
server.stderr.on("data", (chunk) => process.stdout.write(dim(chunk)));
server.stdin.on("error", () => {}); // a server that stopped is reported once, by "close" below
const waiting = []; // one { resolve, reject } per request sent, in order
createInterface({ input: server.stdout }).on("line", (line) => waiting.shift()?.resolve(JSON.parse(line)));
let gone = null;
server.on("close", (code) => {
  gone = new Error(`le serveur s'est arrêté (statut ${code})`);
  for (const { reject } of waiting.splice(0)) reject(gone);
});

// The server's report line comes first, before the conversation.
await Promise.race([once(server.stderr, "data"), once(server, "close")]);

let nextId = 1;
function send(message) {
  server.stdin.write(`${JSON.stringify({ jsonrpc: "2.0", ...message })}\n`);
}
function request(method, params) {
  if (gone) return Promise.reject(gone);
  return new Promise((resolve, reject) => {
    waiting.push({ resolve, reject });
    send({ id: nextId++, method, params });
  });
}

let failures = 0;
// Sends one request, prints it and the summary `describe` makes of its result; undefined on failure.
async function step(title, method, params, describe) {
  console.log(`\n${bold(`── ${title}`)}\n${cyan(`→ ${method} ${JSON.stringify(params)}`)}`);
  const { result, error } = await request(method, params);
  if (error || result.isError) {
    failures += 1;
    console.log(red(`✗ ${error?.message ?? result.content[0].text}`));
    return undefined;
  }
  const body = method === "tools/call" ? JSON.parse(result.content[0].text) : result;
  console.log(describe(body));
  return body;
}
const tool = (title, name, args, describe) => step(title, "tools/call", { name, arguments: args }, describe);

const closedStates = { done: "faite", dropped: "abandonnée" };
function itemLine(item) {
  const notes = [
    item.kind === "plan" && "projet",
    closedStates[item.state],
    item.planned_on && `prévue le ${item.planned_on}${item.evening ? " au soir" : ""}`,
    item.due_on && `échéance ${item.due_on}`,
  ].filter(Boolean);
  return `  ${dim(item.short_id)}  ${item.title}${notes.length ? dim(`  (${notes.join(", ")})`) : ""}`;
}
const itemList = (list) =>
  [`${list.truncated ? `${list.returned} sur ` : ""}${list.total} élément(s)`, ...list.items.map(itemLine)].join("\n");
function itemInFull(item) {
  return [
    itemLine(item),
    item.plan_title && `  projet : ${item.plan_title}`,
    item.note && `  note : ${item.note}`,
    ...item.steps.map((s) => `  ${s.done ? "☑" : "☐"} ${s.title}`),
    item.labels.length > 0 && `  étiquettes : ${item.labels.join(", ")}`,
    ...item.documents.map((d) => `  pièce jointe : ${d.name} (${d.size_bytes} octets)`),
  ].filter(Boolean).join("\n");
}

async function converse() {
  // A client of either era: discovery first, as the 2026-07-28 clients probe, then the handshake.
  await step("Découverte", "server/discover", {
    _meta: {
      "io.modelcontextprotocol/protocolVersion": "2026-07-28",
      "io.modelcontextprotocol/clientCapabilities": {},
    },
  }, (r) => `versions servies : ${r.supportedVersions.join(", ")}`);
  await step("Poignée de main", "initialize", {
    protocolVersion: "2025-11-25",
    capabilities: {},
    clientInfo: { name: "demo", version: "1.0.0" },
  }, (r) => `${r.serverInfo.title} ${r.serverInfo.version}, protocole ${r.protocolVersion}\n${dim(r.instructions)}`);
  send({ method: "notifications/initialized" });
  await step("Outils proposés", "tools/list", {}, (r) => r.tools.map((t) => `  ${t.name} : ${t.title}`).join("\n"));

  await tool("Vue d'ensemble", "overview", { today: demoDay }, (r) => [
    ["inbox", "today", "upcoming", "anytime", "someday"].map((view) => `${view} ${r.counts[view]}`).join(" · "),
    `projets ouverts : ${r.open_plans}`,
    `domaines : ${r.domains.map((d) => d.title).join(", ")}`,
    `étiquettes : ${r.labels.map((l) => l.title).join(", ")}`,
  ].join("\n"));
  await tool("Aujourd'hui", "list_view", { view: "today", today: demoDay }, itemList);
  const found = await tool("Recherche « devis »", "search_items", { query: "devis", limit: 5 }, itemList);
  if (found?.items.length) await tool("Une tâche en entier", "get_item", { id: found.items[0].short_id }, itemInFull);

  const created = await tool("Nouvelle tâche", "create_item", {
    title: "Rappeler le plombier",
    planned_on: demoDay,
    note: "Demander un créneau pour la fuite sous l'évier.",
  }, itemLine);
  if (created) {
    await tool("La terminer", "set_state", { id: created.short_id, state: "done" }, itemLine);
    await tool("Le journal des tâches faites", "list_view", { view: "logbook", today: demoDay, limit: 3 }, itemList);
  }

  await tool("Échéances de la semaine, domaine Travail", "find_items", {
    area: "Travail",
    due_after: demoDay,
    due_before: "2026-12-27",
  }, itemList);
  const move = await tool("Un projet avec ses sections et ses tâches, en un appel", "create_items", {
    items: [
      { title: "Déménagement", kind: "plan", area: "Maison", ref: "move" },
      { title: "Avant", kind: "section", plan: "move", ref: "avant" },
      { title: "Le jour J", kind: "section", plan: "move", ref: "jour" },
      { title: "Réserver le camion", section: "avant", due_on: "2027-01-15", labels: ["Appels"] },
      { title: "Faire les cartons", section: "avant", steps: ["livres", "vaisselle", "vêtements"] },
      { title: "Rendre les clés", section: "jour" },
    ],
  }, (r) => r.items.map(itemInFull).join("\n"));
  const cartons = move?.items[4];
  if (cartons) {
    await tool("Cocher une étape, étiqueter et terminer", "edit_items", {
      edits: [
        { id: cartons.short_id, check_steps: [cartons.steps[0].short_id], add_labels: ["Courses"] },
        { id: move.items[3].short_id, state: "done" },
      ],
    }, (r) => r.items.map(itemInFull).join("\n"));
  }

  server.stdin.end();
  await once(server, "close");
}

try {
  await converse();
} catch (error) {
  failures += 1;
  console.log(red(`✗ ${error.message}`));
}
if (failures > 0) {
  console.log(red(`\n${failures} étape(s) en échec`));
  process.exitCode = 1;
}
