'use strict';

// screenfeed [--once]: the usable work area of every screen, one JSON line per change of the
// layout, the primary screen first; kept running under the restart policy, with the latest layout
// at hand.

const { EventEmitter } = require('node:events');
const { checkCommonOptions, milliseconds, optionsObject } = require('./arguments');
const { BadOutputError, NotRunningError } = require('./errors');
const { programPath } = require('./helpers');
const { Settled, tell } = require('./report');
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

// screenfeed's line, taken strictly: one compact JSON array of one or more records of four
// integers in plain decimal ("0", or an optional "-" and digits without a leading zero), width and
// height never negative. Anything else is a line screenfeed never writes, not a guess.
const integer = '(0|-?[1-9][0-9]*)';
const size = '(0|[1-9][0-9]*)';
const record = `\\[${integer},${integer},${size},${size}\\]`;
const recordPattern = new RegExp(record, 'g');
const linePattern = new RegExp(`^\\[${record}(?:,${record})*\\]$`);

// screenfeed prints each value as a signed 64-bit integer rounded from a double.
const lowest = -(2n ** 63n);
const highest = 2n ** 63n - 1n;

/**
 * The value of a decimal integer that screenfeed can write, or null: within 64 bits, and one that a
 * double holds exactly, so that a number here never stands for a neighbour it was rounded to.
 * @param {string} text
 */
function exactValue(text) {
  const value = BigInt(text);
  const number = Number(text);
  if (value < lowest || value > highest || BigInt(number) !== value) {
    return null;
  }
  return number;
}

/**
 * The work areas a line holds; null when the line is not one screenfeed writes.
 * @param {string} line
 * @returns {WorkArea[] | null}
 */
function workAreasIn(line) {
  if (!linePattern.test(line)) {
    return null;
  }
  const areas = [];
  for (const fields of line.matchAll(recordPattern)) {
    const [x, y, width, height] = fields.slice(1).map(exactValue);
    if (x === null || y === null || width === null || height === null) {
      return null;
    }
    areas.push({ x, y, width, height });
  }
  return areas;
}

/**
 * The error of a line that screenfeed never writes, where one of its lines was due.
 * @param {string} line
 * @param {import('./errors').ErrorDetails} details
 */
function badOutput(line, details) {
  // Enough of the line to tell what wrote it, never a whole flood.
  const shown = line.slice(0, 200);
  const message = `screenfeed wrote a line it never writes: ${JSON.stringify(shown)}; are the helpers of another version?`;
  return new BadOutputError(message, { ...details, line: shown });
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
 * last one emitted, across restarts too, [] when a start finds no screen; 'badLine'
 * (BadOutputError) for a line screenfeed never writes, which changes nothing; 'restart' as a
 * Shortcut does; 'error' when it gives up, unless `ready` carried that failure; 'end' once.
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
    this.supervisor.on('restart', (report) => tell(this, 'restart', report));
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
      tell(this, 'error', error);
    }
    tell(this, 'end', { error });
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
    tell(this, 'workAreas', areas);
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
      // Once the owner has asked for the end, the ending run's lines are no news.
      if (this.supervisor.stopped || this.ended) {
        return;
      }
      const areas = workAreasIn(line);
      if (areas === null) {
        // Passed over, the layout kept; told, as a sign of helpers of another version.
        tell(this, 'badLine', badOutput(line, this.errorDetails));
      } else if (line !== this.lastLine) {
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
      // No screen: an end by itself with status 0 and no line, not a kill.
      const noScreen = ending.exitCode === 0 && !look.wroteLine;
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
  const args = ['--once'];
  const lines = await runOnce('screenfeed', path, args, { ...settings, timeout });
  // No line, with status 0: no screen. A look writes one line at most.
  if (lines.length === 0) {
    return null;
  }
  const areas = lines.length === 1 ? workAreasIn(lines[0]) : null;
  if (areas === null) {
    throw badOutput(lines.join('\n'), { program: 'screenfeed', path, args, exitCode: 0 });
  }
  return areas;
}

module.exports = { WorkAreas, watchWorkAreas, readWorkAreasOnce, workAreasIn };
