// What arrives damaged while a server runs is told on standard error once, and hides nothing else.
import assert from "node:assert/strict";
import { appendFileSync } from "node:fs";
import { test } from "node:test";

import { AppDevice } from "./journal.mjs";
import { DEMO_LIBRARY, callTool, connect, copyLibrary, waitUntil } from "./library.mjs";

test("a broken line that arrives while serving is told once, and the lines around it are read", async (t) => {
  const library = await copyLibrary(DEMO_LIBRARY);
  t.after(() => library.remove());
  const server = await connect(library);
  t.after(() => server.close());
  await waitUntil(() => /lue\(s\), .*\n$/.test(server.stderr()), "the start-up report");
  const before = server.stderr();

  const tablet = new AppDevice(library.folder, "Tablette");
  tablet.createTask("Avant la casse");
  appendFileSync(tablet.file, '{"id":"Tablette-x",\n');
  tablet.createTask("Après la casse");

  for (let call = 0; call < 2; call += 1) {
    const found = await callTool(server.client, "search_items", { query: "la casse" });
    assert.equal(found.isError, false, found.text);
    assert.deepEqual(found.value.items.map((item) => item.title).sort(), ["Après la casse", "Avant la casse"]);
  }
  const told = server.stderr().slice(before.length);
  assert.match(told, /^elvarin-mcp : log\/Tablette\/000001\.jsonl : ligne illisible à l'octet \d+/);
  assert.equal(told.split("\n").length, 2, `one line, told once: ${told}`);
});
