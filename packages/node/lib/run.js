'use strict';

// One run of a program: started with a pipe on standard input that stays open for the run,
// standard output read line by line, standard error read to its end with its last few KiB kept
// for the error of an end. Its end is reported once, with the error it means, or none when the
// owner asked for it.

const { spawn } = require('node:child_process');
const { EventEmitter } = require('node:events');
const errors = require('./errors');
const { LineSplitter } = require('./lines');
const { Limit, clearTimer } = require('./timer');

// A kernel that refuses a signature kills the program as it starts, before it can write a line.
const killedAtStartMs = 1000;

// chordwatch and screenfeed end at once when their input closes; one that has not after this long
// is stuck, and is killed.
const defaultStopTimeoutMs = 5000;

// Where the helper programs can run: macOS, and Linux against the virtual desktop.
const runnablePlatforms = ['darwin', 'linux'];

// How much of standard error an end's error keeps: the last of what the system's loader or
// sandbox said, on a Mac, as the programs themselves write nothing there.
const keptStderrBytes = 4096;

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
 * @property {string[]} args
 * @property {Error | null} startFailure what the system said when the program could not start
 * @property {boolean} timedOut no READY within the start-up time limit, so the run was killed
 * @property {number | null} stopTimedOut the grace in milliseconds, when the program outlived its
 *   input's end by that much and was killed
 * @property {boolean} wroteLine
 * @property {number} lastedMs how long it ran; read only for a kill (0 otherwise), as only a kill
 *   can be one at start
 * @property {number | null} ownerGone the owner pid, when that names no process any more
 * @property {string} [stderr] the last of what it wrote on standard error
 * @property {boolean} oneShot a look or a stamp, which ends by itself: its status 0 is its result
 * @property {number | null} callLimit the caller's limit in milliseconds, when a one-shot run
 *   outlived it and was killed
 * @property {AbortSignal | null} aborted the caller's signal, when its abort killed a one-shot run
 */

/**
 * The error that an end means; null for an end the owner asked for, or a one-shot run's status 0.
 * The first rule that matches decides.
 * @param {EndFacts} facts
 * @returns {import('./errors').ChordwatchError | null}
 */
function endingError(facts) {
  const { program, path, args, exitCode, signal } = facts;
  // Made only for an error: most ends are asked for and clean.
  const details = () => ({ program, path, args, exitCode, signal, stderr: facts.stderr ?? null });
  if (facts.startFailure) {
    const message = `${program} could not be started from ${path}: ${facts.startFailure.message}`;
    return new errors.StartError(message, { ...details(), cause: facts.startFailure });
  }
  if (facts.timedOut) {
    return new errors.StartTimeoutError(`${program} did not start in time and was ended`, details());
  }
  if (facts.stopTimedOut !== null) {
    const message = `${program} did not end within ${facts.stopTimedOut} ms of its input closing and was killed`;
    return new errors.StopTimeoutError(message, details());
  }
  if (facts.callLimit !== null) {
    return new errors.TimeoutError(`${program} did not end within ${facts.callLimit} ms and was killed`, details());
  }
  if (facts.aborted !== null) {
    return abortError(program, facts.aborted, details());
  }
  if (exitCode === 2) {
    return new errors.BadCommandLineError(`${program}: bad command line (exit status 2)`, details());
  }
  if (signal === 'SIGKILL' && !facts.wroteLine && facts.lastedMs < killedAtStartMs && !facts.asked) {
    const message =
      `${program} was killed as it started (${path}): on macOS, the system refused its code ` +
      'signature or Gatekeeper blocked it; check it with codesign --verify and spctl --assess';
    return new errors.KilledAtStartError(message, details());
  }
  if (exitCode === 0 && facts.asked) {
    return null;
  }
  if (exitCode === 0 && facts.ownerGone !== null) {
    const message =
      `${program} ended because its owner pid ${facts.ownerGone} names no process: ` +
      'pass the owner application\'s own pid (process.pid)';
    return new errors.OwnerGoneError(message, { ...details(), ownerPid: facts.ownerGone });
  }
  if (signal === 'SIGKILL' && facts.asked) {
    // The package's own kill of a run whose end the owner had asked for.
    return null;
  }
  if (exitCode === 0 && facts.oneShot) {
    return null;
  }
  if (exitCode === 1 && program === 'badgestamp') {
    return new errors.IconNotSetError(`the icon of ${args[1]} was not set`, details());
  }
  const how = signal !== null ? `by ${signal}` : `with exit status ${exitCode}`;
  const unasked = facts.asked ? '' : ' unasked';
  return new errors.UnexpectedEndError(`${program} ended ${how}${unasked}`, details());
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
 * Why the helpers cannot run on this system, or null where they can.
 * @param {string} platform
 */
function platformRefusal(platform) {
  if (runnablePlatforms.includes(platform)) {
    return null;
  }
  return new Error(`the helper programs run on macOS (and on Linux against the virtual desktop), not on ${platform}`);
}

/**
 * Starts the program; the system's error when it cannot. Node throws some failures (ENOTDIR,
 * EISDIR) at the call and reports others (ENOENT, EACCES) as an 'error' event: a throw is caught
 * here, so that both end the run as its start failure, never past the owner's listeners.
 * @param {string} path
 * @param {string[]} args
 * @param {NodeJS.ProcessEnv | undefined} env
 */
function startProcess(path, args, env) {
  const refusal = platformRefusal(process.platform);
  if (refusal !== null) {
    return { child: null, failure: refusal };
  }
  try {
    // Its own process group, so that a Ctrl-C meant for the owner's terminal does not end it
    // before the owner; it still ends with its input when the owner does.
    const child = spawn(path, args, { stdio: 'pipe', env, detached: true });
    return { child, failure: null };
  } catch (error) {
    return { child: null, failure: /** @type {Error} */ (error) };
  }
}

/**
 * @typedef {object} RunOptions
 * @property {NodeJS.ProcessEnv} [env]
 * @property {number} [ownerPid] for chordwatch, so that an end of the owner watch is told apart
 * @property {number} [stopTimeout] milliseconds from the input's end to a kill; 5000 by default
 * @property {boolean} [oneShot] a run that ends by itself: a look or a stamp
 */

/**
 * A running program. Emits 'line' (string) for each line of its standard output, without the line
 * feed, then 'end' (Ending) once, after the last line.
 */
class ProgramRun extends EventEmitter {
  /**
   * @param {string} program
   * @param {string} path
   * @param {string[]} args
   * @param {RunOptions} options
   */
  constructor(program, path, args, options) {
    super();
    this.program = program;
    this.path = path;
    this.args = args;
    this.ownerPid = options.ownerPid;
    this.stopTimeout = options.stopTimeout ?? defaultStopTimeoutMs;
    this.oneShot = options.oneShot ?? false;
    /** How the caller cut a one-shot run short, the first cut alone. */
    /** @type {{ callLimit: number | null, aborted: AbortSignal | null } | null} */
    this.cutShort = null;
    this.asked = false;
    this.stopping = false;
    this.ended = false;
    this.timedOut = false;
    /** @type {number | null} */
    this.stopTimedOut = null;
    this.wroteLine = false;
    this.referenced = true;
    this.startedAt = Date.now();
    /** @type {Limit | null} */
    this.stopLimit = null;
    /** The last of standard error. */
    this.stderrTail = Buffer.alloc(0);
    /** @type {(ending: Ending) => void} */
    this.resolveEnding = () => {};
    /** @type {Promise<Ending>} */
    this.ending = new Promise((resolve) => (this.resolveEnding = resolve));
    const { child, failure } = startProcess(path, args, options.env);
    /** @type {Error | null} */
    this.startFailure = failure;
    this.child = child;
    this.pid = child?.pid;
    if (child === null) {
      // After the caller has had the run, so that its listeners hear the end.
      process.nextTick(() => this.finish(null, null));
      return;
    }
    // A write after the program has gone fails with EPIPE; the end reports what happened.
    child.stdin?.on('error', () => {});
    // A line cut at its bound, or cut off by the end, is no line of the programs': passed over.
    const lines = new LineSplitter((line, whole) => {
      this.wroteLine = true;
      if (whole) {
        this.emit('line', line);
      }
    });
    child.stdout?.on('data', (/** @type {Buffer} */ chunk) => lines.push(chunk));
    child.stdout?.on('end', () => lines.end());
    child.stderr?.on('data', (/** @type {Buffer} */ chunk) => this.keepStderr(chunk));
    child.on('error', (error) => {
      if (this.pid === undefined) {
        this.startFailure = error;
        this.finish(null, null);
      }
    });
    // 'close' comes once the process has ended and its output has been read to the end.
    child.on('close', (exitCode, signal) => this.finish(exitCode, signal));
  }

  /** Writes one line to the program's standard input; false when the run has ended or is ending. */
  send(/** @type {string} */ line) {
    if (this.ended || this.stopping || this.child?.stdin == null) {
      return false;
    }
    this.child.stdin.write(`${line}\n`);
    return true;
  }

  /**
   * Closes the program's standard input, which ends chordwatch and screenfeed at once; one that is
   * still running stopTimeout ms later is killed.
   */
  stop() {
    if (!this.stopping && !this.ended && this.child !== null) {
      this.stopping = true;
      this.child.stdin?.end();
      const child = this.child;
      this.stopLimit = new Limit(this.stopTimeout, () => {
        this.stopTimedOut = this.stopTimeout;
        child.kill('SIGKILL');
      });
      if (!this.referenced) {
        this.stopLimit.unref();
      }
    }
    this.asked = true;
    return this.ending;
  }

  /** Keeps the last keptStderrBytes of standard error. @param {Buffer} chunk */
  keepStderr(chunk) {
    const joined = Buffer.concat([this.stderrTail, chunk.subarray(-keptStderrBytes)]);
    this.stderrTail = Buffer.from(joined.subarray(-keptStderrBytes));
  }

  /** Ends the program at once: a look that is no longer needed, or the owner's process exiting. */
  kill() {
    this.child?.kill('SIGKILL');
  }

  /**
   * Ends a one-shot run at once, cut short by the caller's time limit or AbortSignal.
   * @param {{ callLimit: number | null, aborted: AbortSignal | null }} how
   */
  cut(how) {
    this.cutShort ??= how;
    this.child?.kill('SIGKILL');
  }

  /** Ends a run that did not start in time. */
  killForTimeout() {
    this.timedOut = true;
    this.child?.kill('SIGKILL');
  }

  /** Lets the owner's process end while this run goes on; the run then ends with its input. */
  unref() {
    this.referenced = false;
    this.child?.unref();
    for (const stream of [this.child?.stdin, this.child?.stdout, this.child?.stderr]) {
      /** @type {import('node:net').Socket | undefined} */ (stream)?.unref?.();
    }
    this.stopLimit?.unref();
  }

  /**
   * @param {number | null} exitCode
   * @param {string | null} signal
   */
  finish(exitCode, signal) {
    if (this.ended) {
      return;
    }
    this.ended = true;
    this.stopLimit?.clear();
    // Only an unasked end with status 0 can mean that the owner is gone: only then is it looked up.
    const ownerPid = this.ownerPid;
    const mayMeanOwnerGone = exitCode === 0 && !this.asked && ownerPid !== undefined;
    const ownerGone = mayMeanOwnerGone && !isAlive(ownerPid) ? ownerPid : null;
    const facts = {
      program: this.program,
      path: this.path,
      args: this.args,
      exitCode,
      signal,
      asked: this.asked,
      startFailure: this.startFailure,
      timedOut: this.timedOut,
      stopTimedOut: this.stopTimedOut,
      wroteLine: this.wroteLine,
      // Only a kill can be one at start, the one end its length explains: only then is it read.
      lastedMs: signal === 'SIGKILL' ? Date.now() - this.startedAt : 0,
      ownerGone,
      oneShot: this.oneShot,
      callLimit: this.cutShort?.callLimit ?? null,
      aborted: this.cutShort?.aborted ?? null,
      stderr: this.stderrTail.toString('utf8'),
    };
    /** @type {Ending} */
    const ending = { exitCode, signal, asked: this.asked, error: endingError(facts) };
    this.resolveEnding(ending);
    this.emit('end', ending);
  }
}

/**
 * The AbortError of a signal that ended a program, or was aborted before it started.
 * @param {string} what
 * @param {AbortSignal} signal
 * @param {import('./errors').ErrorDetails} [details]
 */
function abortError(what, signal, details = {}) {
  return new errors.AbortError(`${what} was stopped by its AbortSignal`, { ...details, cause: signal.reason });
}

/**
 * @typedef {object} OnceOptions
 * @property {NodeJS.ProcessEnv} [env]
 * @property {AbortSignal} [signal] its abort kills the program and rejects with AbortError
 * @property {number} [timeout] milliseconds after which the program is killed (TimeoutError)
 */

/**
 * One run of a program that ends by itself: resolves with the lines it wrote, or rejects with the
 * error its end means (AbortError or TimeoutError when it was cut short). An aborted signal starts
 * nothing.
 * @param {string} program
 * @param {string} path
 * @param {string[]} args
 * @param {OnceOptions} options
 * @returns {Promise<string[]>}
 */
function runOnce(program, path, args, options) {
  const { signal, timeout } = options;
  return new Promise((resolve, reject) => {
    if (signal?.aborted) {
      reject(abortError(program, signal, { program, path, args }));
      return;
    }
    const run = new ProgramRun(program, path, args, { env: options.env, oneShot: true });
    /** @type {string[]} */
    const lines = [];
    run.on('line', (line) => lines.push(line));
    const abort = () => run.cut({ callLimit: null, aborted: /** @type {AbortSignal} */ (signal) });
    signal?.addEventListener('abort', abort, { once: true });
    const late = () => run.cut({ callLimit: /** @type {number} */ (timeout), aborted: null });
    const timer = timeout === undefined ? null : setTimeout(late, timeout);
    run.on('end', (/** @type {Ending} */ ending) => {
      clearTimer(timer);
      signal?.removeEventListener('abort', abort);
      if (ending.error !== null) {
        reject(ending.error);
      } else {
        resolve(lines);
      }
    });
  });
}

module.exports = { runOnce, abortError, ProgramRun, endingError, defaultStopTimeoutMs, killedAtStartMs };
