'use strict';

// What the tests share: the programs under test, found as an owner finds them (CHORDWATCH_HELPERS),
// deadlines, stand-in programs, and a transcript of what a run reported.

const { execFileSync } = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');

const repositoryRoot = path.resolve(__dirname, '..', '..', '..');
const programs = {
  chordwatch: 'chordwatch/chordwatch',
  screenfeed: 'screenfeed/screenfeed',
  badgestamp: 'badgestamp/badgestamp',
  desktopd: 'desktop/virtual/desktopd/desktopd',
  desktopctl: 'desktop/virtual/desktopctl/desktopctl',
};

/** A fresh folder that is removed when the test process ends. */
function temporaryFolder(/** @type {string} */ prefix) {
  const folder = fs.mkdtempSync(path.join(os.tmpdir(), prefix));
  process.once('exit', () => fs.rmSync(folder, { recursive: true, force: true }));
  return folder;
}

/**
 * The folder of the five programs, as the Linux test kit's bin/ holds them: $CHORDWATCH_HELPERS
 * when set, else links into the build folder $CHORDWATCH_BUILD (build/plain of the repository by
 * default; relative to its root).
 */
function helpersFolder() {
  if (process.env.CHORDWATCH_HELPERS) {
    return process.env.CHORDWATCH_HELPERS;
  }
  const build = path.resolve(repositoryRoot, process.env.CHORDWATCH_BUILD || 'build/plain');
  const folder = temporaryFolder('chordwatch-helpers-');
  for (const [name, where] of Object.entries(programs)) {
    const program = path.join(build, where);
    fs.accessSync(program, fs.constants.X_OK);
    fs.symlinkSync(program, path.join(folder, name));
  }
  return folder;
}

// The package and its testing kit find the programs as an owner's would, by the variable.
process.env.CHORDWATCH_HELPERS = helpersFolder();
const helpers = process.env.CHORDWATCH_HELPERS;

// Generous, for a loaded machine; a test that passes never waits this long.
const deadlineMs = 15000;
// How long a test listens to show that nothing more comes.
const quietMs = 400;

/**
 * A folder of stand-ins: each name a shell script with the given body, for ends that the real
 * programs do not make on demand (killed at start, a hang, a status of the test's choosing).
 * @param {Record<string, string>} scripts
 */
function standIns(scripts) {
  const folder = temporaryFolder('chordwatch-stand-ins-');
  for (const [name, body] of Object.entries(scripts)) {
    fs.writeFileSync(path.join(folder, name), `#!/bin/sh\n${body}\n`, { mode: 0o755 });
  }
  return folder;
}

/**
 * Resolves as promise does, or rejects once the deadline has passed.
 * @template T
 * @param {Promise<T>} promise
 * @param {string} what
 * @param {number} [ms]
 * @returns {Promise<T>}
 */
function withDeadline(promise, what, ms = deadlineMs) {
  /** @type {NodeJS.Timeout | undefined} */
  let timer;
  const late = new Promise((_, reject) => {
    timer = setTimeout(() => reject(new Error(`no ${what} within ${ms} ms`)), ms);
  });
  return /** @type {Promise<T>} */ (Promise.race([promise, late]).finally(() => clearTimeout(timer)));
}

/**
 * Asks check() every 20 ms until it answers true; rejects when it has not by the deadline. For
 * state that a command changes without a line to say so.
 * @param {() => Promise<boolean>} check
 * @param {string} what
 */
async function eventually(check, what) {
  const until = Date.now() + deadlineMs;
  while (!(await check())) {
    if (Date.now() > until) {
      throw new Error(`${what} did not happen within ${deadlineMs} ms`);
    }
    await new Promise((resolve) => setTimeout(resolve, 20));
  }
}

/** A clock whose time moves only when the test says, and whose timers fire then. */
class TestClock {
  constructor() {
    this.time = 0;
    /** @type {{ at: number, callback: () => void }[]} */
    this.timers = [];
  }
  now() {
    return this.time;
  }
  /** @param {() => void} callback @param {number} ms */
  setTimeout(callback, ms) {
    const timer = { at: this.time + ms, callback };
    this.timers.push(timer);
    return timer;
  }
  /** @param {unknown} timer */
  clearTimeout(timer) {
    this.timers = this.timers.filter((pending) => pending !== timer);
  }
  /** Moves time on, firing each timer at its own time, in order. @param {number} ms */
  advance(ms) {
    const until = this.time + ms;
    for (;;) {
      const due = this.timers.filter((timer) => timer.at <= until).sort((a, b) => a.at - b.at)[0];
      if (!due) {
        break;
      }
      this.clearTimeout(due);
      this.time = due.at;
      due.callback();
    }
    this.time = until;
  }
}

/** True when pid names a live process, not one that has ended and waits to be reaped. */
function isRunning(/** @type {number} */ pid) {
  try {
    const stat = fs.readFileSync(`/proc/${pid}/stat`, 'utf8');
    // The state follows the command name, which is in parentheses and may hold blanks.
    return stat.slice(stat.lastIndexOf(')') + 2)[0] !== 'Z';
  } catch {
    return false;
  }
}

/**
 * The live processes whose parent is pid, as the process table lists them.
 * @param {number} pid
 * @returns {{ pid: number, command: string }[]}
 */
function childrenOf(pid) {
  const table = execFileSync('ps', ['-A', '-o', 'pid=,ppid=,stat=,args='], { encoding: 'utf8' });
  return table.split('\n').flatMap((row) => {
    const fields = /^\s*(\d+)\s+(\d+)\s+(\S+)\s+(.*)$/.exec(row);
    if (!fields || Number(fields[2]) !== pid || fields[3].startsWith('Z')) {
      return [];
    }
    return [{ pid: Number(fields[1]), command: fields[4] }];
  });
}

/**
 * Everything an emitter reports, in order, to be taken one at a time as [name, ...values].
 */
class Transcript {
  /**
   * @param {import('node:events').EventEmitter} emitter
   * @param {string[]} names
   */
  constructor(emitter, names) {
    /** @type {unknown[][]} */
    this.items = [];
    this.taken = 0;
    /** @type {(() => void) | null} */
    this.wake = null;
    for (const name of names) {
      emitter.on(name, (...values) => {
        this.items.push([name, ...values]);
        this.wake?.();
      });
    }
  }

  /** The next item, waited for up to the deadline. */
  async next() {
    while (this.taken === this.items.length) {
      const woken = new Promise((resolve) => (this.wake = () => resolve(undefined)));
      await withDeadline(woken, `report after ${this.describe()}`);
    }
    return this.items[this.taken++];
  }

  /** The names of the next items, taken. @param {number} count */
  async nextNames(count) {
    const names = [];
    for (let i = 0; i < count; i += 1) {
      names.push((await this.next())[0]);
    }
    return names;
  }

  /** True when nothing more came for the quiet period. */
  async quiet() {
    const before = this.items.length;
    await new Promise((resolve) => setTimeout(resolve, quietMs));
    return this.items.length === before && this.taken === before;
  }

  describe() {
    return JSON.stringify(this.items, (_, value) => (value instanceof Error ? `${value.name}: ${value.message}` : value));
  }
}

module.exports = { helpers, standIns, temporaryFolder, withDeadline, eventually, isRunning, childrenOf, TestClock, Transcript, repositoryRoot, deadlineMs };
