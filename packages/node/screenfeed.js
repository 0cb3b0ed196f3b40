// @ts-check
'use strict';

// screenfeed [--once]: the usable work area of every screen, one JSON line per change of the
// layout, the primary screen first.

const { EventEmitter } = require('node:events');
const { ProgramRun } = require('./program');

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
 * One run of screenfeed. Emits 'workAreas' (WorkArea[]) at start and after each change, then
 * 'end' (Ending). A line it cannot read is emitted as 'unknown' (string).
 */
class Screenfeed extends EventEmitter {
  /**
   * @param {string} path where the owner keeps screenfeed
   * @param {import('./program').StartOptions} [options]
   */
  constructor(path, options = {}) {
    super();
    this.run = new ProgramRun(path, [], options);
    this.pid = this.run.pid;
    this.run.on('line', (line) => {
      const areas = workAreasIn(line);
      this.emit(areas ? 'workAreas' : 'unknown', areas ?? line);
    });
    this.run.on('end', (ending) => this.emit('end', ending));
  }

  /** Ends screenfeed: its input closes. */
  stop() {
    this.run.stop();
  }
}

/**
 * @param {string} path
 * @param {import('./program').StartOptions} [options]
 */
function startScreenfeed(path, options) {
  return new Screenfeed(path, options);
}

/**
 * The work areas now, from one run of screenfeed --once; null when there are no screens.
 * @param {string} path
 * @param {import('./program').StartOptions} [options]
 * @returns {Promise<WorkArea[] | null>}
 */
function readWorkAreasOnce(path, options = {}) {
  return new Promise((resolve, reject) => {
    const run = new ProgramRun(path, ['--once'], options);
    /** @type {WorkArea[] | null} */
    let areas = null;
    run.on('line', (line) => {
      areas = workAreasIn(line);
    });
    // The one-shot run ends by itself: its end is the one the owner asked for.
    run.asked = true;
    run.on('end', (ending) => (ending.error ? reject(ending.error) : resolve(areas)));
  });
}

module.exports = { Screenfeed, startScreenfeed, readWorkAreasOnce, workAreasIn };
