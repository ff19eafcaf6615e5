// The official client's handshake with the server, its view of the tool catalogue, and ping.
import assert from "node:assert/strict";
import { test } from "node:test";

import { HOST, connect, makeLibrary, waitUntil } from "./library.mjs";

const READ_TOOLS = ["overview", "list_view", "search_items", "list_plans", "get_item", "find_items"];
const WRITE_TOOLS = ["create_item", "update_item", "set_state", "set_trashed", "create_items", "edit_items"];
// Every tool, in the catalogue's order.
const ALL_TOOLS = [
  "overview", "list_view", "search_items", "list_plans", "get_item", "create_item", "update_item", "set_state",
  "set_trashed", "find_items", "create_items", "edit_items",
];

test("an editable library: handshake, every tool and ping", async (t) => {
  const library = await makeLibrary({ access: { enabled: true, write: true } });
  t.after(() => library.remove());
  const server = await connect(library);
  t.after(() => server.close());

  assert.deepEqual(server.client.getServerVersion(), { name: "elvarin", title: "Elvarin", version: "1.0.0" });
  assert.deepEqual(server.client.getServerCapabilities(), { tools: { listChanged: false } });
  assert.match(server.client.getInstructions(), /^Elvarin is a local-first task manager\. .* The user allowed editing: /);

  const { tools } = await server.client.listTools();
  assert.deepEqual(
    tools.map((tool) => tool.name),
    ALL_TOOLS,
  );
  for (const tool of tools) assert.equal(tool.inputSchema.type, "object", tool.name);

  assert.deepEqual(await server.client.ping(), {});
  // The library opens on a thread of its own while the handshake is answered: its report comes when it is open.
  await waitUntil(() => server.stderr().endsWith("\n"), "the start-up report");
  assert.equal(server.stderr(), `elvarin-mcp : 0 opération(s) lue(s), lecture et écriture (appareil « mcp-${HOST} »)\n`);
});
