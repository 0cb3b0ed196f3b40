// @ts-check
'use strict';

// Keeps chordwatch or screenfeed running: a run that ends without being asked to is started again
// after a delay that doubles with each failure in a row, up to a ceiling, and starts over from the
// first once a run has lasted. A bad command line or a program that cannot start is the owner's
// fault, which no restart mends: the supervisor gives up at once.

const { EventEmitter } = require('node:events');
const { BadCommandLineError, StartError } = require('./program');

/**
 * @typedef {object} RestartPolicy
 * @property {number} firstDelayMs the wait before the first restart
 * @property {number} longestDelayMs the ceiling of the doubling wait
 * @property {number} steadyMs a run that lasted this long resets the wait and the count
 * @property {number} restartsAllowed restarts in a row, each run ending unasked before it was
 *   steady, after which the next such end makes the supervisor give up
 */

/** @type {RestartPolicy} */
const defaultPolicy = {
  firstDelayMs: 1000,
  longestDelayMs: 60000,
  steadyMs: 60000,
  restartsAllowed: 6,
};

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
 * What the supervisor needs of a run: its end, and a way to ask for it.
 * @typedef {import('node:events').EventEmitter & { stop(): void }} Run
 */

/**
 * Emits 'run' (Run) for every start, the first included, so that the owner can listen to it and
 * send it what it needs (a restarted chordwatch starts unpaused); 'restart' ({ delayMs, ending })
 * when an unasked end schedules the next start; 'giveUp' (Error) when it stops trying.
 */
class Supervisor extends EventEmitter {
  /**
   * @param {() => Run} start starts one run
   * @param {Partial<RestartPolicy>} [policy]
   * @param {Clock} [clock]
   */
  constructor(start, policy = {}, clock = systemClock) {
    super();
    this.start = start;
    this.policy = { ...defaultPolicy, ...policy };
    this.clock = clock;
    this.failures = 0;
    this.stopped = false;
    /** @type {Run | null} */
    this.current = null;
    // The first start, too, comes after the owner has added its listeners.
    /** @type {unknown} */
    this.pending = clock.setTimeout(() => this.startRun(), 0);
  }

  startRun() {
    this.pending = null;
    const run = this.start();
    const startedAt = this.clock.now();
    this.current = run;
    run.on('end', (/** @type {import('./program').Ending} */ ending) => {
      this.current = null;
      if (this.stopped || ending.error === null) {
        return;
      }
      if (ending.error instanceof BadCommandLineError || ending.error instanceof StartError) {
        this.emit('giveUp', ending.error);
        return;
      }
      if (this.clock.now() - startedAt >= this.policy.steadyMs) {
        this.failures = 0;
      }
      this.failures += 1;
      if (this.failures > this.policy.restartsAllowed) {
        this.emit('giveUp', ending.error);
        return;
      }
      const doublings = this.failures - 1;
      const { firstDelayMs, longestDelayMs } = this.policy;
      const delayMs = Math.min(firstDelayMs * 2 ** doublings, longestDelayMs);
      this.pending = this.clock.setTimeout(() => this.startRun(), delayMs);
      this.emit('restart', { delayMs, ending });
    });
    this.emit('run', run);
  }

  /** Ends the current run, if any, and starts no other. */
  stop() {
    this.stopped = true;
    if (this.pending !== null) {
      this.clock.clearTimeout(this.pending);
      this.pending = null;
    }
    this.current?.stop();
  }
}

/**
 * @param {() => Run} start
 * @param {Partial<RestartPolicy>} [policy]
 * @param {Clock} [clock]
 */
function supervise(start, policy, clock) {
  return new Supervisor(start, policy, clock);
}

module.exports = { Supervisor, supervise, defaultPolicy };
