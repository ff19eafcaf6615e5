// Several writers on one library at once: three writing servers and the app append concurrently while
// a read-only server catches up, and afterwards every server shows exactly what a fresh one shows.
// Two servers forced onto one device name find each other's lines in their journal and stop writing,
// without losing anything either of them acknowledged.
import assert from "node:assert/strict";
import { mkdir } from "node:fs/promises";
import path from "node:path";
import { test } from "node:test";

import { HOST, makeLibrary } from "./library.mjs";
import { AppDevice, journalDevices, readJournal, seededRandom, countJournalLines } from "./journal.mjs";
import { readOnlyHome, startServer } from "./raw_server.mjs";

const TODAY = "2026-12-21";
const DAYS = [TODAY, "2026-12-22", "2026-12-24", "2027-01-05", "2026-12-01"];
const VIEWS = ["inbox", "today", "upcoming", "anytime", "someday", "logbook", "trash"];
const STAGES = ["captured", "ready", "reserved"];
const STATES = ["done", "dropped", "pending"];
const WRITING_MS = 2500;
const TWINS_WRITING_MS = 600;
const TWIN_STAGGERS_MS = [0, 2, 5, 20];
const CONVERGENCE_RUNS = 3;
const LIMIT = 500;
const CLONED = `cannot change the library: device “mcp-${HOST}” is cloned: another copy writes to its journal`;

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

// The ids every writer may pick from: items and projects whose creation some writer has seen
// acknowledged (or the app has written whole).
class SharedIds {
  constructor() {
    this.items = [];
    this.plans = [];
  }
  add(id, kind) {
    (kind === "plan" ? this.plans : this.items).push(id);
  }
  any(random) {
    return random.pick([...this.items, ...this.plans]);
  }
}

// Notes up to this long push each writer's journal past the segment size limit during a run, so that
// the others catch up across its seals.
const MAX_NOTE_LENGTH = 12000;

function randomNote(random, name) {
  return `note by ${name}, `.repeat(random.int(0, MAX_NOTE_LENGTH / 16));
}

function randomDay(random) {
  return random() < 0.3 ? null : random.pick(DAYS);
}

// One write a server sends: creations now and then (inside a project sometimes), otherwise changes of
// any known item, whoever created it.
function serverWrite(random, ids, name) {
  const roll = random();
  if (roll < 0.1 || ids.items.length + ids.plans.length === 0) {
    const args = { title: `${name} task ${random.int(0, 1e6)}`, planned_on: randomDay(random), due_on: randomDay(random) };
    if (random() < 0.5) args.stage = random.pick(STAGES);
    if (ids.plans.length > 0 && random() < 0.4) args.plan_id = random.pick(ids.plans);
    return { tool: "create_item", args };
  }
  if (roll < 0.13) return { tool: "create_item", args: { title: `${name} project`, kind: "plan", stage: random.pick(STAGES) } };
  const id = ids.any(random);
  if (roll < 0.5) {
    const changes = { title: `${name} renamed ${random.int(0, 1e6)}`, note: randomNote(random, name), stage: random.pick(STAGES), planned_on: randomDay(random), due_on: randomDay(random), evening: random() < 0.5 };
    const keys = Object.keys(changes).filter(() => random() < 0.4);
    if (keys.length === 0) keys.push("title");
    return { tool: "update_item", args: { id, ...Object.fromEntries(keys.map((key) => [key, changes[key]])) } };
  }
  if (roll < 0.8) return { tool: "set_state", args: { id, state: random.pick(STATES) } };
  return { tool: "set_trashed", args: { id, trashed: random() < 0.3 } };
}

async function writeUntil(server, random, ids, name, stop) {
  let writes = 0;
  while (!stop.now) {
    const { tool, args } = serverWrite(random, ids, name);
    const item = await server.must(tool, args);
    if (tool === "create_item") ids.add(item.id, item.kind);
    writes += 1;
  }
  return writes;
}

// The app's device: new tasks and edits of any known item, a few milliseconds apart; some lines
// arrive in two parts, as from a file-sync service, and are known to the others only once whole.
async function appWritesUntil(app, random, ids, stop) {
  let lines = 0;
  while (!stop.now) {
    const split = random() < 0.2;
    let created = null;
    if (random() < 0.3 || ids.items.length === 0) {
      created = app.createTask(`app task ${lines}`, { split });
    } else {
      const now = Date.now();
      const edits = [
        { title: `app renamed ${lines}` },
        { state: "done", closed_at: now },
        { state: "pending", closed_at: null },
        { binned: random() < 0.5 },
        { planned_on: random.pick(DAYS), stage: "ready" },
        { stage: random.pick(STAGES) },
      ];
      app.update(ids.any(random), random.pick(edits), { split });
    }
    if (split) {
      await sleep(random.int(1, 5));
      app.finish();
    }
    if (created) ids.add(created, "task");
    lines += 1;
    await sleep(random.int(2, 10));
  }
  return lines;
}

async function readUntil(server, random, stop) {
  let reads = 0;
  while (!stop.now) {
    if (random() < 0.5) await server.must("overview", { today: TODAY });
    else await server.must("list_view", { view: random.pick(VIEWS), today: TODAY, limit: LIMIT });
    reads += 1;
  }
  return reads;
}

// Everything an agent can list, for one day: every view, every project and the overview.
async function everythingListed(server) {
  const listed = {};
  for (const view of VIEWS) {
    listed[view] = await server.must("list_view", { view, today: TODAY, limit: LIMIT });
    assert.equal(listed[view].truncated, false, `${view} holds more than ${LIMIT} items: the comparison would miss some`);
  }
  listed.plans = await server.must("list_plans", { include_closed: true, limit: LIMIT });
  listed.overview = await server.must("overview", { today: TODAY });
  return listed;
}

// Each device's journal numbers its lines 1, 2, 3… without repeat or gap.
function checkSequences(folder) {
  for (const device of journalDevices(folder)) {
    readJournal(folder, device).forEach(({ op, segment, offset }, index) => {
      assert.equal(op.seq, index + 1, `log/${device}/${segment} at byte ${offset}`);
    });
  }
}

async function convergenceRun(t, seed) {
  const library = await makeLibrary();
  t.after(() => library.remove());
  const start = (home) => startServer(t, library.folder, { home });
  const writers = [];
  for (let slot = 1; slot <= 3; slot++) writers.push(await start(library.home));
  const devices = await Promise.all(writers.map(async (writer) => (await writer.report()).device));
  assert.deepEqual(devices, [`mcp-${HOST}`, `mcp-${HOST}-2`, `mcp-${HOST}-3`]);
  const readOnly = await readOnlyHome(library.root);
  const reader = await start(readOnly);
  assert.equal((await reader.report()).device, null);
  assert.match(reader.stderr(), /^elvarin-mcp : aucun emplacement d'écriture libre : ouverture en lecture seule\n/);

  const ids = new SharedIds();
  const stop = { now: false };
  const app = new AppDevice(library.folder, "app-device");
  const running = [
    ...writers.map((writer, n) => writeUntil(writer, seededRandom(seed * 10 + n), ids, devices[n], stop)),
    appWritesUntil(app, seededRandom(seed * 10 + 7), ids, stop),
    readUntil(reader, seededRandom(seed * 10 + 8), stop),
  ];
  await sleep(WRITING_MS);
  stop.now = true;
  const counts = await Promise.all(running);
  assert.ok(counts.every((count) => count > 0), `every party took part: ${counts}`);

  const fresh = await start(readOnly);
  assert.equal((await fresh.report()).ops, countJournalLines(library.folder), "every journal line replays");
  const expected = await everythingListed(fresh);
  for (const [n, server] of [...writers, reader].entries()) {
    const name = n < writers.length ? devices[n] : "the read-only server";
    const listed = await everythingListed(server);
    for (const key of Object.keys(expected)) assert.deepEqual(listed[key], expected[key], `${name} disagrees with a fresh server on ${key} (seed ${seed})`);
  }
  checkSequences(library.folder);
  for (const server of [...writers, reader, fresh]) assert.deepEqual(await server.close(), { code: 0, signal: null }, server.stderr());
  const segments = devices.reduce((sum, device) => sum + new Set(readJournal(library.folder, device).map((line) => line.segment)).size, 0);
  return { writes: counts.slice(0, writers.length + 1).reduce((sum, count) => sum + count, 0), segments };
}

test("three writing servers and the app write at once; every server then shows what a fresh one shows", async (t) => {
  const runs = [];
  for (let run = 0; run < CONVERGENCE_RUNS; run++) runs.push(await convergenceRun(t, 0xc0de + run));
  const total = (key) => runs.reduce((sum, run) => sum + run[key], 0);
  t.diagnostic(`${CONVERGENCE_RUNS} convergence runs, ${total("writes")} concurrent writes, the servers' journals in ${total("segments")} segments; every view item for item equal`);
});

// A second home folder on the same host name: a server started with it takes slot 1 of its own home,
// so it writes as the same device as a server of the library's home, as two copies of one machine's
// setup would.
async function twinHome(library) {
  const home = path.join(library.root, "home-twin");
  await mkdir(home);
  return home;
}

function journalEntities(library) {
  return readJournal(library.folder, `mcp-${HOST}`).map(({ op }) => op.entity_id);
}

test("a server that finds another's lines in its journal refuses to write from then on", async (t) => {
  const library = await makeLibrary();
  t.after(() => library.remove());
  const a = await startServer(t, library.folder, { home: library.home });
  const first = await a.must("create_item", { title: "written by a" });

  // b replays a's line as its own history, then writes after it; a finds that line in its journal.
  const b = await startServer(t, library.folder, { home: await twinHome(library) });
  assert.equal((await b.report()).device, `mcp-${HOST}`);
  const second = await b.must("create_item", { title: "written by b" });
  for (const attempt of ["first attempt", "second attempt"]) {
    const refused = await a.call("create_item", { title: `a after b, ${attempt}` });
    assert.deepEqual([refused.isError, refused.text], [true, CLONED], attempt);
  }
  assert.equal((await a.must("get_item", { id: second.id })).title, "written by b", "a still reads");
  const third = await b.must("update_item", { id: first.id, title: "renamed by b" });

  assert.deepEqual(journalEntities(library), [first.id, second.id, third.id]);
  const fresh = await startServer(t, library.folder, { home: await readOnlyHome(library.root) });
  assert.equal((await fresh.must("get_item", { id: first.id })).title, "renamed by b");
  assert.equal((await fresh.must("get_item", { id: second.id })).title, "written by b");
  for (const server of [a, b, fresh]) assert.deepEqual(await server.close(), { code: 0, signal: null }, server.stderr());
});

// Two twins stream writes at once, the second starting `stagger` milliseconds after the first, so
// that the runs meet both a collision of their first appends and a twin that sees the other's lines
// before its first write. Returns how many writes were acknowledged.
async function twinsWriteAtOnce(t, stagger) {
  const library = await makeLibrary();
  t.after(() => library.remove());
  const a = await startServer(t, library.folder, { home: library.home });
  const b = await startServer(t, library.folder, { home: await twinHome(library) });
  assert.equal((await a.report()).device, (await b.report()).device);

  const acknowledged = new Map();  // item id -> the server that created it
  const stop = { now: false };
  const stream = async (server, name, delay) => {
    await sleep(delay);
    let refused = false;
    for (let n = 0; !stop.now; n++) {
      const result = await server.call("create_item", { title: `${name} ${n}` });
      if (result.isError) {
        assert.equal(result.text, CLONED, name);
        refused = true;
      } else {
        assert.equal(refused, false, `${name} wrote again after refusing as cloned (stagger ${stagger} ms)`);
        acknowledged.set(result.value.id, name);
      }
    }
  };
  const streams = [stream(a, "a", 0), stream(b, "b", stagger)];
  await sleep(TWINS_WRITING_MS);
  stop.now = true;
  await Promise.all(streams);

  // Every line of the journal is a write one of them acknowledged, and every acknowledged write is there.
  assert.deepEqual(new Set(journalEntities(library)), new Set(acknowledged.keys()), `stagger ${stagger} ms`);
  // Both opened before anything was written, so a line of the other in the journal is foreign to each.
  for (const [server, name] of [[a, "a"], [b, "b"]]) {
    const othersWrote = [...acknowledged.values()].some((writer) => writer !== name);
    const last = await server.call("create_item", { title: `${name} at the end` });
    if (othersWrote) assert.deepEqual([last.isError, last.text], [true, CLONED], `${name} must see the other's lines (stagger ${stagger} ms)`);
  }
  const fresh = await startServer(t, library.folder, { home: await readOnlyHome(library.root) });
  assert.equal((await fresh.report()).ops, countJournalLines(library.folder));
  for (const id of acknowledged.keys()) await fresh.must("get_item", { id });
  for (const server of [a, b, fresh]) assert.deepEqual(await server.close(), { code: 0, signal: null }, server.stderr());
  return acknowledged.size;
}

test("two servers writing at once under one device name stop writing and lose no acknowledged write", async (t) => {
  const acknowledged = [];
  for (const stagger of TWIN_STAGGERS_MS) acknowledged.push(await twinsWriteAtOnce(t, stagger));
  t.diagnostic(`acknowledged writes of twins per stagger ${TWIN_STAGGERS_MS.join("/")} ms: ${acknowledged.join("/")}, all in the journal`);
});
