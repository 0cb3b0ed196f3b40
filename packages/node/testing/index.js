'use strict';

// A virtual desktop of a test's own, for an owner's integration tests on Linux: desktopd on a
// socket in a fresh folder, driven as desktopctl drives it, and ended with the test however the
// test ends. Hand `env` to the programs so that they see this desktop.

const { execFile, spawn } = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const readline = require('node:readline');
const { keyCombination } = require('../lib/accelerator');
const { milliseconds } = require('../lib/arguments');
const { helpersPath } = require('../lib/helpers');

const defaultStartTimeoutMs = 10000;

/**
 * @typedef {object} DesktopOptions
 * @property {string} [helpers] a folder holding desktopd and desktopctl; helpersPath() by default
 * @property {string} [desktopd] the path of desktopd itself
 * @property {string} [desktopctl] the path of desktopctl itself
 * @property {number} [startTimeout] milliseconds to wait for desktopd's "ready"; 10000 by default
 */

/** @typedef {{ x: number, y: number, width: number, height: number }} Rect */
/** @typedef {string | { frame: Rect, visibleFrame: Rect }} Screen */

/** desktopctl prints a text with backslash, tab, line feed and carriage return escaped. */
const escapes = new Map([
  ['\\', '\\'],
  ['t', '\t'],
  ['n', '\n'],
  ['r', '\r'],
]);

/** A text as it was before desktopctl escaped it. */
function unescapeText(/** @type {string} */ text) {
  return text.replace(/\\(.)/g, (escape, character) => escapes.get(character) ?? escape);
}

/**
 * An application's line of `desktopctl apps`, "PID BUNDLE_ID BUNDLE_PATH", blanks left unescaped:
 * the path is "-" or begins at the first " /"; a bundle path that is not absolute, beside an id
 * with a blank, cannot be told apart, and the id is then taken as one word.
 * @param {string} line
 */
function applicationFields(line) {
  const [pid, ...rest] = line.split(' ');
  const others = rest.join(' ');
  const pathStart = others.indexOf(' /');
  if (pathStart >= 0) {
    return { pid, bundleId: others.slice(0, pathStart), bundlePath: others.slice(pathStart + 1) };
  }
  if (others.endsWith(' -')) {
    return { pid, bundleId: others.slice(0, -2), bundlePath: '-' };
  }
  const [bundleId, ...pathWords] = others.split(' ');
  return { pid, bundleId, bundlePath: pathWords.join(' ') };
}

/** What a field reads as: null for "-", which desktopctl prints for none. */
function optionalText(/** @type {string} */ field) {
  return field === '-' ? null : unescapeText(field);
}

// The folders of the desktops still serving, removed as the process exits, by a throw too.
/** @type {Set<string>} */
const folders = new Set();
process.once('exit', () => {
  for (const folder of folders) {
    fs.rmSync(folder, { recursive: true, force: true });
  }
});

// A guard beside each desktopd, reading a pipe from this process that nothing writes: the pipe
// closes when this process ends, however it ends (a kill too), and the guard then ends desktopd
// and removes its folder. Its own process group, so that a Ctrl-C for the tests leaves it to
// finish that.
const guardScript = 'read _; kill -TERM "$1" 2>/dev/null; rm -rf -- "$2"';

/** The lines of a desktopctl output, without the last line feed. */
function linesOf(/** @type {string} */ output) {
  return output === '' ? [] : output.replace(/\n$/, '').split('\n');
}

/** A screen as desktopctl takes it: X,Y,W,H/VX,VY,VW,VH, in points, y upward. */
function screenArgument(/** @type {Screen} */ screen) {
  if (typeof screen === 'string') {
    return screen;
  }
  const rect = (/** @type {Rect} */ { x, y, width, height }) => [x, y, width, height].join(',');
  return `${rect(screen.frame)}/${rect(screen.visibleFrame)}`;
}

/**
 * A key combination as desktopctl takes it: an accelerator, or a key code and a mask.
 * @param {string | number} key
 * @param {number | undefined} modifiers
 */
function comboArguments(key, modifiers) {
  const given = typeof key === 'string' ? key : { keyCode: key, modifiers: modifiers ?? 0 };
  const combo = keyCombination(given);
  return [String(combo.keyCode), String(combo.modifiers)];
}

class VirtualDesktop {
  /**
   * Starts desktopd on a socket of its own and waits for its "ready".
   * @param {DesktopOptions} [options]
   */
  static async start(options = {}) {
    const startTimeout = milliseconds('startTimeout', options.startTimeout, defaultStartTimeoutMs);
    const folderOf = () => options.helpers ?? helpersPath();
    const desktopd = options.desktopd ?? path.join(folderOf(), 'desktopd');
    const desktopctl = options.desktopctl ?? path.join(folderOf(), 'desktopctl');
    const folder = fs.mkdtempSync(path.join(os.tmpdir(), 'virtual-desktop-'));
    folders.add(folder);
    const desktop = new VirtualDesktop(folder, desktopctl);
    try {
      await desktop.serve(desktopd, startTimeout);
    } catch (error) {
      await desktop.stop();
      throw error;
    }
    return desktop;
  }

  /**
   * @param {string} folder
   * @param {string} desktopctl
   */
  constructor(folder, desktopctl) {
    this.folder = folder;
    this.socketPath = path.join(folder, 'desktop.sock');
    /** The owner's environment pointed at this desktop: give it to the programs. */
    this.env = { ...process.env, VIRTUAL_DESKTOP: this.socketPath };
    this.desktopctl = desktopctl;
    /** @type {import('node:child_process').ChildProcess | null} */
    this.server = null;
    /** @type {import('node:child_process').ChildProcess | null} */
    this.guard = null;
  }

  /**
   * @param {string} desktopd
   * @param {number} timeoutMs
   */
  serve(desktopd, timeoutMs) {
    return new Promise((resolve, reject) => {
      const server = spawn(desktopd, [], { env: this.env, stdio: ['ignore', 'pipe', 'pipe'] });
      this.server = server;
      // A desktop the test forgot to stop keeps no test process alive.
      server.unref();
      if (server.pid !== undefined) {
        this.guardServer(server);
      }
      let stderr = '';
      server.stderr?.on('data', (chunk) => (stderr = (stderr + chunk).slice(-4096)));
      const fail = (/** @type {string} */ why) => {
        clearTimeout(timer);
        reject(new Error(`desktopd (${desktopd}) ${why}${stderr ? `: ${stderr.trim()}` : ''}`));
      };
      const timer = setTimeout(() => fail(`said no "ready" within ${timeoutMs} ms`), timeoutMs);
      server.on('error', (error) => fail(`could not be started: ${error.message}`));
      server.on('exit', (code, signal) => fail(`ended (${signal ?? `exit status ${code}`})`));
      const output = /** @type {import('node:net').Socket} */ (server.stdout);
      const lines = readline.createInterface({ input: output });
      lines.once('line', (line) => {
        clearTimeout(timer);
        /** @type {import('node:net').Socket} */ (server.stderr).unref();
        output.unref();
        line === 'ready' ? resolve(undefined) : fail(`said "${line}"`);
      });
    });
  }

  /**
   * Starts the guard that ends desktopd when this process ends.
   * @param {import('node:child_process').ChildProcess} server
   */
  guardServer(server) {
    const args = ['-c', guardScript, 'virtual-desktop-guard', String(server.pid), this.folder];
    const guard = spawn('/bin/sh', args, { stdio: ['pipe', 'ignore', 'ignore'], detached: true });
    guard.unref();
    /** @type {import('node:net').Socket} */ (guard.stdin).unref();
    this.guard = guard;
    // Once desktopd has ended, its pid may become another's: the guard goes unheard.
    server.once('exit', () => guard.kill('SIGKILL'));
  }

  /**
   * Runs desktopctl against this desktop; its output, or a rejection that says why it failed.
   * @param {...string} args
   * @returns {Promise<string>}
   */
  ctl(...args) {
    return new Promise((resolve, reject) => {
      execFile(this.desktopctl, args, { env: this.env }, (error, stdout, stderr) => {
        if (error) {
          const why = stderr.trim() || error.message;
          reject(new Error(`desktopctl ${args.join(' ')}: ${why}`, { cause: error }));
        } else {
          resolve(stdout);
        }
      });
    });
  }

  /**
   * Adds a running application; a bundle id of null for none; no bundle path, no bundle URL.
   * @param {number} pid
   * @param {string | null} bundleId
   * @param {string} [bundlePath]
   */
  async launch(pid, bundleId, bundlePath) {
    const args = ['launch', String(pid), bundleId ?? '-'];
    await this.ctl(...args, ...(bundlePath === undefined ? [] : [bundlePath]));
  }

  /** @param {number} pid */
  async quit(pid) {
    await this.ctl('quit', String(pid));
  }

  /** Makes the application frontmost and calls every activation observer. @param {number} pid */
  async activate(pid) {
    await this.ctl('activate', String(pid));
  }

  /** @returns {Promise<{ pid: number, bundleId: string | null } | null>} */
  async frontmost() {
    const [line] = linesOf(await this.ctl('frontmost'));
    if (line === undefined) {
      return null;
    }
    // "PID BUNDLE_ID": the id is the rest of the line.
    const blank = line.indexOf(' ');
    return { pid: Number(line.slice(0, blank)), bundleId: optionalText(line.slice(blank + 1)) };
  }

  /** @returns {Promise<{ pid: number, bundleId: string | null, bundlePath: string | null }[]>} */
  async apps() {
    return linesOf(await this.ctl('apps')).map((line) => {
      const { pid, bundleId, bundlePath } = applicationFields(line);
      return { pid: Number(pid), bundleId: optionalText(bundleId), bundlePath: optionalText(bundlePath) };
    });
  }

  /**
   * A press of the combination, an accelerator or a key code and mask.
   * @param {string | number} key
   * @param {number} [modifiers]
   * @returns {Promise<'delivered' | 'unclaimed'>}
   */
  async press(key, modifiers) {
    const answer = linesOf(await this.ctl('press', ...comboArguments(key, modifiers)))[0];
    return /** @type {'delivered' | 'unclaimed'} */ (answer);
  }

  /**
   * Another application holds the combination.
   * @param {string | number} key
   * @param {number} [modifiers]
   */
  async reserve(key, modifiers) {
    await this.ctl('reserve', ...comboArguments(key, modifiers));
  }

  /** @param {string | number} key @param {number} [modifiers] */
  async release(key, modifiers) {
    await this.ctl('release', ...comboArguments(key, modifiers));
  }

  /**
   * Each registration with the signature and id it was registered under (chordwatch's: 'CHRD', 1).
   * @returns {Promise<{ pid: number, keyCode: number, modifiers: number, signature: string,
   *   id: number }[]>}
   */
  async hotkeys() {
    return linesOf(await this.ctl('hotkeys')).map((line) => {
      const [pid, keyCode, modifiers, signature, id] = line.split(' ');
      return {
        pid: Number(pid),
        keyCode: Number(keyCode),
        modifiers: Number(modifiers),
        signature,
        id: Number(id),
      };
    });
  }

  /**
   * Replaces the screens, the first being the primary; observers are called unless quiet.
   * @param {Screen[]} screens
   * @param {{ quiet?: boolean }} [options]
   */
  async screens(screens, options = {}) {
    const quiet = options.quiet ? ['--quiet'] : [];
    await this.ctl('screens', ...quiet, ...screens.map(screenArgument));
  }

  /**
   * The size of the icon set on the path, or null when none is.
   * @param {string} file
   * @returns {Promise<{ width: number, height: number } | null>}
   */
  async icon(file) {
    const [line] = linesOf(await this.ctl('icon', path.resolve(file)));
    if (line === undefined) {
      return null;
    }
    const [width, height] = line.split('x').map(Number);
    return { width, height };
  }

  /**
   * Every tool start requested so far: the executable, then each argument.
   * @returns {Promise<string[][]>}
   */
  async launches() {
    return linesOf(await this.ctl('launches')).map((line) => line.split('\t').map(unescapeText));
  }

  /** @returns {Promise<{ requesterPid: number, targetPid: number, options: number }[]>} */
  async activations() {
    return linesOf(await this.ctl('activations')).map((line) => {
      const [requesterPid, targetPid, options] = line.split(' ').map(Number);
      return { requesterPid, targetPid, options };
    });
  }

  /**
   * Later tool starts fail with the description; with none they succeed again.
   * @param {string} [description]
   */
  async failLaunches(description) {
    await this.ctl('fail-launches', ...(description === undefined ? [] : [description]));
  }

  /** While on, activation requests are recorded and change nothing. @param {boolean} on */
  async refuseActivations(on) {
    await this.ctl('refuse-activations', on ? 'on' : 'off');
  }

  /** @returns {Promise<{ requesterPid: number, bundlePath: string }[]>} */
  async opens() {
    return linesOf(await this.ctl('opens')).map((line) => {
      const [requesterPid, ...rest] = line.split(' ');
      return { requesterPid: Number(requesterPid), bundlePath: unescapeText(rest.join(' ')) };
    });
  }

  /** Ends desktopd, its guard, and removes its folder. */
  async stop() {
    const server = this.server;
    const guard = this.guard;
    const running = server?.exitCode === null && server.signalCode === null;
    // Waited for with the process held alive, as every other call does.
    const exited = (/** @type {import('node:child_process').ChildProcess} */ child) => {
      if (child.exitCode !== null || child.signalCode !== null) {
        return Promise.resolve();
      }
      child.ref();
      return new Promise((resolve) => child.once('exit', resolve));
    };
    if (server && running) {
      const ended = exited(server);
      server.kill('SIGTERM');
      await ended;
    }
    if (guard) {
      await exited(guard);
    }
    fs.rmSync(this.folder, { recursive: true, force: true });
    folders.delete(this.folder);
  }
}

module.exports = { VirtualDesktop };
