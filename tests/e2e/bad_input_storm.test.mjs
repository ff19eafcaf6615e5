// Thousands of malformed lines written raw to a writing server's input: invalid JSON and UTF-8, deep
// nesting, huge numbers and strings, junk batches, wrong types in every member of every tool's
// arguments. The server never dies, answers every request with exactly one valid JSON-RPC line and
// nothing else, and the library changes only by one journal line per write that succeeded.
import assert from "node:assert/strict";
import { test } from "node:test";

import { HOST, makeLibrary } from "./library.mjs";
import { folderBytes, folderChanges, readJournal, seededRandom } from "./journal.mjs";
import { startServer } from "./raw_server.mjs";

const DEVICE = `mcp-${HOST}`;
const TODAY = "2026-12-21";
const RANDOM_LINES_PER_KIND = 600;
const DEEP = 100000;
const HUGE = 5 * 1024 * 1024;
const ERROR_CODES = [-32700, -32600, -32601, -32602];
const TOOLS = [
  "overview", "list_view", "search_items", "list_plans", "get_item", "create_item", "update_item", "set_state", "set_trashed",
  "find_items", "create_items", "edit_items",
];
const WRITE_TOOLS = new Set(["create_item", "update_item", "set_state", "set_trashed", "create_items", "edit_items"]);
// Read leniently by design: any value but the boolean true counts as false, without an error.
const LENIENT = new Set(["list_plans.include_closed"]);
// What the serve loop skips as blank, and what JSON allows around a text.
const BLANK_BYTES = new Set([0x20, 0x09, 0x0a, 0x0b, 0x0c, 0x0d]);

// ---- What a line must be answered with -------------------------------------------------------------

// The answer a message (any JSON value inside a line or a batch) must get: nothing for notifications
// and client responses, otherwise a response with the message's id (null when it has none).
function expectedFor(message) {
  const isObject = message !== null && typeof message === "object" && !Array.isArray(message);
  if (isObject && typeof message.method === "string") {
    if (!("id" in message)) return null;
    return { id: message.id, method: message.method, params: message.params };
  }
  if (isObject && ("result" in message || "error" in message)) return null;
  return { id: isObject && "id" in message ? message.id : null, code: -32600 };
}

const decoder = new TextDecoder("utf-8", { fatal: true });

// The answer a whole line must get: { kind: "none" }, { kind: "single", expected } or
// { kind: "batch", expected: [...] }.
function expectedAnswer(bytes) {
  const line = bytes.at(-1) === 0x0d ? bytes.subarray(0, -1) : bytes;
  if (line.every((byte) => BLANK_BYTES.has(byte))) return { kind: "none" };
  let value;
  try {
    value = JSON.parse(decoder.decode(line));
  } catch {
    return { kind: "single", expected: { id: null, code: -32700 } };
  }
  if (Array.isArray(value)) {
    if (value.length === 0) return { kind: "single", expected: { id: null, code: -32600 } };
    const expected = value.map(expectedFor).filter(Boolean);
    return expected.length === 0 ? { kind: "none" } : { kind: "batch", expected };
  }
  const expected = expectedFor(value);
  return expected ? { kind: "single", expected } : { kind: "none" };
}

// JSON text with the members of every object sorted, to compare ids the way the server writes them.
function canonical(value) {
  if (Array.isArray(value)) return `[${value.map(canonical).join(",")}]`;
  if (value !== null && typeof value === "object") {
    return `{${Object.keys(value).sort().map((key) => `${JSON.stringify(key)}:${canonical(value[key])}`).join(",")}}`;
  }
  return JSON.stringify(value);
}

function isToolResult(result) {
  return (
    result !== null &&
    typeof result === "object" &&
    Object.keys(result).sort().join() === "content,isError" &&
    typeof result.isError === "boolean" &&
    Array.isArray(result.content) &&
    result.content.length === 1 &&
    result.content[0].type === "text" &&
    typeof result.content[0].text === "string"
  );
}

// One response object against what its message asked for.
function checkResponse(response, expected, where) {
  assert.ok(response !== null && typeof response === "object" && !Array.isArray(response), `${where}: not an object`);
  assert.equal(response.jsonrpc, "2.0", where);
  assert.equal(canonical(response.id), canonical(expected.id ?? null), `${where}: id`);
  assert.ok(("result" in response) !== ("error" in response), `${where}: exactly one of result and error`);
  if ("error" in response) {
    assert.ok(ERROR_CODES.includes(response.error.code), `${where}: error code ${response.error.code}`);
    assert.equal(typeof response.error.message, "string", where);
  }
  if (expected.code !== undefined) assert.equal(response.error?.code, expected.code, `${where}: ${JSON.stringify(response)}`);
  const { method, params } = expected;
  const calledTool = method === "tools/call" && params !== null && typeof params === "object" && !Array.isArray(params) && TOOLS.includes(params.name);
  if (calledTool) assert.ok(isToolResult(response.result), `${where}: a known tool answers with a tool result: ${JSON.stringify(response).slice(0, 300)}`);
  if (method === "ping") assert.deepEqual(response.result, {}, where);
}

// ---- The lines of the storm ----------------------------------------------------------------------

const request = (id, method, params) => JSON.stringify(params === undefined ? { jsonrpc: "2.0", id, method } : { jsonrpc: "2.0", id, method, params });
const toolCall = (id, name, args) => request(id, "tools/call", { name, arguments: args });
const nested = (open, inner, close, depth) => open.repeat(depth) + inner + close.repeat(depth);

// Well-formed messages that the random kinds below cut, damage and batch.
function wellFormedPool() {
  return [
    request(1, "ping"),
    request("a", "initialize", { protocolVersion: "2024-11-05", capabilities: {}, clientInfo: { name: "x", version: "1" } }),
    request(2, "tools/list"),
    toolCall(3, "overview", { today: TODAY }),
    toolCall(4, "list_view", { view: "Bin", limit: 5 }),
    toolCall(5, "search_items", { query: "été", limit: 3 }),
    toolCall(6, "get_item", { id: "ffffffff" }),
    JSON.stringify({ jsonrpc: "2.0", method: "notifications/initialized" }),
    JSON.stringify({ jsonrpc: "2.0", method: "tools/call", params: { name: "create_item", arguments: { title: "never run" } } }),
    JSON.stringify({ jsonrpc: "2.0", id: 9, result: {} }),
    JSON.stringify({ jsonrpc: "2.0", id: 10, error: { code: 1, message: "client error" } }),
  ];
}

function randomAscii(random, length) {
  let text = "";
  for (let i = 0; i < length; i++) text += String.fromCharCode(random.int(0x20, 0x7e));
  return text;
}

function randomBytes(random, length) {
  const bytes = Buffer.alloc(length);
  for (let i = 0; i < length; i++) {
    let byte;
    do byte = random.int(0, 255);
    while (byte === 0x0a);
    bytes[i] = byte;
  }
  return bytes;
}

// Byte sequences that are never UTF-8: stray continuation bytes, overlong forms, surrogates, code
// points above U+10FFFF, sequences cut short.
const NOT_UTF8 = ["80", "bf", "c0af", "c1bf", "e080af", "eda080", "edbfbf", "f4908080", "f8888080", "ff", "fe", "c3", "e282", "f09f98"].map((hex) => Buffer.from(hex, "hex"));

// Seeded random lines of five kinds: printable junk, raw bytes, well-formed messages cut short, bytes
// that are not UTF-8 put inside them, and JSON punctuation put in random places.
function randomLines(random) {
  const pool = wellFormedPool();
  const lines = [];
  for (let i = 0; i < RANDOM_LINES_PER_KIND; i++) {
    lines.push(Buffer.from(randomAscii(random, random.int(1, 120))));
    lines.push(randomBytes(random, random.int(1, 120)));
    const message = Buffer.from(random.pick(pool));
    lines.push(message.subarray(0, random.int(1, message.length - 1)));
    const at = random.int(1, message.length - 1);
    lines.push(Buffer.concat([message.subarray(0, at), random.pick(NOT_UTF8), message.subarray(at)]));
    const damaged = Buffer.from(message);
    for (let n = random.int(1, 3); n > 0; n--) damaged[random.int(0, damaged.length - 1)] = random.pick([...'{}[]":,0 n']).charCodeAt(0);
    lines.push(damaged);
  }
  return lines;
}

// Batches of random members of the pool and of junk values, and the edge cases of batching.
function junkBatches(random) {
  const pool = [...wellFormedPool().map((text) => JSON.parse(text)), 1, "x", null, true, [], {}, [1], { id: 7 }, { method: 1, id: 8 }];
  const batches = [
    "[]",
    "[1,2,3]",
    "[[]]",
    "[{}]",
    "[null]",
    "[[{\"jsonrpc\":\"2.0\",\"id\":1,\"method\":\"ping\"}]]",
    JSON.stringify([{ jsonrpc: "2.0", method: "ping" }, { jsonrpc: "2.0", method: "tools/call", params: { name: "create_item", arguments: { title: "never run" } } }]),
    JSON.stringify([{ jsonrpc: "2.0", id: 1, result: null }, { jsonrpc: "2.0", id: 2, error: {} }]),
  ];
  for (let i = 0; i < 200; i++) batches.push(JSON.stringify(Array.from({ length: random.int(1, 40) }, () => random.pick(pool))));
  batches.push(JSON.stringify(Array.from({ length: 2000 }, (_, id) => ({ jsonrpc: "2.0", id, method: "ping" }))));
  return batches.map((text) => Buffer.from(text));
}

// Messages shaped like JSON-RPC with the wrong thing in each place; notifications of tools/call must
// never run, whatever they ask.
function malformedMessages() {
  const ids = [null, 0, -0, -1, 1.5, 1e300, "", "ümlaut", true, false, [], [1, [2]], {}, { b: 1, a: [null] }];
  const methods = [1, null, true, [], {}, "", "PING", "tools/List", "initialize ", "rpc.discover", "x".repeat(10000)];
  const params = [null, 1, "x", [], [1], true, {}];
  const lines = [];
  ids.forEach((id) => lines.push(JSON.stringify({ jsonrpc: "2.0", id, method: "ping" })));
  methods.forEach((method, n) => lines.push(JSON.stringify({ jsonrpc: "2.0", id: `m${n}`, method })));
  params.forEach((value, n) => {
    lines.push(JSON.stringify({ jsonrpc: "2.0", id: `p${n}`, method: "tools/call", params: value }));
    lines.push(JSON.stringify({ jsonrpc: "2.0", id: `i${n}`, method: "initialize", params: value }));
    lines.push(JSON.stringify({ jsonrpc: "2.0", id: `n${n}`, method: "tools/call", params: { name: value } }));
    lines.push(JSON.stringify({ jsonrpc: "2.0", id: `a${n}`, method: "tools/call", params: { name: "list_view", arguments: value } }));
  });
  ["Overview", "create-item", "", " overview", "overview\u0000"].forEach((name, n) => lines.push(toolCall(`u${n}`, name, {})));
  lines.push(JSON.stringify({ id: 1, method: "ping" }));
  lines.push(JSON.stringify({ jsonrpc: "1.0", id: 2, method: "ping" }));
  lines.push(JSON.stringify({ jsonrpc: "2.0", id: 3, method: "ping", extra: { deep: [1, 2] } }));
  for (const tool of WRITE_TOOLS) lines.push(JSON.stringify({ jsonrpc: "2.0", method: "tools/call", params: { name: tool, arguments: { title: "no", id: "ffffffff", state: "done", trashed: true } } }));
  lines.push("", " ", "\t", "\r", "\f\v", "  \t \r");
  lines.push('{"jsonrpc":"2.0","id":1,"method":"ping"}{"jsonrpc":"2.0","id":2,"method":"ping"}');
  lines.push('{"jsonrpc":"2.0","id":1,"method":"ping"} x', "nul", "tru", "NaN", "Infinity", "'x'", "{'id':1}", "/* */ 1", "1,", "[1,]", '{"a":1,}', "\u00a0", "\ufeff");
  return lines.map((text) => Buffer.from(text));
}

// Lines the answer of which depends on limits of the reader (nesting depth, number range): they must
// get exactly one answer line, whatever it says.
function extremeLines() {
  const huge = "x".repeat(HUGE);
  return [
    nested("[", "", "]", DEEP),
    nested("{\"a\":", "1", "}", DEEP),
    `{"jsonrpc":"2.0","id":${nested("[", "", "]", DEEP)},"method":"ping"}`,
    `{"jsonrpc":"2.0","id":1,"method":"ping","params":${nested("{\"a\":", "1", "}", DEEP)}}`,
    `{"jsonrpc":"2.0","id":2,"method":"tools/call","params":{"name":"get_item","arguments":{"id":${nested("[", "", "]", DEEP)}}}}`,
    `[${nested("[", "", "]", DEEP)},{"jsonrpc":"2.0","id":3,"method":"ping"}]`,
    `{"jsonrpc":"2.0","id":4,"method":"ping","params":${nested("[", "", "]", 400)}}`,
    `{"jsonrpc":"2.0","id":${nested("[", "7", "]", 300)},"method":"ping"}`,
    `{"jsonrpc":"2.0","id":1e999999,"method":"ping"}`,
    `{"jsonrpc":"2.0","id":123456789012345678901234567890123456789,"method":"ping"}`,
    `{"jsonrpc":"2.0","id":-1e-999999,"method":"ping"}`,
    `{"jsonrpc":"2.0","id":5,"method":"tools/call","params":{"name":"list_view","arguments":{"view":"inbox","limit":1e400}}}`,
    `{"jsonrpc":"2.0","id":6,"method":"tools/call","params":{"name":"list_plans","arguments":{"limit":-18446744073709551617}}}`,
    `{"jsonrpc":"2.0","id":7,"method":"tools/call","params":{"name":"list_view","arguments":{"view":"inbox","limit":${"9".repeat(100000)}}}}`,
    toolCall(8, "create_item", { title: huge }),
    toolCall(9, "search_items", { query: huge }),
    toolCall(10, "update_item", { id: "0".repeat(HUGE), note: "n" }),
    `{"jsonrpc":"2.0","id":11,"method":"ping","params":"${huge}`,
  ].map((text) => Buffer.from(text));
}

// ---- Wrong types in every member of every tool's arguments ----------------------------------------

const typeOf = (value) => (value === null ? "null" : Array.isArray(value) ? "array" : typeof value === "number" ? "number" : typeof value);
const schemaTypes = (schema) => [schema.type].flat().map((type) => (type === "integer" ? "number" : type));
const ANY_VALUES = [null, true, false, 0, -1, 1, 500, 501, 1.5, 1e300, "", " ", "x".repeat(600), "\u0000", "2026-02-30", "ready", "Ready", "inbox", "done", "plan", "💥", [], ["x"], {}, { a: {} }];

// For each tool and each member of its schema, the base arguments with that member replaced by every
// value of ANY_VALUES; `wrongType` when the value is of a JSON type that the schema does not allow.
function argumentSweep(catalogue, base) {
  const calls = [];
  for (const tool of catalogue) {
    const properties = Object.keys(tool.inputSchema.properties).sort();
    assert.deepEqual(Object.keys(base[tool.name]).sort(), properties, `base arguments of ${tool.name} name every member`);
    for (const member of properties) {
      const allowed = schemaTypes(tool.inputSchema.properties[member]);
      for (const value of ANY_VALUES) {
        const wrongType = value !== null && !allowed.includes(typeOf(value)) && !LENIENT.has(`${tool.name}.${member}`);
        calls.push({ tool: tool.name, member, value, wrongType, args: { ...base[tool.name], [member]: value } });
      }
    }
  }
  return calls;
}

// ---- Running the storm ---------------------------------------------------------------------------

// Sends the lines, each followed by a ping whose answer marks where the line's answers end, and
// checks every answer. Returns the parsed responses of each line.
async function storm(server, lines, label) {
  const first = server.lines.length;
  lines.forEach((bytes, n) => {
    server.send(Buffer.concat([bytes, Buffer.from(`\n${request(`${label}-${n}`, "ping")}\n`)]));
  });
  const answers = [];
  let cursor = first;
  for (let n = 0; n < lines.length; n++) {
    const mark = JSON.stringify({ id: `${label}-${n}`, jsonrpc: "2.0", result: {} });
    const own = [];
    while (true) {
      await server.waitForLines(cursor + 1);
      const line = server.lines[cursor++];
      if (line === mark) break;
      own.push(line);
    }
    answers.push(own.map((line) => JSON.parse(line)));
  }
  return answers;
}

function checkAnswers(lines, answers, label) {
  lines.forEach((bytes, n) => {
    const where = `${label} line ${n} (${JSON.stringify(bytes.subarray(0, 120).toString("latin1"))})`;
    const expected = expectedAnswer(bytes);
    const got = answers[n];
    if (expected.kind === "none") return assert.equal(got.length, 0, `${where}: no answer expected, got ${JSON.stringify(got).slice(0, 300)}`);
    assert.equal(got.length, 1, `${where}: exactly one answer line expected, got ${got.length}`);
    if (expected.kind === "single") return checkResponse(got[0], expected.expected, where);
    assert.ok(Array.isArray(got[0]), `${where}: a batch is answered with an array`);
    assert.equal(got[0].length, expected.expected.length, where);
    got[0].forEach((response, i) => checkResponse(response, expected.expected[i], `${where} [${i}]`));
  });
}

// Exactly one answer line, of valid responses, whatever the reader made of the line.
function checkAnsweredOnce(lines, answers) {
  lines.forEach((bytes, n) => {
    const where = `extreme line ${n} (${bytes.subarray(0, 60).toString()}…)`;
    assert.equal(answers[n].length, 1, `${where}: exactly one answer line`);
    const responses = [answers[n][0]].flat();
    for (const response of responses) {
      assert.equal(response.jsonrpc, "2.0", where);
      assert.ok(("result" in response) !== ("error" in response), where);
      if (response.error) assert.ok(ERROR_CODES.includes(response.error.code), where);
    }
  });
}

test("a storm of malformed lines: the server answers each request once and keeps the library intact", async (t) => {
  const library = await makeLibrary();
  t.after(() => library.remove());
  const server = await startServer(t, library.folder, { home: library.home });
  const random = seededRandom(0xbad1);

  const plan = await server.must("create_item", { title: "Base plan", kind: "plan", stage: "ready" });
  const task = await server.must("create_item", { title: "Base task", plan_id: plan.id });
  const catalogue = (await server.request("tools/list")).result.tools;
  assert.deepEqual(catalogue.map((tool) => tool.name), TOOLS);
  const untouched = folderBytes(library.folder);
  const journalBefore = readJournal(library.folder, DEVICE).length;

  // Junk of every kind: none of it may change a byte of the library.
  const junk = [...randomLines(random), ...junkBatches(random), ...malformedMessages()];
  checkAnswers(junk, await storm(server, junk, "junk"), "junk");
  const extreme = extremeLines();
  checkAnsweredOnce(extreme, await storm(server, extreme, "extreme"));
  assert.deepEqual(folderChanges(untouched, folderBytes(library.folder)), [], "junk changed the library");

  // Every member of every tool, with values of every type: a tool result each time, an error for each
  // wrong type, and one journal line for each write that succeeded.
  const base = {
    overview: { today: TODAY },
    list_view: { view: "inbox", today: TODAY, limit: 10 },
    search_items: { query: "Base", limit: 10 },
    list_plans: { include_closed: true, limit: 10 },
    get_item: { id: task.short_id },
    create_item: { title: "Storm", note: "n", kind: "task", stage: "ready", planned_on: TODAY, due_on: TODAY, evening: true, plan_id: plan.id },
    update_item: { id: task.id, title: "Base task", note: "n", stage: "ready", planned_on: TODAY, due_on: null, evening: false },
    set_state: { id: task.id, state: "pending" },
    set_trashed: { id: task.id, trashed: false },
    find_items: {
      text: "Base", kind: "task", state: "any", plan: plan.id, area: null, label: null, due_before: TODAY, due_after: null,
      planned_before: null, planned_after: null, has_due: null, include_trashed: true, limit: 10,
    },
    // One entry that writes one line, so that each success still adds one line.
    create_items: { items: [{ title: "Storm" }] },
    edit_items: { edits: [{ id: task.id, title: "Base task" }] },
  };
  const sweep = argumentSweep(catalogue, base);
  const sweepLines = sweep.map((call, n) => Buffer.from(toolCall(`sweep-${n}`, call.tool, call.args)));
  const sweepAnswers = await storm(server, sweepLines, "sweep");
  checkAnswers(sweepLines, sweepAnswers, "sweep");
  let written = 0;
  sweep.forEach((call, n) => {
    const { result } = sweepAnswers[n][0];
    const where = `${call.tool} with ${call.member} = ${JSON.stringify(call.value).slice(0, 40)}`;
    if (call.wrongType) assert.equal(result.isError, true, `${where} must fail: ${result.content[0].text.slice(0, 200)}`);
    if (WRITE_TOOLS.has(call.tool) && !result.isError) written += 1;
  });
  const journal = readJournal(library.folder, DEVICE);
  assert.equal(journal.length, journalBefore + written, "one journal line per write that succeeded");
  const after = folderBytes(library.folder);
  const changed = folderChanges(untouched, after).filter((change) => !change.startsWith(`changed log/${DEVICE}/`) && !change.startsWith(`added log/${DEVICE}/`));
  assert.deepEqual(changed, [], "only the server's own journal may change");
  for (const [file, bytes] of untouched) assert.ok(after.get(file).subarray(0, bytes.length).equals(bytes), `${file} was only appended to`);

  // Still alive and still writing; ends normally with nothing but its report on standard error.
  await server.must("create_item", { title: "After the storm" });
  assert.deepEqual(await server.close(), { code: 0, signal: null });
  assert.equal(server.stderr(), `elvarin-mcp : 0 opération(s) lue(s), lecture et écriture (appareil « ${DEVICE} »)\n`);
  const survived = junk.length + extreme.length + sweepLines.length;
  t.diagnostic(`${survived} bad lines survived (${junk.length} junk, ${extreme.length} extreme, ${sweepLines.length} typed arguments; ${written} valid writes among them)`);
});
