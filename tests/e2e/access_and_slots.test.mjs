// The user's two guards seen by the official client: the access file, read again at every call, and
// the writer slots that give each writing server on one library its own device.
import assert from "node:assert/strict";
import { readdir, rename, rm } from "node:fs/promises";
import path from "node:path";
import { test } from "node:test";

import { HOST, callTool, connect, makeLibrary, waitUntil, writeAccess } from "./library.mjs";

const READ_TOOLS = ["overview", "list_view", "search_items", "list_plans", "get_item", "find_items"];
const WRITE_TOOLS = ["create_item", "update_item", "set_state", "set_trashed", "create_items", "edit_items"];
// Every tool, in the catalogue's order.
const ALL_TOOLS = [
  "overview", "list_view", "search_items", "list_plans", "get_item", "create_item", "update_item", "set_state",
  "set_trashed", "find_items", "create_items", "edit_items",
];
const READ_ONLY_REFUSAL =
  "Editing is not available in this session: the server was started read-only (editing needs a free writer slot). Ask the user to restart it.";
const NOT_ALLOWED = "The user has not allowed editing. They can allow it in Elvarin settings (Automation), then restart the server.";
const TURNED_OFF =
  "Elvarin is not available to agents right now: the user turned the MCP server off in Elvarin settings (not_enabled).";
const UNREADABLE = "Elvarin is not available to agents right now: the access file of the library is unreadable (unreadable).";
const READ_ONLY_NOTE = " This server is READ-ONLY: it can list, search and show items; it cannot create or change anything.";
const NO_FREE_SLOT = "elvarin-mcp : aucun emplacement d'écriture libre : ouverture en lecture seule\n";

// Starts a server on the library and waits for its start-up report on standard error.
async function start(library, t) {
  const server = await connect(library);
  t.after(() => server.close());
  await waitUntil(() => /lue\(s\), .*\n$/.test(server.stderr()), "the start-up report");
  return server;
}

function writerReport(device, ops = 0) {
  return `elvarin-mcp : ${ops} opération(s) lue(s), lecture et écriture (appareil « ${device} »)\n`;
}

function readOnlyReport(ops = 0) {
  return `elvarin-mcp : ${ops} opération(s) lue(s), lecture seule\n`;
}

async function toolNames(server) {
  return (await server.client.listTools()).tools.map((tool) => tool.name);
}

async function failsWith(server, name, args, text) {
  const result = await callTool(server.client, name, args);
  assert.deepEqual({ isError: result.isError, text: result.text }, { isError: true, text }, name);
}

async function succeeds(server, name, args) {
  const result = await callTool(server.client, name, args);
  assert.equal(result.isError, false, `${name}: ${result.text}`);
  return result.value;
}

async function lockFiles(library) {
  try {
    return await readdir(path.join(library.home, "Library", "Application Support", "Elvarin"));
  } catch (error) {
    if (error.code === "ENOENT") return [];
    throw error;
  }
}

test("a server started without editing stays read-only, even when editing is allowed later", async (t) => {
  const library = await makeLibrary({ access: { enabled: true } });
  t.after(() => library.remove());
  const server = await start(library, t);

  assert.equal(server.stderr(), readOnlyReport());
  assert.deepEqual(await lockFiles(library), [], "no writer slot is taken");
  assert.ok(server.client.getInstructions().endsWith(READ_ONLY_NOTE));
  assert.deepEqual(await toolNames(server), READ_TOOLS);
  for (const name of WRITE_TOOLS) await failsWith(server, name, { title: "Essai", id: "ffffffff" }, READ_ONLY_REFUSAL);
  await succeeds(server, "overview", {});

  await writeAccess(library.folder, { enabled: true, write: true });
  assert.deepEqual(await toolNames(server), READ_TOOLS);
  await failsWith(server, "create_item", { title: "Essai" }, READ_ONLY_REFUSAL);

  await writeAccess(library.folder, { enabled: false });
  // The denial comes before the refusal of a read-only server.
  await failsWith(server, "create_item", { title: "Essai" }, TURNED_OFF);
});

test("editing withdrawn while a writer runs is refused from the next call, and allowed again once restored", async (t) => {
  const library = await makeLibrary({ access: { enabled: true, write: true } });
  t.after(() => library.remove());
  const server = await start(library, t);
  const { id } = await succeeds(server, "create_item", { title: "Écrite avant le retrait" });

  await writeAccess(library.folder, { enabled: true, write: false });
  assert.deepEqual(await toolNames(server), READ_TOOLS);
  await failsWith(server, "create_item", { title: "Refusée" }, NOT_ALLOWED);
  await failsWith(server, "set_state", { id, state: "done" }, NOT_ALLOWED);
  assert.equal((await succeeds(server, "get_item", { id })).state, "pending", "reading is still allowed");

  await writeAccess(library.folder, { enabled: true, write: true });
  assert.deepEqual(await toolNames(server), ALL_TOOLS);
  assert.equal((await succeeds(server, "set_state", { id, state: "done" })).state, "done");
});

test("agents switched off in the app are refused from the very next call", async (t) => {
  const library = await makeLibrary({ access: { enabled: true, write: true } });
  t.after(() => library.remove());
  const server = await start(library, t);

  const cases = [
    ["switched off", { enabled: false, write: true }, TURNED_OFF],
    ["file removed", null, TURNED_OFF],
    ["trailing comma", '{"enabled": true, "write": true,}', UNREADABLE],
    ["value of the wrong type", { enabled: "yes" }, UNREADABLE],
    ["duplicated key", '{"enabled": false, "enabled": true}', UNREADABLE],
  ];
  for (const [what, access, denial] of cases) {
    await succeeds(server, "overview", {});
    if (access === null) await rm(path.join(library.folder, "mcp-access.json"));
    else await writeAccess(library.folder, access);

    await failsWith(server, "overview", {}, denial);
    await failsWith(server, "create_item", { title: "Refusée" }, denial);
    assert.deepEqual(await toolNames(server), READ_TOOLS, `${what}: the read tools are listed, without the denial`);

    await writeAccess(library.folder, { enabled: true, write: true });
  }
  assert.equal((await succeeds(server, "search_items", { query: "Refusée" })).total, 0, "no refused write was made");
});

test("a library folder moved away while serving is named to the agent and on standard error, and found again", async (t) => {
  const library = await makeLibrary({ access: { enabled: true, write: true } });
  const moved = `${library.folder} (moved)`;
  t.after(async () => {
    await rm(moved, { recursive: true, force: true });
    await library.remove();
  });
  const server = await start(library, t);
  await succeeds(server, "overview", {});
  const before = server.stderr();

  await rename(library.folder, moved);
  const gone =
    "Elvarin is not available to agents right now: the library folder cannot be found (moved, renamed or deleted); " +
    "ask the user to put it back or to start the server on its new place (library_missing).";
  await failsWith(server, "overview", {}, gone);
  await failsWith(server, "create_item", { title: "Perdue" }, gone);
  assert.equal(
    server.stderr(),
    before +
      "elvarin-mcp : le dossier de la bibliothèque est introuvable (déplacé, renommé ou supprimé) : " +
      "remettez-le en place, ou relancez le serveur sur son nouvel emplacement\n",
    "told once, not at every call",
  );

  await rename(moved, library.folder);
  await succeeds(server, "overview", {});
});

test("servers on one library take slots 1, 2 and on; the ninth runs read-only; an exit frees a slot", async (t) => {
  const library = await makeLibrary({ access: { enabled: true, write: true } });
  t.after(() => library.remove());

  const first = await start(library, t);
  assert.equal(first.stderr(), writerReport(`mcp-${HOST}`));
  const second = await start(library, t);
  assert.equal(second.stderr(), writerReport(`mcp-${HOST}-2`));

  const { id } = await succeeds(second, "create_item", { title: "Écrite par le deuxième serveur" });
  assert.deepEqual(await readdir(path.join(library.folder, "log")), [`mcp-${HOST}-2`], "each slot writes its own journal");
  assert.equal((await succeeds(first, "get_item", { id })).title, "Écrite par le deuxième serveur");

  const others = await Promise.all(Array.from({ length: 6 }, () => start(library, t)));
  assert.deepEqual(
    others.map((server) => server.stderr()).sort(),
    [3, 4, 5, 6, 7, 8].map((slot) => writerReport(`mcp-${HOST}-${slot}`, 1)).sort(),
  );

  const ninth = await start(library, t);
  assert.equal(ninth.stderr(), NO_FREE_SLOT + readOnlyReport(1));
  assert.ok(ninth.client.getInstructions().endsWith(READ_ONLY_NOTE));
  assert.deepEqual(await toolNames(ninth), READ_TOOLS);
  await failsWith(ninth, "create_item", { title: "Refusée" }, READ_ONLY_REFUSAL);
  assert.equal((await succeeds(ninth, "get_item", { id })).title, "Écrite par le deuxième serveur");

  await first.close();
  const next = await start(library, t);
  assert.equal(next.stderr(), writerReport(`mcp-${HOST}`, 1), "the slot of a server that exited is taken again");
});
