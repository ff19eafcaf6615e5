// Resident memory of a started server over a long session of distinct read calls that change nothing
// (searches no item matches, as an agent trying word after word): what is kept of the answers must
// stay bounded, so the figure stays flat after the first thousands of calls.
//
//   node long_session.mjs --server BIN --library DIR [--calls 50000] [--every 5000]
//
// Prints one JSON object: the resident set (KiB) after each `every` calls, and the growth from the
// first sample to the last.
import { readFileSync } from "node:fs";
import { parseArgs } from "node:util";
import { LineClient } from "./mcp_line_client.mjs";

const { values } = parseArgs({
  options: {
    server: { type: "string" },
    library: { type: "string" },
    calls: { type: "string", default: "50000" },
    every: { type: "string", default: "5000" },
  },
});

function residentKib(pid) {
  return Number(/VmRSS:\s+(\d+) kB/.exec(readFileSync(`/proc/${pid}/status`, "utf8"))[1]);
}

const env = { ...process.env, HOME: process.env.BENCH_HOME ?? process.env.HOME };
const client = new LineClient(values.server, ["--library", values.library], env);
await client.initialize();
await client.callTool("overview");
const samples = [];
for (let call = 1; call <= Number(values.calls); call++) {
  await client.callTool("search_items", { query: `introuvable ${call}` });
  if (call % Number(values.every) === 0) samples.push({ calls: call, rss_kib: residentKib(client.child.pid) });
}
await client.close();
console.log(JSON.stringify({ samples, growth_kib: samples.at(-1).rss_kib - samples[0].rss_kib }));
