// @ts-check
'use strict';

// For the tests alone: the real programs against a virtual desktop of the test's own. desktopd
// listens on a socket in a fresh folder, and every program and desktopctl call is pointed at it by
// VIRTUAL_DESKTOP. The build folder is $OWNER_BUILD, by default build/plain of the repository;
// a relative one is taken from the repository's root.

const { spawn, execFile } = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const readline = require('node:readline');

const repositoryRoot = path.resolve(__dirname, '..', '..', '..');
const build = path.resolve(repositoryRoot, process.env.OWNER_BUILD || 'build/plain');

/** Paths of the programs under test and of the virtual desktop's two tools. */
const programs = {
  chordwatch: path.join(build, 'chordwatch', 'chordwatch'),
  screenfeed: path.join(build, 'screenfeed', 'screenfeed'),
  badgestamp: path.join(build, 'badgestamp', 'badgestamp'),
  desktopd: path.join(build, 'desktop', 'virtual', 'desktopd', 'desktopd'),
  desktopctl: path.join(build, 'desktop', 'virtual', 'desktopctl', 'desktopctl'),
};

// Generous, for a loaded machine; a test that passes never waits this long.
const deadlineMs = 10000;
// How long a test listens to show that nothing more comes.
const quietMs = 400;

class VirtualDesktop {
  /** Starts desktopd and waits for its "ready". */
  static async start() {
    for (const file of Object.values(programs)) {
      fs.accessSync(file, fs.constants.X_OK);
    }
    const folder = fs.mkdtempSync(path.join(os.tmpdir(), 'owner-node-'));
    const desktop = new VirtualDesktop(folder);
    const server = spawn(programs.desktopd, [], {
      env: desktop.env,
      stdio: ['ignore', 'pipe', 'inherit'],
    });
    desktop.server = server;
    const output = server.stdout;
    const first = await withDeadline(
      new Promise((resolve) => readline.createInterface({ input: output }).once('line', resolve)),
      'desktopd to say ready',
    );
    if (first !== 'ready') {
      await desktop.stop();
      throw new Error(`desktopd said ${first}`);
    }
    return desktop;
  }

  /** @param {string} folder */
  constructor(folder) {
    this.folder = folder;
    /** The environment that points a program at this desktop, and nothing else. */
    this.env = { VIRTUAL_DESKTOP: path.join(folder, 'desktop.sock'), PATH: '/usr/bin:/bin' };
    /** @type {import('node:child_process').ChildProcess | null} */
    this.server = null;
  }

  /**
   * Runs desktopctl against this desktop; its output, or a rejection when it fails.
   * @param {...string} args
   * @returns {Promise<string>}
   */
  ctl(...args) {
    return new Promise((resolve, reject) => {
      execFile(programs.desktopctl, args, { env: this.env }, (error, stdout, stderr) => {
        const command = `desktopctl ${args.join(' ')}`;
        const failure = error && new Error(`${command}: ${stderr || error.message}`);
        failure ? reject(failure) : resolve(stdout);
      });
    });
  }

  /** Ends desktopd and removes the folder. */
  async stop() {
    const server = this.server;
    if (server && server.exitCode === null && server.signalCode === null) {
      const ended = new Promise((resolve) => server.once('exit', resolve));
      server.kill('SIGTERM');
      await ended;
    }
    fs.rmSync(this.folder, { recursive: true, force: true });
  }
}

/**
 * Resolves as promise does, or rejects once the deadline has passed.
 * @template T
 * @param {Promise<T>} promise
 * @param {string} what what was awaited, for the message
 * @param {number} [ms]
 * @returns {Promise<T>}
 */
function withDeadline(promise, what, ms = deadlineMs) {
  /** @type {NodeJS.Timeout | undefined} */
  let timer;
  const late = new Promise((_, reject) => {
    timer = setTimeout(() => reject(new Error(`no ${what} within ${ms} ms`)), ms);
  });
  const first = Promise.race([promise, late]).finally(() => clearTimeout(timer));
  return /** @type {Promise<T>} */ (first);
}

/**
 * Asks check() again every 20 ms until it answers true; rejects when it has not by the deadline.
 * For state that a command changes without a line to say so.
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

/**
 * Everything one run reports, in order, to be taken one at a time: each event named in `names`
 * as [name, value], and its end as ['end', ending].
 */
class Transcript {
  /**
   * @param {import('node:events').EventEmitter & { pid?: number }} run
   * @param {string[]} names
   */
  constructor(run, names) {
    this.run = run;
    /** @type {[string, any][]} */
    this.items = [];
    this.taken = 0;
    /** @type {(() => void) | null} */
    this.wake = null;
    this.ended = false;
    this.end = new Promise((resolve) => run.once('end', resolve));
    for (const name of [...names, 'end']) {
      run.on(name, (value) => {
        this.ended ||= name === 'end';
        this.items.push([name, value]);
        this.wake?.();
      });
    }
  }

  /**
   * The next item, waiting for it up to the deadline.
   * @returns {Promise<[string, any]>}
   */
  async next() {
    while (this.taken === this.items.length) {
      const woken = new Promise((resolve) => (this.wake = () => resolve(undefined)));
      await withDeadline(woken, `item after ${this.describe()}`);
    }
    return this.items[this.taken++];
  }

  /** True when nothing more came for the quiet period. */
  async quiet() {
    const before = this.items.length;
    await new Promise((resolve) => setTimeout(resolve, quietMs));
    return this.items.length === before && this.taken === before;
  }

  /** Ends the run if it still runs, so that no test leaves a process behind. */
  async kill() {
    const pid = this.run.pid;
    if (!this.ended && pid !== undefined) {
      process.kill(pid, 'SIGKILL');
      await this.end;
    }
  }

  describe() {
    return JSON.stringify(this.items);
  }
}

module.exports = { VirtualDesktop, Transcript, programs, eventually, withDeadline, quietMs };
