// One measurement of bench/run, printed as one JSON object on standard output.
//
//   node measure.mjs startup --server BIN --library DIR --runs N [--budget-s S] [--today YYYY-MM-DD] [--cache off|warm|rewrite]
//   node measure.mjs table   --server BIN --library DIR --calls N
//   node measure.mjs floor   --floor BIN --library DIR --runs N [--budget-s S]
//   node measure.mjs calls   --server BIN --library DIR --calls N --creates N [--today YYYY-MM-DD]
//   node measure.mjs search  --server BIN --library DIR --calls N
//   node measure.mjs peer    --peer JS --runs N --calls N
//   node measure.mjs resident --server BIN --library DIR --today YYYY-MM-DD [--cache off|warm|rewrite] [--servers N]
//   node measure.mjs storm   --server BIN --library DIR --servers N --cache rewrite [--today YYYY-MM-DD]
import { execFileSync, spawn } from "node:child_process";
import { existsSync, readFileSync, readdirSync, rmSync, statSync } from "node:fs";
import { join } from "node:path";
import { parseArgs } from "node:util";
import { LineClient, nowMs } from "./mcp_line_client.mjs";
import { median, summary } from "./statistics.mjs";

const { positionals, values } = parseArgs({
  allowPositionals: true,
  options: {
    server: { type: "string" },
    floor: { type: "string" },
    peer: { type: "string" },
    library: { type: "string" },
    runs: { type: "string", default: "5" },
    calls: { type: "string", default: "200" },
    creates: { type: "string", default: "50" },
    today: { type: "string" },
    "budget-s": { type: "string" },
    cache: { type: "string", default: "off" },
    servers: { type: "string", default: "1" },
  },
});

// Runs of a start-up or floor figure stop early once they have taken this long: a slow build
// still gets one sample at every size within the run's time.
const budgetMs = values["budget-s"] ? Number(values["budget-s"]) * 1000 : Infinity;
function* runsWithinBudget() {
  const began = nowMs();
  for (let run = 0; run < Number(values.runs); run++) {
    yield run;
    if (nowMs() - began > budgetMs) return;
  }
}

// The library's own "today" (the day of its last action), as an agent that knows the user's date
// passes it; without it the server takes the current UTC day.
const overviewArgs = values.today ? { today: values.today } : {};

// Queries of search_items: a word of many titles and notes, and one that no item holds (a full scan).
const SEARCH_HIT = "rapport";
const SEARCH_MISS = "introuvable";

// Writer slots and the projection cache live under HOME: a private one keeps the user's own out of the
// benchmark. A cold start is one without the cache (off), or one that finds none and writes it
// (rewrite); a warm one starts from the cache a start before it wrote.
function serverEnv() {
  const env = { ...process.env, HOME: process.env.BENCH_HOME ?? process.env.HOME };
  delete env.XDG_CACHE_HOME;
  if (values.cache === "off") env.ELVARIN_MCP_NO_CACHE = "1";
  else delete env.ELVARIN_MCP_NO_CACHE;
  return env;
}

// The servers' cache folder under that HOME, as the program places it.
function cacheFolder() {
  const home = serverEnv().HOME;
  return process.platform === "darwin" ? join(home, "Library", "Caches", "Elvarin") : join(home, ".cache", "elvarin");
}

// Every projection the servers keep there, whatever its shape (a cache file, a database with its
// journal and shared memory, a lock beside either), so that the next start finds none of any build.
function removeProjections() {
  const folder = cacheFolder();
  if (!existsSync(folder)) return;
  for (const name of readdirSync(folder)) {
    if (name.startsWith("projection-")) rmSync(join(folder, name), { recursive: true, force: true });
  }
}

function startServer() {
  return new LineClient(values.server, ["--library", values.library], serverEnv());
}

// The count of the server's start-up report line, to check that it read the whole library.
function opsRead(stderr) {
  const found = /(\d+) opération/.exec(stderr);
  return found ? Number(found[1]) : null;
}

// What doctor says of the cache: proof that the warm runs started from it.
function cacheLine() {
  const out = execFileSync(values.server, ["doctor", "--library", values.library], { env: serverEnv(), encoding: "utf8" });
  return /Cache local : (.*)/.exec(out)?.[1] ?? null;
}

// Exec to the answers of `initialize` and of the first tool call, an overview, as a harness sees a
// server that it starts for a chat.
async function firstAnswers(client) {
  const init = await client.initialize();
  const first = await client.callTool("overview", overviewArgs);
  return { initialize_ms: init.receivedAt - client.startedAt, overview_ms: first.receivedAt - client.startedAt };
}

// The first answers of servers started together, each server's in the order they were started.
async function firstAnswersOfAll(clients) {
  const answers = await Promise.all(clients.map(firstAnswers));
  return { initialize_ms: answers.map((a) => a.initialize_ms), overview_ms: answers.map((a) => a.overview_ms) };
}

// Start-ups one after another: the first answers of each, and its peak memory.
async function startup() {
  if (values.cache === "warm") {
    // One start writes the cache; the measured ones then start from it. Its client stays until the
    // cache is there: a server whose client leaves abandons the write.
    const client = startServer();
    await client.initialize();
    while (!(cacheLine() ?? "").startsWith("à jour")) await new Promise((resolve) => setTimeout(resolve, 100));
    await client.close();
  }
  const runs = [];
  for (const _ of runsWithinBudget()) {
    if (values.cache === "rewrite") removeProjections();
    const client = startServer();
    const first = await firstAnswers(client);
    runs.push({
      startup_ms: first.overview_ms,
      initialize_ms: first.initialize_ms,
      peak_rss_kib: client.peakRssKib(),
      ops_read: opsRead(client.stderr),
    });
    await client.close();
  }
  return {
    startup_ms: summary(runs.map((r) => r.startup_ms)),
    initialize_ms: median(runs.map((r) => r.initialize_ms)),
    peak_rss_kib: median(runs.map((r) => r.peak_rss_kib)),
    ops_read: runs[0].ops_read,
    cache: values.cache,
    cache_line: values.cache === "warm" ? cacheLine() : null,
  };
}

// Exec to the floor program's line, the same span as the server's start-up.
function floorOnce() {
  return new Promise((resolve, reject) => {
    const startedAt = nowMs();
    const child = spawn(values.floor, [values.library], { stdio: ["ignore", "pipe", "inherit"] });
    let out = "";
    let doneAt = null;
    child.stdout.setEncoding("utf8");
    child.stdout.on("data", (chunk) => {
      out += chunk;
      if (doneAt === null && out.includes("\n")) doneAt = nowMs();
    });
    child.on("exit", (code) => {
      if (code !== 0 || doneAt === null) return reject(new Error(`design_floor exited with ${code}`));
      resolve({ process_ms: doneAt - startedAt, ...JSON.parse(out) });
    });
  });
}

async function floor() {
  const runs = [];
  for (const _ of runsWithinBudget()) runs.push(await floorOnce());
  const middle = (key) => median(runs.map((r) => r[key]));
  return {
    process_ms: summary(runs.map((r) => r.process_ms)),
    read_ms: middle("read_ms"),
    parse_ms: middle("parse_ms"),
    resolve_ms: middle("resolve_ms"),
    insert_ms: middle("insert_ms"),
    ops: runs[0].ops,
    rows: runs[0].rows,
    clocks: runs[0].clocks,
    peak_rss_kib: middle("peak_rss_kib"),
  };
}

// Untimed calls before each series, so that a server with a just-in-time compiler is measured warm.
const WARM_UP_CALLS = 20;

async function timedCalls(client, count, name, argsOf) {
  for (let i = 0; i < WARM_UP_CALLS; i++) await client.callTool(name, argsOf(i));
  const samples = [];
  for (let i = 0; i < count; i++) samples.push((await client.callTool(name, argsOf(i))).ms);
  return summary(samples);
}

// Round trips of a started server whose library nobody else changes: every catch-up finds nothing.
async function calls() {
  const client = startServer();
  await client.initialize();
  await client.callTool("overview", overviewArgs);
  const overview = await timedCalls(client, Number(values.calls), "overview", () => overviewArgs);
  const create = await timedCalls(client, Number(values.creates), "create_item", (i) => ({
    title: `Benchmark task ${i}`,
    planned_on: "2026-01-05",
  }));
  await client.close();
  return { overview, create_item: create };
}

async function search() {
  const client = startServer();
  await client.initialize();
  await client.callTool("overview");
  const hit = await timedCalls(client, Number(values.calls), "search_items", () => ({ query: SEARCH_HIT }));
  const miss = await timedCalls(client, Number(values.calls), "search_items", () => ({ query: SEARCH_MISS }));
  await client.close();
  return { hit, miss, hit_query: SEARCH_HIT, miss_query: SEARCH_MISS };
}

// A text that no call asked before, so that no kept answer serves it: two letters, 676 of them.
function newSearchText(i) {
  const letters = "abcdefghijklmnopqrstuvwxyz";
  return letters[i % 26] + letters[Math.floor(i / 26) % 26];
}

const idOf = (answer) => JSON.parse(answer.result.content[0].text).id;

// The day `days` after a YYYY-MM-DD day.
function dayAfter(day, days) {
  return new Date(Date.parse(`${day}T00:00:00Z`) + days * 86400000).toISOString().slice(0, 10);
}

// "What is due this week in that area?": each call another area, then another week, so that no kept
// answer serves it.
function dueThisWeekIn(areas, today, i) {
  const week = Math.floor(i / areas.length);
  return { area: areas[i % areas.length].id, due_after: dayAfter(today, week), due_before: dayAfter(today, week + 6) };
}

// The round trips of a started server on the library: writes with their flush, lookups by full id,
// searches for new texts, the logbook read just after a write that changes it, and a filtered find.
async function table() {
  const client = startServer();
  await client.initialize();
  await client.callTool("overview", overviewArgs);
  const count = Number(values.calls);
  const timed = async (name, args) => (await client.callTool(name, args)).ms;
  for (let i = 0; i < WARM_UP_CALLS; i++) await client.callTool("create_item", { title: `Warm-up ${i}` });

  const ids = [];
  const create = [];
  for (let i = 0; i < count; i++) {
    const answer = await client.callTool("create_item", { title: `Benchmark task ${i}` });
    create.push(answer.ms);
    ids.push(idOf(answer));
  }
  const update = [];
  for (let i = 0; i < count; i++) update.push(await timed("update_item", { id: ids[i], title: `Renamed task ${i}` }));
  const get = [];
  for (let i = 0; i < count; i++) get.push(await timed("get_item", { id: ids[(i * 7) % count] }));
  const search = [];
  for (let i = 0; i < count; i++) search.push(await timed("search_items", { query: newSearchText(i) }));
  const logbook = [];
  for (let i = 0; i < count; i++) {
    await client.callTool("set_state", { id: ids[i], state: "done" });
    logbook.push(await timed("list_view", { view: "logbook" }));
  }
  const { domains } = JSON.parse((await client.callTool("overview", overviewArgs)).result.content[0].text);
  const today = values.today ?? new Date().toISOString().slice(0, 10);
  const find = [];
  for (let i = 0; i < count; i++) find.push(await timed("find_items", dueThisWeekIn(domains, today, i)));
  const peak = client.peakRssKib();
  await client.close();
  return {
    create_item: summary(create),
    update_item: summary(update),
    get_item: summary(get),
    search_new_text: summary(search),
    logbook_after_write: summary(logbook),
    find_area_week: summary(find),
    peak_rss_kib: peak,
  };
}

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

// Resident and proportional set of a process in KiB: PSS shares each page among the processes that
// map it, so the PSS of servers that share nothing adds up to their RSS. Linux only; elsewhere the
// resident set from ps and no PSS.
function residentOf(pid) {
  const rollup = `/proc/${pid}/smaps_rollup`;
  if (!existsSync(rollup)) {
    const rss = Number(execFileSync("ps", ["-o", "rss=", "-p", String(pid)], { encoding: "utf8" }).trim());
    return { rss_kib: rss, pss_kib: null };
  }
  const text = readFileSync(rollup, "utf8");
  const field = (name) => Number(new RegExp(`^${name}:\\s+(\\d+) kB`, "m").exec(text)[1]);
  return { rss_kib: field("Rss"), pss_kib: field("Pss") };
}

// The cache folder's files and sizes: once they stop changing, the servers' cache writes are over.
function cacheFiles() {
  const folder = cacheFolder();
  if (!existsSync(folder)) return "";
  return readdirSync(folder)
    .map((name) => `${name}:${statSync(join(folder, name)).size}`)
    .sort()
    .join(",");
}

async function cacheWritesOver() {
  const settleMs = 1000;
  const deadline = nowMs() + 60000;
  let seen = cacheFiles();
  let since = nowMs();
  while (nowMs() < deadline) {
    await sleep(100);
    const now = cacheFiles();
    if (now !== seen) {
      seen = now;
      since = nowMs();
    } else if (nowMs() - since >= settleMs) {
      return;
    }
  }
}

// The day after `day`, which no call asked before.
function nextDay(day) {
  const next = new Date(`${day}T00:00:00Z`);
  next.setUTCDate(next.getUTCDate() + 1);
  return next.toISOString().slice(0, 10);
}

// Servers started together on one library, each answering `initialize` and an overview (their first
// answers); once every cache write is over, the memory each keeps, then one overview of a day none was
// asked for.
async function resident() {
  if (values.cache === "warm") {
    // Twice: a writer's first start adds its own journal to the library, which the next start then
    // catches up with and writes the cache again.
    for (let start = 0; start < 2; start++) {
      const client = startServer();
      await client.initialize();
      await client.callTool("overview", overviewArgs);
      await client.close();
      await cacheWritesOver();
    }
  } else if (values.cache === "rewrite") {
    removeProjections();
  }
  const clients = Array.from({ length: Number(values.servers) }, () => startServer());
  const first = await firstAnswersOfAll(clients);
  await cacheWritesOver();
  const memory = clients.map((client) => residentOf(client.child.pid));
  const newDay = await clients[0].callTool("overview", { today: nextDay(values.today) });
  await Promise.all(clients.map((client) => client.close()));
  const total = (key) => (memory.some((m) => m[key] === null) ? null : memory.reduce((sum, m) => sum + m[key], 0));
  return {
    cache: values.cache,
    servers: memory.length,
    first_answers: first,
    rss_kib: memory.map((m) => m.rss_kib),
    pss_kib: memory.map((m) => m.pss_kib),
    rss_total_kib: total("rss_kib"),
    pss_total_kib: total("pss_kib"),
    new_day_overview_ms: newDay.ms,
  };
}

// How often the storm adds up its servers' resident sets, and what a server says on standard error
// while it waits for another's replay.
const RSS_SAMPLE_MS = 20;
const WAITED = "attente de sa copie";

// Servers started together on a library without a usable cache (as after an upgrade), their clients
// staying until every one has answered and the cache writes are over, as harness sessions opened
// together do: exec to the answer of each one's first tool call, and the peak of their resident sets
// added up, sampled as they run (the sum of each one's own peak would add peaks that never met).
async function storm() {
  removeProjections();
  const clients = Array.from({ length: Number(values.servers) }, () => startServer());
  let peak = 0;
  const sample = () => (peak = Math.max(peak, clients.reduce((sum, client) => sum + client.rssKib(), 0)));
  const sampler = setInterval(sample, RSS_SAMPLE_MS);
  const first = await firstAnswersOfAll(clients);
  await cacheWritesOver();
  sample();
  clearInterval(sampler);
  await Promise.all(clients.map((client) => client.close()));
  return {
    servers: clients.length,
    first_answers: first,
    peak_rss_in_all_kib: peak,
    waited: clients.filter((client) => client.stderr.includes(WAITED)).length,
    ops_read: clients.map((client) => opsRead(client.stderr)),
  };
}

// The reference server of the official TypeScript SDK, through this same client.
async function peer() {
  const starts = [];
  let echo = null;
  for (let run = 0; run < Number(values.runs); run++) {
    const client = new LineClient(process.execPath, [values.peer, "stdio"]);
    await client.initialize();
    const first = await client.callTool("echo", { message: "hello" });
    starts.push(first.receivedAt - client.startedAt);
    if (run === 0) echo = await timedCalls(client, Number(values.calls), "echo", () => ({ message: "hello" }));
    await client.close();
  }
  return { startup_ms: summary(starts), echo };
}

const modes = { startup, floor, calls, search, peer, table, resident, storm };
const mode = modes[positionals[0]];
if (!mode) {
  console.error(`usage: node measure.mjs ${Object.keys(modes).join("|")} [options]`);
  process.exit(2);
}
try {
  console.log(JSON.stringify(await mode()));
} catch (error) {
  console.error(`measure ${positionals[0]}: ${error.message}`);
  process.exit(1);
}
