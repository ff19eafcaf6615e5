// The library folder as the reliability tests see it from outside the server: journals read line by
// line, the whole folder as bytes, a seeded random source, and an app-like device that appends its
// own well-formed lines the way the app does.
import { randomBytes } from "node:crypto";
import { appendFileSync, mkdirSync, readdirSync, readFileSync } from "node:fs";
import path from "node:path";

// Deterministic randomness (mulberry32), so that a failing run can be repeated with its seed.
export function seededRandom(seed) {
  let state = seed >>> 0;
  const next = () => {
    state = (state + 0x6d2b79f5) >>> 0;
    let t = state;
    t = Math.imul(t ^ (t >>> 15), t | 1);
    t ^= t + Math.imul(t ^ (t >>> 7), t | 61);
    return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
  };
  next.int = (low, high) => low + Math.floor(next() * (high - low + 1));  // both bounds included
  next.pick = (list) => list[Math.floor(next() * list.length)];
  return next;
}

function segmentNames(folder) {
  try {
    return readdirSync(folder)
      .filter((name) => /^\d{6}\.jsonl$/.test(name))
      .sort();
  } catch (error) {
    if (error.code === "ENOENT") return [];
    throw error;
  }
}

// The devices that have a journal folder under log/.
export function journalDevices(library) {
  try {
    return readdirSync(path.join(library, "log")).sort();
  } catch (error) {
    if (error.code === "ENOENT") return [];
    throw error;
  }
}

// Every complete line (ending in a line feed) of a device's segments, in journal order, parsed:
// [{ segment, offset, op }]. A complete line that is not JSON throws: no writer may leave one.
// The bytes after the last line feed of a segment (a line being written, or cut by a crash) are left out.
export function readJournal(library, device) {
  const folder = path.join(library, "log", device);
  const lines = [];
  for (const segment of segmentNames(folder)) {
    const bytes = readFileSync(path.join(folder, segment));
    let start = 0;
    let newline;
    while ((newline = bytes.indexOf(10, start)) >= 0) {
      const text = bytes.subarray(start, newline).toString("utf8");
      let op;
      try {
        op = JSON.parse(text);
      } catch (error) {
        throw new Error(`log/${device}/${segment} at byte ${start}: a complete line is not JSON (${error.message}): ${text}`);
      }
      lines.push({ segment, offset: start, op });
      start = newline + 1;
    }
  }
  return lines;
}

// The complete lines of every device's journal.
export function countJournalLines(library) {
  return journalDevices(library).reduce((sum, device) => sum + readJournal(library, device).length, 0);
}

// Every file of the folder, relative path -> bytes, to compare a folder before and after.
export function folderBytes(root) {
  const files = new Map();
  const walk = (relative) => {
    for (const entry of readdirSync(path.join(root, relative), { withFileTypes: true })) {
      const child = path.join(relative, entry.name);
      if (entry.isDirectory()) walk(child);
      else files.set(child, readFileSync(path.join(root, child)));
    }
  };
  walk("");
  return files;
}

// The differences between two folderBytes maps, as readable lines (none when identical).
export function folderChanges(before, after) {
  const changes = [];
  for (const [file, bytes] of after) {
    const old = before.get(file);
    if (!old) changes.push(`added ${file}`);
    else if (!old.equals(bytes)) changes.push(`changed ${file}`);
  }
  for (const file of before.keys()) if (!after.has(file)) changes.push(`removed ${file}`);
  return changes;
}

// A version-7 UUID text: 48 bits of Unix milliseconds, then random bits.
function uuidV7(nowMs = Date.now()) {
  const bytes = randomBytes(16);
  bytes.writeUIntBE(nowMs, 0, 6);
  bytes[6] = 0x70 | (bytes[6] & 0x0f);
  bytes[8] = 0x80 | (bytes[8] & 0x3f);
  const hex = bytes.toString("hex");
  return `${hex.slice(0, 8)}-${hex.slice(8, 12)}-${hex.slice(12, 16)}-${hex.slice(16, 20)}-${hex.slice(20)}`;
}

// A device of the app writing its own journal in log/<device>/000001.jsonl: sequence numbers from 1
// and a hybrid logical clock, each operation appended as one whole line (or, with `split`, in two
// writes, as a file-sync service may deliver it).
export class AppDevice {
  constructor(library, device) {
    this.device = device;
    this.seq = 0;
    this.wallMs = 0;
    this.counter = 0;
    this.rankIndex = 0;
    this.file = path.join(library, "log", device, "000001.jsonl");
    mkdirSync(path.dirname(this.file), { recursive: true });
  }

  tick() {
    const now = Date.now();
    if (now > this.wallMs) {
      this.wallMs = now;
      this.counter = 0;
    } else {
      this.counter += 1;
    }
    return { wall_ms: this.wallMs, counter: this.counter, device: this.device };
  }

  // The bytes of one journal line: keys in the journal's order, fields sorted by name.
  line(entityId, fields) {
    this.seq += 1;
    const sorted = Object.fromEntries(Object.keys(fields).sort().map((key) => [key, fields[key]]));
    const op = {
      id: `${this.device}-${this.seq}`,
      device: this.device,
      seq: this.seq,
      hlc: this.tick(),
      entity: "item",
      entity_id: entityId,
      change: { kind: "set", fields: sorted },
      schema: 1,
    };
    return `${JSON.stringify(op)}\n`;
  }

  // Ranks after every rank the app handed out before (and after the servers' short ones).
  nextRank() {
    this.rankIndex += 1;
    return `z${this.rankIndex.toString(36).padStart(6, "0")}1`;
  }

  // A new task in the inbox; returns its id.
  createTask(title, { split = false } = {}) {
    const id = uuidV7();
    const now = Date.now();
    this.append(
      this.line(id, {
        binned: false,
        created_at: now,
        cycle_paused: false,
        kind: "task",
        note: "",
        rank: this.nextRank(),
        slot: "day",
        stage: "captured",
        state: "pending",
        title,
        updated_at: now,
      }),
      split,
    );
    return id;
  }

  // Changes some fields of an item, as the app does when the user edits it.
  update(id, fields, { split = false } = {}) {
    this.append(this.line(id, { ...fields, updated_at: Date.now() }), split);
  }

  append(line, split) {
    if (!split) {
      appendFileSync(this.file, line);
      return;
    }
    const bytes = Buffer.from(line);
    const cut = Math.floor(bytes.length / 2);
    appendFileSync(this.file, bytes.subarray(0, cut));
    this.rest = bytes.subarray(cut);
  }

  // Writes the second half of a split line.
  finish() {
    if (this.rest) appendFileSync(this.file, this.rest);
    this.rest = null;
  }
}
