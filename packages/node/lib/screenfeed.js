'use strict';

// screenfeed [--once]: the usable work area of every screen, one JSON line per change of the
// layout, the primary screen first; kept running under the restart policy, with the latest layout
// at hand.

const { EventEmitter } = require('node:events');
const { programPath } = require('./helpers');
const { ProgramRun } = require('./run');
const { Supervisor } = require('./supervisor');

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
 */

/**
 * screenfeed kept running. Emits 'workAreas' (WorkArea[]) whenever the layout differs from the
 * last one emitted, across restarts too; 'restart' and 'error' as a Shortcut does; 'end' once.
 */
class WorkAreas extends EventEmitter {
  /**
   * @param {ScreenfeedOptions} options
   * @param {ConstructorParameters<typeof Supervisor>[1]} [seams]
   */
  constructor(options = {}, seams = undefined) {
    super();
    const path = programPath('screenfeed', options);
    /** The latest layout, or null before the first. @type {WorkArea[] | null} */
    this.current = null;
    this.lastLine = '';
    /** @type {ProgramRun | null} */
    this.run = null;
    this.supervisor = new Supervisor(() => this.startRun(path, options.env), seams);
    this.supervisor.on('restart', (report) => this.emit('restart', report));
    this.supervisor.on('end', (/** @type {{ error: Error | null }} */ { error }) => {
      if (error) {
        this.emit('error', error);
      }
      this.emit('end', { error });
    });
    this.watchSignal(options.signal);
    this.supervisor.begin();
  }

  /** @param {AbortSignal | undefined} signal */
  watchSignal(signal) {
    if (signal === undefined) {
      return;
    }
    const abort = () => this.stop();
    if (signal.aborted) {
      process.nextTick(abort);
      return;
    }
    signal.addEventListener('abort', abort, { once: true });
    this.once('end', () => signal.removeEventListener('abort', abort));
  }

  /**
   * @param {string} path
   * @param {NodeJS.ProcessEnv | undefined} env
   */
  startRun(path, env) {
    const run = new ProgramRun('screenfeed', path, [], { env });
    this.run = run;
    run.on('line', (line) => {
      const areas = workAreasIn(line);
      // A line that is not a layout would be a later screenfeed's; it is passed over.
      if (areas === null || line === this.lastLine) {
        return;
      }
      this.lastLine = line;
      this.current = areas;
      this.emit('workAreas', areas);
    });
    return run;
  }

  /** The running screenfeed's process id; undefined between runs. */
  get pid() {
    return this.run?.ended === false ? this.run.pid : undefined;
  }

  /**
   * Ends screenfeed and the supervision; resolves once it has ended.
   * @returns {Promise<void>}
   */
  async stop() {
    await this.supervisor.stop();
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
 * The work areas now, from one run of screenfeed --once; null when there is no screen.
 * @param {Omit<ScreenfeedOptions, 'signal'>} [options]
 * @returns {Promise<WorkArea[] | null>}
 */
function readWorkAreasOnce(options = {}) {
  const run = new ProgramRun('screenfeed', programPath('screenfeed', options), ['--once'], {
    env: options.env,
  });
  // The one look ends by itself: that end is the one the owner asked for.
  run.asked = true;
  /** @type {WorkArea[] | null} */
  let areas = null;
  run.on('line', (line) => (areas = workAreasIn(line)));
  return new Promise((resolve, reject) => {
    run.on('end', (/** @type {import('./run').Ending} */ ending) =>
      ending.error ? reject(ending.error) : resolve(areas),
    );
  });
}

module.exports = { WorkAreas, watchWorkAreas, readWorkAreasOnce, workAreasIn };
