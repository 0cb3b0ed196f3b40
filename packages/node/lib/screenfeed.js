'use strict';

// screenfeed [--once]: the usable work area of every screen, one JSON line per change of the
// layout, the primary screen first; kept running under the restart policy, with the latest layout
// at hand.

const { EventEmitter } = require('node:events');
const { checkCommonOptions, milliseconds, optionsObject } = require('./arguments');
const { NotRunningError } = require('./errors');
const { programPath } = require('./helpers');
const { Settled } = require('./report');
const { ProgramRun, abortError, defaultStopTimeoutMs, runOnce } = require('./run');
const { Supervisor, policyWith } = require('./supervisor');

// The looks with --once still running, of every watch: a look reads no input, so it does not end
// with the owner as screenfeed does; the owner's exit kills it.
/** @type {Set<ProgramRun>} */
const liveLooks = new Set();
process.on('exit', () => {
  for (const look of liveLooks) {
    look.kill();
  }
});

/**
 * A screen's usable work area in points, origin at the top-left of the primary screen, y downward.
 * @typedef {{ x: number, y: number, width: number, height: number }} WorkArea
 */

/**
 * The work areas a line holds; null when the line is not one of screenfeed's.
 * @param {string} line
 * @returns {WorkArea[] | null}
 */
function workAreasIn(line) {
  let records;
  try {
    records = JSON.parse(line);
  } catch {
    return null;
  }
  const isRecord = (/** @type {unknown} */ record) =>
    Array.isArray(record) && record.length === 4 && record.every(Number.isInteger);
  if (!Array.isArray(records) || records.length === 0 || !records.every(isRecord)) {
    return null;
  }
  return records.map(([x, y, width, height]) => ({ x, y, width, height }));
}

/**
 * @typedef {object} ScreenfeedOptions
 * @property {string} [helpers] the folder of the helpers; helpersPath() by default
 * @property {NodeJS.ProcessEnv} [env]
 * @property {AbortSignal} [signal] its abort ends the watch as stop() does
 * @property {number} [stopTimeout] milliseconds from stop() to a kill; 5000 by default
 * @property {Partial<import('./supervisor').RestartPolicy>} [restartPolicy] the guide's by default
 */

/**
 * screenfeed kept running. Emits 'workAreas' (WorkArea[]) whenever the layout differs from the
 * last one emitted, across restarts too, [] when a start finds no screen; 'restart' as a Shortcut
 * does; 'error' when it gives up, unless `ready` carried that failure; 'end' once.
 */
class WorkAreas extends EventEmitter {
  /**
   * @param {ScreenfeedOptions} options
   * @param {{ clock?: import('./supervisor').Clock }} [seams]
   */
  constructor(options = {}, seams = {}) {
    super();
    optionsObject(options);
    const policy = policyWith(options.restartPolicy);
    const stopTimeout = milliseconds('stopTimeout', options.stopTimeout, defaultStopTimeoutMs);
    checkCommonOptions(options);
    const path = programPath('screenfeed', options);
    /** What every error of the watch says of the program it runs. */
    this.errorDetails = { program: 'screenfeed', path, args: [] };
    /** The latest layout, [] when there is no screen, or null before the first. @type {WorkArea[] | null} */
    this.current = null;
    this.lastLine = '';
    /** @type {ProgramRun | null} */
    this.run = null;
    /** The one looks that tell whether a start sees no screen, until each has ended. */
    /** @type {Set<ProgramRun>} */
    this.looks = new Set();
    this.referenced = true;
    // Nothing is told after the end: no layout, no change of `current`.
    this.ended = false;
    // The package's own state rides on no listener of its own events, which the owner may remove.
    /** @type {Settled<WorkArea[]>} */
    this.readiness = new Settled();
    /** @type {Error | null} */
    this.abortReason = null;
    /** Undoes the watch of the owner's signal, at the end. */
    this.unwatchSignal = () => {};
    const start = () => this.startRun(path, options.env, stopTimeout);
    this.supervisor = new Supervisor(start, { ...seams, policy });
    this.supervisor.on('restart', (report) => this.emit('restart', report));
    this.supervisor.on('end', ({ error, asked }) => this.finish(error, asked));
    const signal = options.signal;
    if (signal?.aborted) {
      // Nothing is started; the end comes once the caller has the watch.
      this.abortReason = abortError('screenfeed', signal, this.errorDetails);
      this.readiness.reject(this.abortReason);
      this.supervisor.stop();
      return;
    }
    this.watchSignal(signal, path);
    this.supervisor.begin();
  }

  /**
   * Resolves with the first layout ([] when screenfeed's first start finds no screen); rejects
   * when the watch ends before one. Once read, such a failure is reported here alone.
   * @returns {Promise<WorkArea[]>}
   */
  get ready() {
    return this.readiness.take();
  }

  /**
   * @param {import('./errors').ChordwatchError | null} error
   * @param {boolean} asked
   */
  finish(error, asked) {
    this.ended = true;
    this.unwatchSignal();
    // A look tells nothing once the watch has ended.
    for (const look of this.looks) {
      look.stop();
    }
    // An error is made only for a ready still waiting: most ends come long after it.
    let reportedByReady = false;
    if (this.readiness.pending) {
      const notReady = () =>
        new NotRunningError('the watch ended before the first layout', { ...this.errorDetails, cause: error ?? undefined });
      reportedByReady = this.readiness.reject(this.abortReason ?? error ?? notReady());
    }
    if (error !== null && !asked && !reportedByReady) {
      this.emit('error', error);
    }
    this.emit('end', { error });
  }

  /**
   * @param {AbortSignal | undefined} signal
   * @param {string} path
   */
  watchSignal(signal, path) {
    if (signal === undefined) {
      return;
    }
    const abort = () => {
      this.abortReason = abortError('screenfeed', signal, this.errorDetails);
      this.readiness.reject(this.abortReason);
      this.stop();
    };
    signal.addEventListener('abort', abort, { once: true });
    this.unwatchSignal = () => signal.removeEventListener('abort', abort);
  }

  /**
   * @param {WorkArea[]} areas
   * @param {string} line the text screenfeed wrote, '' for no screen
   */
  publish(areas, line) {
    if (this.ended) {
      return;
    }
    this.lastLine = line;
    this.current = areas;
    this.readiness.resolve(areas);
    this.emit('workAreas', areas);
  }

  /**
   * A run of screenfeed, and beside it one look with --once: screenfeed writes nothing when it
   * sees no screen, and the look's end without a line is what tells that. The run's first line
   * makes the look moot, and it is ended.
   * @param {string} path
   * @param {NodeJS.ProcessEnv | undefined} env
   * @param {number} stopTimeout
   */
  startRun(path, env, stopTimeout) {
    const run = new ProgramRun('screenfeed', path, [], { env, stopTimeout });
    this.run = run;
    const look = this.startLook(path, env, stopTimeout, run);
    run.on('line', (line) => {
      look.kill();
      const areas = workAreasIn(line);
      // A line that is not a layout would be a later screenfeed's; it is passed over.
      if (areas !== null && line !== this.lastLine) {
        this.publish(areas, line);
      }
    });
    return run;
  }

  /**
   * screenfeed --once beside the run: [] for the owner when it ends by itself with no line, before
   * the run has written one.
   * @param {string} path
   * @param {NodeJS.ProcessEnv | undefined} env
   * @param {number} stopTimeout
   * @param {ProgramRun} run
   */
  startLook(path, env, stopTimeout, run) {
    const look = new ProgramRun('screenfeed', path, ['--once'], { env, stopTimeout });
    // An end by itself is the end asked for; a look that cannot start tells nothing, and the
    // run's own end says why.
    look.asked = true;
    look.on('end', (/** @type {import('./run').Ending} */ ending) => {
      this.looks.delete(look);
      liveLooks.delete(look);
      const noScreen = ending.error === null && !look.wroteLine;
      // The run's own line, when it came, is as new as the look or newer.
      if (noScreen && !run.wroteLine && this.current?.length !== 0 && !this.supervisor.stopped) {
        this.publish([], '');
      }
    });
    if (!look.ended) {
      this.looks.add(look);
      liveLooks.add(look);
    }
    if (!this.referenced) {
      look.unref();
    }
    return look;
  }

  /** The running screenfeed's process id; undefined between runs. */
  get pid() {
    return this.run?.ended === false ? this.run.pid : undefined;
  }

  /** Lets the owner's process end without stop(); screenfeed then ends with its input. */
  unref() {
    this.referenced = false;
    this.supervisor.unref();
    for (const look of this.looks) {
      look.unref();
    }
    return this;
  }

  /**
   * Ends screenfeed and the supervision; resolves with the end once it has ended.
   * @returns {Promise<{ error: import('./errors').ChordwatchError | null }>}
   */
  async stop() {
    const looks = [...this.looks].map((look) => look.stop());
    const end = await this.supervisor.stop();
    await Promise.all(looks);
    return end;
  }
}

/**
 * Starts screenfeed and keeps it running.
 * @param {ScreenfeedOptions} [options]
 */
function watchWorkAreas(options) {
  return new WorkAreas(options);
}

/**
 * @typedef {object} OnceOptions
 * @property {string} [helpers] the folder of the helpers; helpersPath() by default
 * @property {NodeJS.ProcessEnv} [env]
 * @property {AbortSignal} [signal] its abort ends the look (AbortError); one aborted starts nothing
 * @property {number} [timeout] milliseconds after which the look is ended (TimeoutError)
 */

/**
 * The work areas now, from one run of screenfeed --once; null when there is no screen.
 * @param {OnceOptions} [options]
 * @returns {Promise<WorkArea[] | null>}
 */
async function readWorkAreasOnce(options) {
  const settings = optionsObject(options);
  checkCommonOptions(settings);
  const timeout = milliseconds('timeout', settings.timeout, undefined);
  const path = programPath('screenfeed', settings);
  const { lines, ending } = await runOnce('screenfeed', path, ['--once'], { ...settings, timeout });
  if (ending.error) {
    throw ending.error;
  }
  const areas = lines.map(workAreasIn).find((found) => found !== null);
  return areas ?? null;
}

module.exports = { WorkAreas, watchWorkAreas, readWorkAreasOnce, workAreasIn };
