// Turns the lines of bench/run's results.jsonl (and the micro-benchmarks' console output) into the
// markdown report printed on standard output.
//
//   node report.mjs results.jsonl [micro.txt]
import { existsSync, readFileSync } from "node:fs";

const [resultsPath, microPath] = process.argv.slice(2);
const lines = readFileSync(resultsPath, "utf8").trim().split("\n").map((line) => JSON.parse(line));
const ofKind = (kind) => lines.filter((line) => line.kind === kind);
const machine = ofKind("machine")[0];
const startups = ofKind("startup");
const calls = ofKind("calls")[0];
const search = ofKind("search")[0];
const peer = ofKind("peer")[0];

const peerVersion = JSON.parse(
  readFileSync(new URL("./node_modules/@modelcontextprotocol/server-everything/package.json", import.meta.url)),
).version;

const MIB = 1024 * 1024;
const grouped = (n) => n.toLocaleString("en-US");
const power = (n) => {
  const exponent = Math.log10(n);
  return Number.isInteger(exponent) ? `10^${exponent}` : grouped(n);
};
// Three significant digits, never in exponent form.
const sig = (x) => (x >= 100 ? x.toFixed(0) : x >= 10 ? x.toFixed(1) : x >= 1 ? x.toFixed(2) : x.toFixed(3));
const ms = (x) => `${sig(x)} ms`;
const mib = (bytes) => `${sig(bytes / MIB)} MiB`;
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

out.push("## Start-up", "");
out.push(
  "Exec to the answer of the first `tools/call` (`initialize`, then `overview`), against the floor of the " +
    "design: `design_floor` reads the same journal bytes, parses them with simdjson (`sync::read_ops`), " +
    "keeps the newest write of each field in memory and inserts the final rows and one clock row per final " +
    "field with prepared statements in one transaction, exec to its result line. `overview` gets `today`, the " +
    "day of the library's last action, as an agent that knows the user's date passes it. Peak memory is the server's " +
    "VmHWM after the first answer; the projection's size is `page_count * page_size` after opening.",
  "",
);
out.push(
  table(
    ["operations", "journal", "runs", "start-up", "per operation", "floor", "start-up / floor", "peak RSS", "projection", "peak / projection"],
    ["---:", "---:", "---:", "---:", "---:", "---:", "---:", "---:", "---:", "---:"],
    startups.map((line) => [
      power(line.library.ops),
      `${mib(line.library.journal_bytes)}, ${line.library.segments} segments, ${line.devices} devices`,
      line.startup.startup_ms.n,
      ms(startupOf(line)),
      `${sig(perOpUs(line))} µs`,
      ms(floorOf(line)),
      ratio(startupOf(line) / floorOf(line)),
      mib(peakBytes(line)),
      mib(line.open.size_bytes),
      ratio(peakBytes(line) / line.open.size_bytes),
    ]),
  ),
  "",
);
out.push("The floor by phase, inside its process (medians):", "");
out.push(
  table(
    ["operations", "read files", "parse", "resolve in memory", "insert rows and clocks", "rows", "clock rows", "floor peak RSS"],
    ["---:", "---:", "---:", "---:", "---:", "---:", "---:", "---:"],
    startups.map((line) => [
      power(line.library.ops),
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
const mismatched = startups.filter(
  (line) => line.floor.rows !== line.open.rows || line.floor.clocks !== line.open.clocks || line.startup.ops_read !== line.library.ops,
);
out.push(
  mismatched.length === 0
    ? "Check: at every size the floor's rows and clock rows equal the server's projection, and the server reported every operation as read."
    : `**Check failed** at ${mismatched.map((line) => power(line.library.ops)).join(", ")}: the floor and the server disagree on rows, clocks or operations read.`,
  "",
);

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

const at = (ops) => startups.find((line) => line.library.ops === ops);
const targets = [];
const target = (name, measured, met) => targets.push([name, measured, met === null ? "n/a" : met ? "met" : "**missed**"]);
for (const ops of [100000, 1000000]) {
  const line = at(ops);
  if (line) target(`start-up at ${power(ops)} ≤ 1.5× floor`, ratio(startupOf(line) / floorOf(line)), startupOf(line) <= 1.5 * floorOf(line));
}
if (at(100000) && at(1000000)) {
  const growth = perOpUs(at(1000000)) / perOpUs(at(100000));
  target("cost per operation at 10^6 ≤ 1.3× that at 10^5", ratio(growth), growth <= 1.3);
}
for (const line of startups) {
  const peak = peakBytes(line) / line.open.size_bytes;
  target(`peak memory at ${power(line.library.ops)} ≤ 4× projection`, ratio(peak), peak <= 4);
}
const overview = calls.calls.overview;
target("idle `overview` median ≤ 1 ms", ms(overview.median_ms), overview.median_ms <= 1);
target(`idle \`overview\` p99 ≤ 5 ms (${calls.library.sealed_segments} sealed segments)`, ms(overview.p99_ms), overview.p99_ms <= 5);
target("idle `overview` faster than the reference `echo` (medians)", `${ms(overview.median_ms)} vs ${ms(peer.peer.echo.median_ms)}`, overview.median_ms < peer.peer.echo.median_ms);
target(`\`search_items\` over ${grouped(search.library.live_items)} items ≤ 25 ms median`, ms(search.search.hit.median_ms), search.search.hit.median_ms <= 25);
out.push("## Targets", "");
out.push(table(["target", "measured", ""], ["---", "---:", "---"], targets), "");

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
