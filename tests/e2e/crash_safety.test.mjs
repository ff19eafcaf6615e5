// A writing server killed with SIGKILL at random moments of a stream of commits, over and over on the
// same library: nothing it acknowledged is lost, its journal never repeats a sequence number or goes
// back in time, every line of it replays, and the next server writes on.
//
// Several chains of rounds run side by side, each on a library of its own that it keeps across its
// rounds: a sanitizer build replays slowly, and one library holding every round's writes would make
// the later rounds spend their time replaying rather than being killed.
import assert from "node:assert/strict";
import { appendFileSync, readFileSync } from "node:fs";
import path from "node:path";
import { test } from "node:test";

import { HOST, makeLibrary } from "./library.mjs";
import { readJournal, countJournalLines, seededRandom } from "./journal.mjs";
import { readOnlyHome, ServerGone, startServer } from "./raw_server.mjs";

const CHAINS = 5;
const ROUNDS_PER_CHAIN = 60;
const MAX_KILL_DELAY_MS = 100;
// Notes up to this long make lines of a few kilobytes, so that each chain's journal passes the
// segment size limit several times and some kills land around a seal.
const MAX_NOTE_LENGTH = 4000;
// Some rounds end as a power loss in the middle of an append would, which a SIGKILL never does (the
// kernel finishes a write it has begun): the current segment is left ending in part of a line.
const TORN_TAIL_CHANCE = 0.1;
const DEVICE = `mcp-${HOST}`;
const STATES = ["done", "dropped", "pending"];

// What a chain knows of its library: every item it was told about, as the last acknowledged write left
// it, and the writes whose answer never came (they may or may not have reached the journal).
class Expectations {
  constructor() {
    this.items = new Map();  // id -> { title, note, state }
    this.unsure = new Map();  // id -> the item as the unanswered write would have left it
  }

  ids() {
    return [...this.items.keys()];
  }

  acknowledge(id, item) {
    this.items.set(id, item);
  }

  // The item as it must be now: as acknowledged, or as the unanswered write would have left it.
  allowed(id) {
    return [this.items.get(id), this.unsure.get(id)].filter(Boolean);
  }

  // Once checked, the item's state is known again, whichever of the two it was.
  settle(id, item) {
    this.items.set(id, item);
    this.unsure.delete(id);
  }
}

function noteText(random) {
  const length = random.int(0, MAX_NOTE_LENGTH);
  const words = ["alpha", "été", "line\nbreak", "tab\there", "\"quoted\"", "日本", "🙂", "back\\slash"];
  let note = "";
  while (note.length < length) note += `${random.pick(words)} `;
  return note;
}

// One write chosen at random: what to send, and the item it leaves when it succeeds (create_item's
// id comes from the answer).
function nextWrite(random, expectations, label) {
  const ids = expectations.ids();
  const choice = ids.length === 0 ? 0 : random.int(0, 3);
  if (choice === 0) {
    const title = `${label} created`;
    return { tool: "create_item", args: { title }, after: { title, note: "", state: "pending" } };
  }
  const id = random.pick(ids);
  const before = expectations.items.get(id);
  if (choice === 1) {
    const note = noteText(random);
    return { tool: "update_item", args: { id, note }, id, after: { ...before, note } };
  }
  if (choice === 2) {
    const title = `${label} renamed`;
    return { tool: "update_item", args: { id, title }, id, after: { ...before, title } };
  }
  const state = random.pick(STATES);
  return { tool: "set_state", args: { id, state }, id, after: { ...before, state } };
}

// Sends writes one after another, each as soon as the previous one is answered, until the server is
// killed. Acknowledged writes go into the expectations; the one in flight becomes unsure.
async function streamWrites(server, random, expectations, label) {
  let count = 0;
  while (true) {
    const write = nextWrite(random, expectations, `${label}.${count}`);
    count += 1;
    if (write.id) expectations.unsure.set(write.id, write.after);
    let result;
    try {
      result = await server.call(write.tool, write.args);
    } catch (error) {
      if (error instanceof ServerGone) return count - 1;
      throw error;
    }
    assert.equal(result.isError, false, `${label}: ${write.tool} failed: ${result.text}`);
    const id = write.id ?? result.value.id;
    expectations.settle(id, write.after);
  }
}

// The journal as the crashes left it: one complete line per sequence number, from 1 without a gap, in
// the order of the device's clock. A complete line that is not JSON throws in readJournal.
function checkJournal(library, label) {
  const lines = readJournal(library.folder, DEVICE);
  let previous = null;
  lines.forEach(({ op, segment, offset }, index) => {
    const where = `${label}: log/${DEVICE}/${segment} at byte ${offset}`;
    assert.equal(op.seq, index + 1, `${where}: sequence numbers must go 1, 2, 3… without repeat or gap`);
    assert.equal(op.id, `${DEVICE}-${op.seq}`, where);
    assert.equal(op.device, DEVICE, where);
    if (previous) {
      const later = op.hlc.wall_ms > previous.wall_ms || (op.hlc.wall_ms === previous.wall_ms && op.hlc.counter > previous.counter);
      assert.ok(later, `${where}: clock ${JSON.stringify(op.hlc)} is not after ${JSON.stringify(previous)}`);
    }
    previous = op.hlc;
  });
}

// Cuts a copy of the next line short at the end of the current segment, unless that segment is
// already sealed (the writer then goes on in a new one). Returns whether it did.
function tearTail(library, random) {
  const last = readJournal(library.folder, DEVICE).at(-1);
  if (!last) return false;
  const record = JSON.parse(readFileSync(path.join(library.folder, "devices", `${DEVICE}.json`), "utf8"));
  if (last.segment in record.segments) return false;
  const next = JSON.stringify({ ...last.op, id: `${DEVICE}-${last.op.seq + 1}`, seq: last.op.seq + 1 });
  appendFileSync(path.join(library.folder, "log", DEVICE, last.segment), next.slice(0, random.int(1, next.length - 1)));
  return true;
}

// Every item the chain must check is as its last acknowledged write left it (or as the unanswered one
// would have); every one of them when `ids` is left out.
async function checkItems(server, expectations, label, ids = expectations.ids()) {
  for (const id of ids) {
    const found = await server.call("get_item", { id });
    assert.equal(found.isError, false, `${label}: acknowledged item ${id} is missing: ${found.text}`);
    const seen = { title: found.value.title, note: found.value.note, state: found.value.state };
    const allowed = expectations.allowed(id);
    assert.ok(
      allowed.some((item) => item.title === seen.title && item.note === seen.note && item.state === seen.state),
      `${label}: item ${id} is ${JSON.stringify(seen)}, expected one of ${JSON.stringify(allowed)}`,
    );
    expectations.settle(id, seen);
  }
}

// A server on the library replays every complete line of every journal: a segment skipped as damaged
// would show as fewer operations in its report.
async function openAndCheck(t, library, home, label) {
  const lines = countJournalLines(library.folder);
  const server = await startServer(t, library.folder, { home });
  const report = await server.report();
  assert.equal(report.ops, lines, `${label}: the server replayed ${report.ops} operations of ${lines} journal lines`);
  return server;
}

async function runChain(t, chain) {
  const seed = 0x5eed0000 + chain;
  const random = seededRandom(seed);
  const library = await makeLibrary();
  const expectations = new Expectations();
  const figures = { rounds: 0, acknowledged: 0, torn: 0 };
  try {
    for (let round = 0; round < ROUNDS_PER_CHAIN; round++) {
      const label = `chain ${chain} (seed ${seed}) round ${round}`;
      const server = await openAndCheck(t, library, library.home, label);
      assert.equal((await server.report()).device, DEVICE, `${label}: the killed server's slot must be free again`);
      await checkItems(server, expectations, label, [...expectations.unsure.keys()]);

      const delay = random() * MAX_KILL_DELAY_MS;
      const killed = new Promise((resolve) => setTimeout(resolve, delay)).then(() => server.kill());
      figures.acknowledged += await streamWrites(server, random, expectations, `c${chain}r${round}`);
      const exit = await killed;
      assert.equal(exit.signal, "SIGKILL", `${label}: the server must die of the kill, not before: ${server.stderr()}`);
      checkJournal(library, label);
      if (random() < TORN_TAIL_CHANCE && tearTail(library, random)) figures.torn += 1;
      figures.rounds += 1;
    }

    // Writing goes on after the last kill, and the server ends normally.
    const label = `chain ${chain} (seed ${seed}) after the last kill`;
    const writer = await openAndCheck(t, library, library.home, label);
    const created = await writer.must("create_item", { title: `c${chain} after the crashes` });
    expectations.acknowledge(created.id, { title: created.title, note: "", state: "pending" });
    assert.deepEqual(await writer.close(), { code: 0, signal: null }, writer.stderr());
    checkJournal(library, label);

    // A fresh read-only server sees every item exactly as the last acknowledged write left it.
    const reader = await openAndCheck(t, library, await readOnlyHome(library.root), label);
    assert.equal((await reader.report()).device, null);
    await checkItems(reader, expectations, `${label}, read-only`);
    assert.deepEqual(await reader.close(), { code: 0, signal: null }, reader.stderr());
    figures.items = expectations.items.size;
    figures.lines = countJournalLines(library.folder);
    figures.segments = new Set(readJournal(library.folder, DEVICE).map((line) => line.segment)).size;
    return figures;
  } finally {
    await library.remove();
  }
}

test("a writer killed at random moments of a commit stream loses no acknowledged write", async (t) => {
  const chains = await Promise.all(Array.from({ length: CHAINS }, (_, chain) => runChain(t, chain)));
  const total = (key) => chains.reduce((sum, figures) => sum + figures[key], 0);
  t.diagnostic(
    `${total("rounds")} kill rounds survived with zero loss (${total("torn")} of them leaving a torn line); ` +
      `${total("acknowledged")} acknowledged writes, ` +
      `${total("lines")} journal lines in ${total("segments")} segments, ${total("items")} items checked at the end`,
  );
  assert.equal(total("rounds"), CHAINS * ROUNDS_PER_CHAIN);
});
