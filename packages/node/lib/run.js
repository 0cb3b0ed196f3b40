'use strict';

// One run of chordwatch or screenfeed: started with a pipe on standard input that stays open for
// the run, standard output read line by line, standard error given to /dev/null. Its end is
// reported once, with the error it means, or none when the owner asked for it.

const { spawn } = require('node:child_process');
const { EventEmitter } = require('node:events');
const readline = require('node:readline');
const errors = require('./errors');

// A kernel that refuses a signature kills the program as it starts, before it can write a line.
const killedAtStartMs = 1000;

/**
 * How a run ended.
 * @typedef {object} Ending
 * @property {number | null} exitCode null when a signal ended the run, or it never started
 * @property {string | null} signal
 * @property {boolean} asked whether the owner had asked the program to end
 * @property {import('./errors').ChordwatchError | null} error null for an end the owner asked for
 */

/**
 * What is known of an end, for endingError.
 * @typedef {object} EndFacts
 * @property {string} program
 * @property {string} path
 * @property {number | null} exitCode
 * @property {string | null} signal
 * @property {boolean} asked
 * @property {Error | null} startFailure what the system said when the program could not start
 * @property {boolean} timedOut no READY within the start-up time limit, so the run was killed
 * @property {boolean} wroteLine
 * @property {number} lastedMs
 * @property {number | null} ownerGone the owner pid, when that names no process any more
 */

/**
 * The error that an end means; null for an end the owner asked for with status 0.
 * @param {EndFacts} facts
 * @returns {import('./errors').ChordwatchError | null}
 */
function endingError(facts) {
  const { program, path, exitCode, signal } = facts;
  const details = { program, path, exitCode, signal };
  if (facts.startFailure) {
    const message = `${program} could not be started from ${path}: ${facts.startFailure.message}`;
    return new errors.StartError(message, { ...details, cause: facts.startFailure });
  }
  if (facts.timedOut) {
    return new errors.StartTimeoutError(`${program} did not start in time and was ended`, details);
  }
  if (exitCode === 2) {
    return new errors.BadCommandLineError(`${program}: bad command line (exit status 2)`, details);
  }
  if (signal === 'SIGKILL' && !facts.wroteLine && facts.lastedMs < killedAtStartMs) {
    const message =
      `${program} was killed as it started (${path}): on macOS, the system refused its code ` +
      'signature or Gatekeeper blocked it; check it with codesign --verify and spctl --assess';
    return new errors.KilledAtStartError(message, details);
  }
  if (exitCode === 0 && facts.asked) {
    return null;
  }
  if (exitCode === 0 && facts.ownerGone !== null) {
    const message =
      `${program} ended because its owner pid ${facts.ownerGone} names no process: ` +
      'pass the owner application\'s own pid (process.pid)';
    return new errors.OwnerGoneError(message, { ...details, ownerPid: facts.ownerGone });
  }
  const how = signal !== null ? `by ${signal}` : `with exit status ${exitCode}`;
  const unasked = facts.asked ? '' : ' unasked';
  return new errors.UnexpectedEndError(`${program} ended ${how}${unasked}`, details);
}

/** True when pid names a process; one of another user counts, as it does for chordwatch. */
function isAlive(/** @type {number} */ pid) {
  try {
    process.kill(pid, 0);
    return true;
  } catch (error) {
    return /** @type {NodeJS.ErrnoException} */ (error).code === 'EPERM';
  }
}

/**
 * A running program. Emits 'line' (string) for each line of its standard output, without the line
 * feed, then 'end' (Ending) once, after the last line.
 */
class ProgramRun extends EventEmitter {
  /**
   * @param {string} program
   * @param {string} path
   * @param {string[]} args
   * @param {{ env?: NodeJS.ProcessEnv, ownerPid?: number }} options ownerPid: for chordwatch, so
   *   that an end of the owner watch is told apart
   */
  constructor(program, path, args, options) {
    super();
    this.program = program;
    this.path = path;
    this.asked = false;
    this.ended = false;
    this.timedOut = false;
    this.wroteLine = false;
    this.startedAt = Date.now();
    /** @type {Error | null} */
    this.startFailure = null;
    // Its own process group, so that a Ctrl-C meant for the owner's terminal does not end it
    // before the owner; it still ends with its input when the owner does.
    this.child = spawn(path, args, {
      stdio: ['pipe', 'pipe', 'ignore'],
      env: options.env,
      detached: true,
    });
    this.pid = this.child.pid;
    /** @type {Promise<Ending>} */
    this.ending = new Promise((resolve) => this.once('end', resolve));
    // A write after the program has gone fails with EPIPE; the end reports what happened.
    this.child.stdin?.on('error', () => {});
    const output = /** @type {import('node:stream').Readable} */ (this.child.stdout);
    readline.createInterface({ input: output, crlfDelay: Infinity }).on('line', (line) => {
      this.wroteLine = true;
      this.emit('line', line);
    });
    this.child.on('error', (error) => {
      if (this.pid === undefined) {
        this.startFailure = error;
        this.finish(null, null, options.ownerPid);
      }
    });
    // 'close' comes once the process has ended and its output has been read to the end.
    this.child.on('close', (exitCode, signal) => this.finish(exitCode, signal, options.ownerPid));
  }

  /** Writes one line to the program's standard input; false when the run has ended. */
  send(/** @type {string} */ line) {
    if (this.ended) {
      return false;
    }
    this.child.stdin?.write(`${line}\n`);
    return true;
  }

  /** Closes the program's standard input, which ends chordwatch and screenfeed at once. */
  stop() {
    this.asked = true;
    this.child.stdin?.end();
    return this.ending;
  }

  /** Ends a run that did not start in time. */
  killForTimeout() {
    this.timedOut = true;
    this.child.kill('SIGKILL');
  }

  /**
   * @param {number | null} exitCode
   * @param {string | null} signal
   * @param {number | undefined} ownerPid
   */
  finish(exitCode, signal, ownerPid) {
    if (this.ended) {
      return;
    }
    this.ended = true;
    const ownerGone = ownerPid !== undefined && !isAlive(ownerPid) ? ownerPid : null;
    const facts = {
      program: this.program,
      path: this.path,
      exitCode,
      signal,
      asked: this.asked,
      startFailure: this.startFailure,
      timedOut: this.timedOut,
      wroteLine: this.wroteLine,
      lastedMs: Date.now() - this.startedAt,
      ownerGone,
    };
    /** @type {Ending} */
    const ending = { exitCode, signal, asked: this.asked, error: endingError(facts) };
    this.emit('end', ending);
  }
}

module.exports = { ProgramRun, endingError, isAlive };
