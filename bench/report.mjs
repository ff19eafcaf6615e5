// Turns the lines of bench/run's results.jsonl (and the micro-benchmarks' console output) into the
// markdown report printed on standard output.
//
//   node report.mjs results.jsonl [micro.txt]
import { existsSync, readFileSync } from "node:fs";
import { median } from "./statistics.mjs";

const [resultsPath, microPath] = process.argv.slice(2);
const lines = readFileSync(resultsPath, "utf8").trim().split("\n").map((line) => JSON.parse(line));
const ofKind = (kind) => lines.filter((line) => line.kind === kind);
const machine = ofKind("machine")[0];
const startups = ofKind("startup");
// The sizes whose start-ups and round trips were measured: BENCH_GOAL_ONLY measures neither.
const timed = startups.filter((line) => line.startup);
const calls = ofKind("calls")[0];
const search = ofKind("search")[0];
const peer = ofKind("peer")[0];
const fsync = ofKind("fsync")[0]?.fsync;
const withFloor = timed.filter((line) => line.floor);

const peerPackage = new URL("./node_modules/@modelcontextprotocol/server-everything/package.json", import.meta.url);
const peerVersion = existsSync(peerPackage) ? JSON.parse(readFileSync(peerPackage)).version : "?";

// Start-up of the same synthetic libraries before the bulk write and the projection cache, as measured
// on this machine when that work began; a cold start is to take at most 0.85 of it.
const STARTUP_BEFORE_MS = { 100000: 1770, 1000000: 19800 };

const MIB = 1024 * 1024;
const GIB = 1024 * MIB;
const grouped = (n) => n.toLocaleString("en-US");
const power = (n) => {
  const exponent = Math.log10(n);
  return Number.isInteger(exponent) ? `10^${exponent}` : grouped(n);
};
// Three significant digits, never in exponent form.
const sig = (x) => (x >= 100 ? x.toFixed(0) : x >= 10 ? x.toFixed(1) : x >= 1 ? x.toFixed(2) : x.toFixed(3));
const ms = (x) => `${sig(x)} ms`;
const mib = (bytes) => `${sig(bytes / MIB)} MiB`;
const kib = (n) => (n === null ? "n/a" : mib(n * 1024));
const slowest = (samples) => Math.max(...samples);
const ratio = (x) => `${x.toFixed(2)}×`;
const row = (cells) => `| ${cells.join(" | ")} |`;

function table(header, align, rows) {
  return [row(header), row(align), ...rows.map(row)].join("\n");
}

const startupOf = (line) => line.startup.startup_ms.median_ms;
const floorOf = (line) => line.floor.process_ms.median_ms;
const perOpUs = (line) => (startupOf(line) * 1000) / line.library.ops;
const peakBytes = (line) => line.startup.peak_rss_kib * 1024;

const out = [];
out.push("# Benchmarks", "");
out.push(
  `Run ${machine.date} at commit ${machine.commit} by \`bench/run\`, on ${machine.cpus} CPUs (load average ` +
    `${machine.load} at the start), SQLite ${machine.sqlite}, Node ${machine.node}. Times are medians; ` +
    "absolute times on a shared machine are noise, the ratios measured in one run are the figures to read.",
  "",
);

const coldOf = (line) => line.startup.startup_ms.median_ms;
const warmOf = (line) => line.warm.startup_ms.median_ms;
const limitOf = (line) => line.limit.total_ms;

if (timed.length > 0) {
  out.push("## Start-up", "");
  out.push(
    "Exec to the answer of the first `tools/call` (`initialize`, then `overview`, with `today` the day of the " +
      "library's last action). A cold start has no projection cache (`ELVARIN_MCP_NO_CACHE=1`) and replays the " +
      "library; a cold start writing the cache finds none, replays, and copies the projection for a thread that " +
      "writes the file meanwhile (what the first start after a change does); a warm start loads the cache that a start before it wrote, checks it against the files and catches " +
      "up. The physical limit is `bench/physical_limit` inside its process, best of three: read every file, SHA-256 " +
      "of every sealed segment, parse every line (`sync::read_ops`) and snapshot. Peak memory is the server's VmHWM " +
      "after the first answer; the projection's size is `page_count * page_size` after opening. The copy for the " +
      "cache is `Store::image()` in `bench/open_library`: what a start that wrote no cache yet does on its main " +
      "thread after its report line, before a thread of its own writes the file.",
    "",
  );
  out.push(
    table(
      ["operations", "journal", "runs", "limit (read + hash + parse)", "cold", "cold, writing the cache", "warm", "warm / limit", "cold before", "cold / before", "peak RSS: cold", "peak RSS: writing the cache", "peak RSS: warm", "projection", "copy for the cache"],
      ["---:", "---:", "---:", "---:", "---:", "---:", "---:", "---:", "---:", "---:", "---:", "---:", "---:", "---:", "---:"],
      timed.map((line) => {
        const before = STARTUP_BEFORE_MS[line.library.ops];
        return [
          power(line.library.ops),
          `${mib(line.library.journal_bytes)}, ${line.library.segments} segments, ${line.devices} devices`,
          `${line.startup.startup_ms.n} + ${line.rewrite ? line.rewrite.startup_ms.n : 0} + ${line.warm.startup_ms.n}`,
          `${ms(limitOf(line))} (${ms(line.limit.read_ms)} + ${ms(line.limit.hash_ms)} + ${ms(line.limit.parse_ms)})`,
          ms(coldOf(line)),
          line.rewrite ? ms(line.rewrite.startup_ms.median_ms) : "n/a",
          ms(warmOf(line)),
          ratio(warmOf(line) / limitOf(line)),
          before ? ms(before) : "n/a",
          before ? ratio(coldOf(line) / before) : "n/a",
          mib(line.startup.peak_rss_kib * 1024),
          line.rewrite ? mib(line.rewrite.peak_rss_kib * 1024) : "n/a",
          mib(line.warm.peak_rss_kib * 1024),
          mib(line.open.size_bytes),
          line.open.image_ms === undefined ? "n/a" : ms(line.open.image_ms),
        ];
      }),
    ),
    "",
  );
  const unwarmed = timed.filter((line) => !/à jour/.test(line.warm.cache_line ?? "") || line.warm.ops_read !== line.library.ops || line.startup.ops_read !== line.library.ops);
  out.push(
    unwarmed.length === 0
      ? "Check: after the warm runs `doctor` reported the cache up to date, and cold and warm starts reported every operation as read."
      : `**Check failed** at ${unwarmed.map((line) => power(line.library.ops)).join(", ")}: a warm start did not use the cache, or a start did not read every operation.`,
    "",
  );
}

// A row of this build's figures at each size, and below it one of BENCH_BEFORE's when it was measured.
const besideBefore = (lines, figures, rowOf) =>
  lines.flatMap((line) => [
    rowOf(line, "this one", figures(line).now),
    ...(figures(line).before ? [rowOf(line, "before", figures(line).before)] : []),
  ]);

const withResident = startups.filter((line) => line.resident?.now);
if (withResident.length > 0) {
  const kept = (m) => `${kib(m.rss_kib[0])} / ${kib(m.pss_kib[0])}`;
  const residentRow = (line, build, r) => [
    power(line.library.ops),
    build,
    `${kept(r.cold)} (${ms(slowest(r.cold.first_answers.overview_ms))})`,
    `${kept(r.rewrite)} (${ms(slowest(r.rewrite.first_answers.overview_ms))})`,
    `${kept(r.warm)} (${ms(slowest(r.warm.first_answers.overview_ms))})`,
    `${kib(r.four.pss_total_kib)} (${r.four.pss_kib.map(kib).join(", ")})`,
    ms(r.warm.new_day_overview_ms),
  ];
  out.push("## Memory kept and the overview of a new day", "");
  out.push(
    "Each server is started, answers `initialize` and an `overview`, and is measured once every cache write is " +
      "over: RSS / PSS from `/proc/<pid>/smaps_rollup`, with the exec to the first answer in brackets. Cold: no " +
      "cache; cold, writing the cache: none yet, the server writes it; warm: from the cache. Four servers: started " +
      "together, warm, on the same library, PSS in all and each. A new day: one more `overview` of the warm " +
      "server with the day after, which nothing asked before. `before` is `BENCH_BEFORE`, the build before the change.",
    "",
  );
  out.push(
    table(
      ["operations", "build", "after a cold start", "after a cold start writing the cache", "after a warm start", "four warm servers: PSS", "overview of a new day"],
      ["---:", "---", "---:", "---:", "---:", "---:", "---:"],
      besideBefore(withResident, (line) => line.resident, residentRow),
    ),
    "",
  );
}

// The servers of a storm that replayed the library: those that did not say that they waited for another's.
const replays = (storm) => storm.servers - storm.waited;

const storms = startups.filter((line) => line.storm?.now);
if (storms.length > 0) {
  const stormRow = (line, build, storm) => [
    power(line.library.ops),
    build,
    storm.servers,
    replays(storm),
    ms(median(storm.first_answers.overview_ms)),
    ms(slowest(storm.first_answers.overview_ms)),
    mib(storm.peak_rss_in_all_kib * 1024),
  ];
  out.push("## Servers started together without a cache", "");
  out.push(
    "Harness sessions opened together on a library whose cache is missing or of another build (as after an " +
      "upgrade): the servers start at once, each answers `initialize` and an `overview`, and their clients stay " +
      "until every cache write is over. Replays: the servers that did not say that they waited for another's. " +
      "First answer: exec to the answer of the `overview`; peak memory in all: the servers' resident sets added " +
      "up every 20 ms. `before` is `BENCH_BEFORE`, the build before the change.",
    "",
  );
  out.push(
    table(
      ["operations", "build", "servers", "replays", "first answer: median", "first answer: slowest", "peak memory in all"],
      ["---:", "---", "---:", "---:", "---:", "---:", "---:"],
      besideBefore(storms, (line) => line.storm, stormRow),
    ),
    "",
  );
}

// The goal of many servers on one library, set at 10^6 operations for four servers: each row the
// figure of a build (its memory rows and its storm), or null where the run could not measure it.
const GOAL_OPS = 1000000;
const GOAL_SERVERS = 4;
// The slowest of the servers' first answers of one kind, with each server's.
const slowestWithin = (samples, boundMs) => ({
  figure: `${ms(slowest(samples))} (${samples.map(ms).join(", ")})`,
  met: slowest(samples) <= boundMs,
});
const goals = [
  {
    goal: "four idle servers on one library, each after an `overview`: PSS in all",
    bound: "≤ 0.75 GiB",
    measure: ({ resident }) =>
      resident.four.pss_total_kib === null
        ? null
        : {
            figure: `${kib(resident.four.pss_total_kib)} (${resident.four.pss_kib.map(kib).join(", ")})`,
            met: resident.four.pss_total_kib * 1024 <= 0.75 * GIB,
          },
  },
  {
    goal: "`initialize` with a projection present: exec to the answer, the slowest of the four",
    bound: "≤ 100 ms",
    measure: ({ resident }) => slowestWithin(resident.four.first_answers.initialize_ms, 100),
  },
  {
    goal: "the first `overview` of a new day with a projection present: exec to the answer, the slowest of the four",
    bound: "≤ 1 s",
    measure: ({ resident }) => slowestWithin(resident.four.first_answers.overview_ms, 1000),
  },
  {
    goal: "four started together without a cache: replays of the library",
    bound: "1",
    measure: ({ storm }) => (storm.servers === GOAL_SERVERS ? { figure: `${replays(storm)}`, met: replays(storm) === 1 } : null),
  },
  {
    goal: "four started together without a cache: peak memory in all (RSS)",
    bound: "≤ 2 GiB",
    measure: ({ storm }) =>
      storm.servers === GOAL_SERVERS
        ? { figure: mib(storm.peak_rss_in_all_kib * 1024), met: storm.peak_rss_in_all_kib * 1024 <= 2 * GIB }
        : null,
  },
  {
    goal: "a server after a cold start (writing the cache) against one after a warm start: PSS",
    bound: "no larger",
    measure: ({ resident }) =>
      resident.rewrite.pss_kib[0] === null
        ? null
        : {
            figure: `${kib(resident.rewrite.pss_kib[0])} against ${kib(resident.warm.pss_kib[0])}`,
            met: resident.rewrite.pss_kib[0] <= resident.warm.pss_kib[0],
          },
  },
];

// At 10^6 when the run measured it, else at its largest size, which says less.
const goalLine =
  startups.find((line) => line.library.ops === GOAL_OPS && line.resident?.now && line.storm?.now) ??
  startups.filter((line) => line.resident?.now && line.storm?.now).at(-1);
if (goalLine) {
  const builds = [["this build", "now"], ...(goalLine.resident.before && goalLine.storm.before ? [["before", "before"]] : [])];
  const cells = (measured) => (measured === null ? ["n/a", ""] : [measured.figure, measured.met ? "met" : "**missed**"]);
  out.push(`## Goal at ${power(GOAL_OPS)}`, "");
  out.push(
    (goalLine.library.ops === GOAL_OPS ? "" : `Measured at ${power(goalLine.library.ops)}, not at the goal's size. `) +
      "From the rows above: four warm servers started together on the library (the first `overview` of each is " +
      "of a day its process never counted), the servers started together without a cache, and one server after " +
      "a cold start writing the cache beside one after a warm start. The per-server figures are in the order the " +
      "servers were started. `before` is `BENCH_BEFORE`, the build before the change.",
    "",
  );
  out.push(
    table(
      ["goal", "bound", ...builds.flatMap(([name]) => [name, ""])],
      ["---", "---:", ...builds.flatMap(() => ["---:", "---"])],
      goals.map(({ goal, bound, measure }) => [
        goal,
        bound,
        ...builds.flatMap(([, key]) => cells(measure({ resident: goalLine.resident[key], storm: goalLine.storm[key] }))),
      ]),
    ),
    "",
  );
}

if (timed.length > 0) {
  out.push("## Round trips at each size", "");
  out.push(
    "On a server started warm on the start-up library, nobody else writing: `create_item` with its flush, " +
      "`update_item` and `get_item` with a full id (of the items just created), `search_items` for a two-letter " +
      "text that no call asked before (so no kept answer serves it), `list_view` of the logbook just after a " +
      "`set_state` that finished an item, and `find_items` of an area's deadlines over a week (another area or week each " +
      "call). The fsync floor is `bench/fsync_floor`: one 300-byte append flushed to " +
      "stable storage, as a commit does, in the same folder.",
    "",
  );
  const sizes = timed.map((line) => power(line.library.ops));
  const tableRow = (name, key, limit) => [
    name,
    ...timed.map((line) => `${ms(line.table[key].median_ms)} (p99 ${ms(line.table[key].p99_ms)})`),
    limit,
  ];
  out.push(
    table(
      ["call", ...sizes.map((size) => `${size}: median`), "limit"],
      ["---", ...sizes.map(() => "---:"), "---"],
      [
        tableRow("`create_item`", "create_item", fsync ? `one append + fsync: ${ms(fsync.median_ms)}` : "n/a"),
        tableRow("`update_item`, full id", "update_item", fsync ? `a key lookup + fsync: ${ms(fsync.median_ms)}` : "n/a"),
        tableRow("`get_item`, full id", "get_item", "a key lookup"),
        tableRow("`search_items`, a new text", "search_new_text", "a scan of the titles and notes"),
        tableRow("`list_view` logbook after a write", "logbook_after_write", "the rows returned"),
        tableRow("`find_items`, an area's deadlines of a week", "find_area_week", "the rows of that week"),
      ],
    ),
    "",
  );
}

if (withFloor.length > 0) {
  out.push("## Design floor", "");
  out.push(
    "`design_floor` reads the same journal bytes, parses them with simdjson, keeps the newest write of each field " +
      "in memory and inserts the final rows and one clock row per final field with prepared statements in one " +
      "transaction, exec to its result line; start-up / floor compares the cold start with it.",
    "",
  );
  out.push(
    table(
      ["operations", "floor", "cold / floor", "read files", "parse", "resolve in memory", "insert rows and clocks", "rows", "clock rows", "floor peak RSS"],
      ["---:", "---:", "---:", "---:", "---:", "---:", "---:", "---:", "---:", "---:"],
      withFloor.map((line) => [
        power(line.library.ops),
        ms(floorOf(line)),
        ratio(startupOf(line) / floorOf(line)),
        ms(line.floor.read_ms),
        ms(line.floor.parse_ms),
        ms(line.floor.resolve_ms),
        ms(line.floor.insert_ms),
        grouped(line.floor.rows),
        grouped(line.floor.clocks),
        mib(line.floor.peak_rss_kib * 1024),
      ]),
    ),
    "",
  );
  const mismatched = withFloor.filter(
    (line) => line.floor.rows !== line.open.rows || line.floor.clocks !== line.open.clocks || line.startup.ops_read !== line.library.ops,
  );
  out.push(
    mismatched.length === 0
      ? "Check: at every size the floor's rows and clock rows equal the server's projection, and the server reported every operation as read."
      : `**Check failed** at ${mismatched.map((line) => power(line.library.ops)).join(", ")}: the floor and the server disagree on rows, clocks or operations read.`,
    "",
  );
}

if (calls && search && peer) {
  out.push("## Round trips of a started server", "");
  out.push(
    `Calls library: ${grouped(calls.library.ops)} operations from ${calls.devices} devices, ` +
      `${calls.library.sealed_segments} sealed segments (${calls.library.segments} in all), ${grouped(calls.library.live_items)} items. ` +
      `Search library: ${grouped(search.library.ops)} operations, ${grouped(search.library.live_items)} items. ` +
      "Nobody else writes to the libraries, so every catch-up finds nothing new. The reference server is " +
      `\`@modelcontextprotocol/server-everything\` ${peerVersion} (the official TypeScript SDK's), through the same line client.`,
    "",
  );
  const callRow = (name, figure) => [name, ms(figure.median_ms), ms(figure.p99_ms), figure.n];
  out.push(
    table(
      ["call", "median", "p99", "calls"],
      ["---", "---:", "---:", "---:"],
      [
        callRow("`overview`, idle (calls library)", calls.calls.overview),
        callRow("`create_item` with its flush (calls library)", calls.calls.create_item),
        callRow(`\`search_items\` "${search.search.hit_query}" (many matches)`, search.search.hit),
        callRow(`\`search_items\` "${search.search.miss_query}" (no match)`, search.search.miss),
        callRow("reference server: `echo`", peer.peer.echo),
        callRow("reference server: exec to the first `echo` answer", peer.peer.startup_ms),
      ],
    ),
    "",
  );
}

const at = (ops) => timed.find((line) => line.library.ops === ops);
const targets = [];
const target = (name, measured, met) => targets.push([name, measured, met === null ? "n/a" : met ? "met" : "**missed**"]);
for (const line of timed) {
  const size = power(line.library.ops);
  target(`warm start at ${size} ≤ 2× the physical limit`, ratio(warmOf(line) / limitOf(line)), warmOf(line) <= 2 * limitOf(line));
  const before = STARTUP_BEFORE_MS[line.library.ops];
  if (before) target(`cold start at ${size} ≤ 0.85× before`, ratio(coldOf(line) / before), coldOf(line) <= 0.85 * before);
}
const createBound = { 100000: 4, 1000000: 6 };
for (const line of timed) {
  const bound = createBound[line.library.ops];
  if (!bound || !fsync) continue;
  const create = line.table.create_item.median_ms;
  target(`\`create_item\` at ${power(line.library.ops)} ≤ ${bound}× one fsync`, `${ratio(create / fsync.median_ms)} (${ms(create)})`, create <= bound * fsync.median_ms);
}
const large = at(1000000);
if (large) {
  target("`get_item` with a full id at 10^6 ≤ 1 ms", ms(large.table.get_item.median_ms), large.table.get_item.median_ms <= 1);
  if (fsync) {
    const update = large.table.update_item.median_ms;
    target("`update_item` with a full id at 10^6 ≤ 1 ms + one fsync", ms(update), update <= 1 + fsync.median_ms);
  }
}
if (large?.table.find_area_week) {
  const find = large.table.find_area_week.median_ms;
  target("filtered `find_items` at 10^6 ≤ 10 ms", ms(find), find <= 10);
}
if (at(100000)) {
  const search = at(100000).table.search_new_text.median_ms;
  target("`search_items` for a new text at 10^5 ≤ 5 ms", ms(search), search <= 5);
}
for (const line of timed) {
  const logbook = line.table.logbook_after_write.median_ms;
  target(`logbook after a write at ${power(line.library.ops)} ≤ 5 ms`, ms(logbook), logbook <= 5);
}
for (const line of withFloor) {
  target(`cold start at ${power(line.library.ops)} ≤ 1.5× floor`, ratio(startupOf(line) / floorOf(line)), startupOf(line) <= 1.5 * floorOf(line));
}
for (const line of timed) {
  const peak = peakBytes(line) / line.open.size_bytes;
  target(`peak memory of a cold start at ${power(line.library.ops)} ≤ 4× projection`, ratio(peak), peak <= 4);
}
if (calls && search && peer) {
    const overview = calls.calls.overview;
    target("idle `overview` median ≤ 1 ms", ms(overview.median_ms), overview.median_ms <= 1);
    target(`idle \`overview\` p99 ≤ 5 ms (${calls.library.sealed_segments} sealed segments)`, ms(overview.p99_ms), overview.p99_ms <= 5);
    target("idle `overview` faster than the reference `echo` (medians)", `${ms(overview.median_ms)} vs ${ms(peer.peer.echo.median_ms)}`, overview.median_ms < peer.peer.echo.median_ms);
    target(`\`search_items\` over ${grouped(search.library.live_items)} items ≤ 25 ms median`, ms(search.search.hit.median_ms), search.search.hit.median_ms <= 25);
}
if (targets.length > 0) {
  out.push("## Targets", "");
  out.push(table(["target", "measured", ""], ["---", "---:", "---"], targets), "");
}

if (microPath && existsSync(microPath)) {
  const micro = readFileSync(microPath, "utf8").trim();
  out.push("## Micro-benchmarks", "");
  out.push(
    "Google Benchmark, `bench/micro_benchmarks`: `read_ops` and `apply_batch` over the first segment (512 KiB) " +
      "of a synthetic library, the view queries (`view_count`, `view_items`) and `search_items` over its projection.",
    "",
    "```text",
    micro,
    "```",
    "",
  );
}
process.stdout.write(out.join("\n"));
