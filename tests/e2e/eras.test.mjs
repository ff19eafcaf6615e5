// Both protocol eras through the official clients: SDK v1 and the v2 client in its legacy mode speak
// the handshake, the v2 client in auto mode and pinned to 2026-07-28 speak the per-request era. Each
// lists the tools and calls every one on its own copy of the demo library, and all get the same
// answers. Then raw lines for what no client sends on purpose: another version, missing capabilities.
import assert from "node:assert/strict";
import { after, before, describe, test } from "node:test";

import { folderBytes, folderChanges } from "./journal.mjs";
import { DEMO_DAY, DEMO_LIBRARY, callTool, connect, copyLibrary } from "./library.mjs";
import { startServer } from "./raw_server.mjs";

const CLIENTS = [
  { name: "SDK v1", negotiation: undefined, version: undefined },
  { name: "SDK v2, legacy mode", negotiation: "legacy", version: "2025-11-25" },
  { name: "SDK v2, auto mode", negotiation: "auto", version: "2026-07-28" },
  { name: "SDK v2, pinned to 2026-07-28", negotiation: { pin: "2026-07-28" }, version: "2026-07-28" },
];
const MODERN_META = {
  "io.modelcontextprotocol/protocolVersion": "2026-07-28",
  "io.modelcontextprotocol/clientCapabilities": {},
};

// Every tool once, the write tools on the item the script creates, and one failure: what an agent
// session reads, with the created item's id and the clock's readings made comparable.
async function transcript(client) {
  const answers = [];
  const call = async (name, args) => {
    const { isError, text } = await callTool(client, name, args);
    answers.push({ name, isError, text });
    return isError ? undefined : JSON.parse(text);
  };
  await call("overview", { today: DEMO_DAY });
  const today = await call("list_view", { view: "today", today: DEMO_DAY });
  await call("search_items", { query: "e", limit: 5 });
  await call("list_plans", { include_closed: true });
  await call("get_item", { id: today.items[0].short_id });
  await call("get_item", { id: "abc" });
  const created = await call("create_item", { title: "Asked in every era", planned_on: DEMO_DAY });
  await call("update_item", { id: created.id, note: "the same answer" });
  await call("set_state", { id: created.id, state: "done" });
  await call("find_items", { area: "Travail", due_before: "2026-12-31" });
  // Refused, so that no new id differs between the eras.
  await call("create_items", { items: [{ title: "A section", kind: "section" }] });
  await call("edit_items", { edits: [{ id: created.id, title: "Renamed in every era", state: "pending" }] });
  await call("set_trashed", { id: created.id, trashed: true });
  return answers.map((answer) => ({
    ...answer,
    text: answer.text
      .replaceAll(created.id, "<created id>")
      .replaceAll(created.short_id, "<created short id>")
      .replace(/("[a-z_]+_ms"):\d+/g, "$1:<ms>"),
  }));
}

describe("every client and era", () => {
  const seen = [];
  const libraries = [];
  after(async () => {
    for (const library of libraries) await library.remove();
  });

  for (const { name, negotiation, version } of CLIENTS) {
    test(`${name}: lists the tools and calls each`, async (t) => {
      const library = await copyLibrary(DEMO_LIBRARY);
      libraries.push(library);
      const server = await connect(library, { negotiation });
      t.after(() => server.close());
      if (version) assert.equal(server.client.getNegotiatedProtocolVersion(), version);
      assert.equal(server.client.getServerVersion().name, "elvarin");
      assert.match(server.client.getInstructions(), /^Elvarin is a local-first task manager\. .* The user allowed editing: /);

      const { tools } = await server.client.listTools();
      seen.push({ name, tools, answers: await transcript(server.client) });
      assert.deepEqual(seen.at(-1).answers.map((answer) => answer.isError), [
        false, false, false, false, false, true, false, false, false, false, true, false, false,
      ]);
    });
  }

  test("all of them got the same tools and the same answers", () => {
    assert.equal(seen.length, CLIENTS.length);
    for (const { name, tools, answers } of seen.slice(1)) {
      assert.deepEqual(tools, seen[0].tools, name);
      assert.deepEqual(answers, seen[0].answers, name);
    }
  });
});

describe("raw lines of the per-request era", () => {
  let library;
  before(async () => {
    library = await copyLibrary(DEMO_LIBRARY);
  });
  after(() => library.remove());

  test("discover comes first; results carry resultType, the server's identity and cache hints", async (t) => {
    const server = await startServer(t, library.folder, { home: library.home });
    const discover = await server.request("server/discover", { _meta: MODERN_META });
    assert.equal(discover.result.resultType, "complete");
    assert.deepEqual(discover.result.supportedVersions, ["2026-07-28", "2025-11-25", "2025-06-18", "2025-03-26", "2024-11-05"]);
    assert.deepEqual(discover.result.capabilities, { tools: { listChanged: false } });
    assert.deepEqual(discover.result._meta, {
      "io.modelcontextprotocol/serverInfo": { name: "elvarin", title: "Elvarin", version: "1.0.0" },
    });
    assert.deepEqual([discover.result.ttlMs, discover.result.cacheScope], [0, "private"]);

    const listed = await server.request("tools/list", { _meta: MODERN_META });
    assert.deepEqual([listed.result.resultType, listed.result.ttlMs, listed.result.cacheScope], ["complete", 0, "private"]);
    const called = await server.request("tools/call", { name: "overview", arguments: {}, _meta: MODERN_META });
    assert.equal(called.result.resultType, "complete");
    assert.equal(called.result.isError, false);
  });

  test("a write under a version not served, or without capabilities, is refused and writes nothing", async (t) => {
    const server = await startServer(t, library.folder, { home: library.home });
    const before = folderBytes(library.folder);
    const write = { name: "create_item", arguments: { title: "Should never exist" } };
    const refused = await server.request("tools/call", {
      ...write,
      _meta: { "io.modelcontextprotocol/protocolVersion": "2099-01-01" },
    });
    assert.equal(refused.error.code, -32022);
    assert.deepEqual(refused.error.data, {
      supported: ["2026-07-28", "2025-11-25", "2025-06-18", "2025-03-26", "2024-11-05"],
      requested: "2099-01-01",
    });
    const malformed = await server.request("tools/call", {
      ...write,
      _meta: { "io.modelcontextprotocol/protocolVersion": "2026-07-28" },
    });
    assert.equal(malformed.error.code, -32602);
    assert.deepEqual(folderChanges(before, folderBytes(library.folder)), []);
  });
});
