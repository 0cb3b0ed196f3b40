'use strict';

// Keeps one program running: a run that ends unasked is started again after a wait that doubles
// with each such end in a row, up to a ceiling, and the count starts over once a run has lasted.
// An end that no restart mends (a bad command line, a program that cannot start or is killed as it
// starts, a wrong owner pid) ends the supervision at once, as does a crash loop.

const { EventEmitter } = require('node:events');
const { invalidType, longestTimerMs, outOfRange, wholeNumber } = require('./arguments');
const { CrashLoopError, StartTimeoutError, UnexpectedEndError } = require('./errors');

/**
 * @typedef {object} RestartPolicy
 * @property {number} firstDelayMs the wait before the first restart in a row
 * @property {number} longestDelayMs the ceiling of the doubling waits
 * @property {number} steadyMs a run that lasted this long starts the count over
 * @property {number} restartsInARow the end after this many restarts in a row gives up
 */

/** The owner's guide's restart policy. @type {Readonly<RestartPolicy>} */
const restartPolicy = Object.freeze({
  firstDelayMs: 1000,
  longestDelayMs: 30000,
  steadyMs: 60000,
  restartsInARow: 6,
});

/**
 * The guide's policy with the owner's changes (a test's shorter waits), checked at the call.
 * @param {Partial<RestartPolicy> | undefined} changes
 * @returns {RestartPolicy}
 */
function policyWith(changes) {
  if (changes !== undefined && (typeof changes !== 'object' || changes === null || Array.isArray(changes))) {
    throw invalidType('restartPolicy', 'an object such as { firstDelayMs: 10 }', changes);
  }
  const policy = { ...restartPolicy };
  for (const [name, value] of Object.entries(changes ?? {})) {
    if (!Object.hasOwn(restartPolicy, name)) {
      throw outOfRange(`restartPolicy.${name}: the policy has ${Object.keys(restartPolicy).join(', ')}`);
    }
    if (value !== undefined) {
      // Each waits on a timer, or counts: past what a timer holds, a wait would fire at once.
      const what = name === 'restartsInARow' ? 'a count' : 'milliseconds';
      policy[/** @type {keyof RestartPolicy} */ (name)] = wholeNumber(`restartPolicy.${name}`, value, 0, longestTimerMs, what);
    }
  }
  return policy;
}

/**
 * What the supervisor needs of time, so that a test can bring its own.
 * @typedef {object} Clock
 * @property {() => number} now milliseconds
 * @property {(callback: () => void, ms: number) => unknown} setTimeout
 * @property {(handle: unknown) => void} clearTimeout
 */

/** @type {Clock} */
const systemClock = {
  now: () => Date.now(),
  setTimeout: (callback, ms) => setTimeout(callback, ms),
  clearTimeout: (handle) => clearTimeout(/** @type {NodeJS.Timeout} */ (handle)),
};

/**
 * What the supervisor needs of a run: its end, a way to ask for it, and to let the owner end first.
 * @typedef {EventEmitter & { stop(): Promise<{ error: import('./errors').ChordwatchError | null }>,
 *   unref(): void }} Run
 */

/** The wait before restart number `restarts` (1 for the first). */
function restartDelay(/** @type {number} */ restarts, policy = restartPolicy) {
  return Math.min(policy.firstDelayMs * 2 ** (restarts - 1), policy.longestDelayMs);
}

/**
 * Emits 'run' (Run) for every start, the first included; 'restart' ({ error, restarts, delayMs })
 * when a run that ended unasked has been started again; 'end' ({ error, asked }) once, when it
 * stops for good: after stop() (asked), error null or what the last run's end was (a kill at the
 * stop time limit); else what made it give up.
 */
class Supervisor extends EventEmitter {
  /**
   * @param {() => Run} start starts one run; it may throw only for the owner's own mistakes
   * @param {{ policy?: RestartPolicy, clock?: Clock }} [seams]
   */
  constructor(start, seams = {}) {
    super();
    this.start = start;
    this.policy = seams.policy ?? restartPolicy;
    this.clock = seams.clock ?? systemClock;
    this.restarts = 0;
    this.stopped = false;
    this.ended = false;
    this.referenced = true;
    /** @type {Run | null} */
    this.current = null;
    /** @type {unknown} */
    this.pending = null;
    /** @type {import('./errors').ChordwatchError | null} */
    this.endError = null;
  }

  /** Starts the first run. */
  begin() {
    this.startRun(null, 0);
  }

  /**
   * @param {Error | null} after the end that this start mends
   * @param {number} delayMs
   */
  startRun(after, delayMs) {
    this.pending = null;
    const run = this.start();
    const startedAt = this.clock.now();
    this.current = run;
    if (!this.referenced) {
      run.unref();
    }
    // The run's end carries the same error, and that is where it is handled.
    run.on('error', () => {});
    run.on('end', (/** @type {import('./run').Ending} */ ending) => {
      this.current = null;
      if (!this.stopped) {
        this.decide(ending.error, this.clock.now() - startedAt);
      }
    });
    this.emit('run', run);
    if (after !== null) {
      this.emit('restart', { error: after, restarts: this.restarts, delayMs });
    }
  }

  /**
   * What an end means: nothing, a restart after a wait, or the end of the supervision.
   * @param {import('./errors').ChordwatchError | null} error
   * @param {number} lastedMs
   */
  decide(error, lastedMs) {
    if (error === null) {
      this.finish(null, false);
      return;
    }
    if (!(error instanceof UnexpectedEndError || error instanceof StartTimeoutError)) {
      this.finish(error, false);
      return;
    }
    if (lastedMs >= this.policy.steadyMs) {
      this.restarts = 0;
    }
    if (this.restarts >= this.policy.restartsInARow) {
      const restarts = `${this.restarts} restarts in a row`;
      const message = `${error.program} kept ending: given up after ${restarts}`;
      const { program, path, args, exitCode, signal } = error;
      const details = { program, path, args, exitCode, signal, stderr: error.stderr, cause: error, restarts: this.restarts };
      this.finish(new CrashLoopError(message, details), false);
      return;
    }
    this.restarts += 1;
    const delayMs = restartDelay(this.restarts, this.policy);
    this.pending = this.clock.setTimeout(() => this.startRun(error, delayMs), delayMs);
    if (!this.referenced) {
      unrefTimer(this.pending);
    }
  }

  /** Lets the owner's process end while a run goes on or a restart waits. */
  unref() {
    this.referenced = false;
    this.current?.unref();
    if (this.pending !== null) {
      unrefTimer(this.pending);
    }
  }

  /**
   * Ends the current run, if any, and starts no other; resolves with the end once all has ended.
   * @returns {Promise<{ error: import('./errors').ChordwatchError | null }>}
   */
  async stop() {
    this.stopped = true;
    if (this.pending !== null) {
      this.clock.clearTimeout(this.pending);
      this.pending = null;
    }
    const ending = await this.current?.stop();
    this.finish(ending?.error ?? null, true);
    return { error: this.endError };
  }

  /**
   * @param {import('./errors').ChordwatchError | null} error
   * @param {boolean} asked
   */
  finish(error, asked) {
    if (!this.ended) {
      this.ended = true;
      this.endError = error;
      this.emit('end', { error, asked });
    }
  }
}

/** A system timer no longer keeps the process alive; a test clock's handle has no unref. */
function unrefTimer(/** @type {unknown} */ handle) {
  /** @type {{ unref?: () => void }} */ (handle).unref?.();
}

module.exports = { Supervisor, restartPolicy, restartDelay, policyWith };
