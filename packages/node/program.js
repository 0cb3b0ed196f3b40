// @ts-check
'use strict';

// One run of a program: started with a pipe on standard input that stays open for the run,
// standard output read line by line, standard error given to /dev/null. Its end is reported
// once, as an error unless the owner asked for it and the program ended with status 0.

const { spawn } = require('node:child_process');
const { EventEmitter } = require('node:events');
const readline = require('node:readline');

/** Exit status 2: the command line was wrong, a fault of the owner's code. */
class BadCommandLineError extends Error {}
/** The program could not be started (a wrong path, a file that is not executable). */
class StartError extends Error {}
/** The program ended without being asked to, or with a status other than 0. */
class UnexpectedEndError extends Error {}

/**
 * How a run ended.
 * @typedef {object} Ending
 * @property {number | null} status the exit status; null when a signal ended the run, or it never
 *   started
 * @property {NodeJS.Signals | null} signal the signal that ended it, if one did
 * @property {boolean} asked whether the owner had asked the program to end
 * @property {Error | null} error null for an end the owner asked for with status 0; else what went
 *   wrong
 */

/**
 * @typedef {object} StartOptions
 * @property {NodeJS.ProcessEnv} [env] the program's environment; the programs read none, so the
 *   owner's own (the default) is as good as any
 */

/**
 * What an ending means for the owner.
 * @param {string} path
 * @param {number | null} status
 * @param {NodeJS.Signals | null} signal
 * @param {boolean} asked
 * @returns {Error | null}
 */
function endingError(path, status, signal, asked) {
  if (status === 2) {
    return new BadCommandLineError(`${path}: bad command line (exit status 2)`);
  }
  if (signal !== null) {
    return new UnexpectedEndError(`${path}: ended by ${signal}`);
  }
  if (status !== 0) {
    return new UnexpectedEndError(`${path}: ended with exit status ${status}`);
  }
  return asked ? null : new UnexpectedEndError(`${path}: ended with exit status 0 unasked`);
}

/**
 * A running program. Emits 'line' (string) for each line of its standard output, without the line
 * feed, and then 'end' (Ending) once, after the last line.
 */
class ProgramRun extends EventEmitter {
  /**
   * @param {string} path
   * @param {string[]} args
   * @param {StartOptions} [options]
   */
  constructor(path, args, options = {}) {
    super();
    this.path = path;
    this.asked = false;
    this.ended = false;
    this.child = spawn(path, args, { stdio: ['pipe', 'pipe', 'ignore'], env: options.env });
    /** The process id; undefined when the start failed. */
    this.pid = this.child.pid;
    // A write after the program has gone fails with EPIPE; the end reports what happened.
    this.child.stdin?.on('error', () => {});
    const output = /** @type {import('node:stream').Readable} */ (this.child.stdout);
    const lines = readline.createInterface({ input: output, crlfDelay: Infinity });
    lines.on('line', (line) => this.emit('line', line));
    this.child.on('error', (error) => {
      if (this.pid === undefined) {
        const startError = new StartError(`${path}: ${error.message}`);
        this.finish({ status: null, signal: null, asked: this.asked, error: startError });
      }
    });
    // 'close' comes once the process has ended and its output has been read to the end.
    this.child.on('close', (status, signal) => {
      const error = endingError(path, status, signal, this.asked);
      this.finish({ status, signal, asked: this.asked, error });
    });
  }

  /**
   * Writes one line to the program's standard input.
   * @param {string} line
   */
  send(line) {
    if (!this.ended) {
      this.child.stdin?.write(`${line}\n`);
    }
  }

  /** Closes the program's standard input, which ends chordwatch and screenfeed at once. */
  stop() {
    this.asked = true;
    this.child.stdin?.end();
  }

  /** @param {Ending} ending */
  finish(ending) {
    if (!this.ended) {
      this.ended = true;
      this.emit('end', ending);
    }
  }
}

module.exports = { ProgramRun, BadCommandLineError, StartError, UnexpectedEndError, endingError };
