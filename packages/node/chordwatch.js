// @ts-check
'use strict';

// chordwatch OWNER_PID KEY_CODE MODIFIERS: the shortcut that is live while Pro Tools is frontmost.
// Its lines become events; its commands are methods.

const { EventEmitter } = require('node:events');
const { ProgramRun } = require('./program');

/**
 * A line of chordwatch's, as an event. 'shortcutUnavailable' recovers by itself: the next time
 * Pro Tools comes to the front, or on resume(), the agent tries again. 'proToolsGone' and
 * 'returnFailed' end that one returnToProTools(). 'unknown' is a line this module does not know.
 * @typedef {{ type: 'ready' } | { type: 'active' } | { type: 'register' }
 *   | { type: 'returnRequested' } | { type: 'shortcutUnavailable', status: number }
 *   | { type: 'proToolsGone' } | { type: 'returnFailed', description: string }
 *   | { type: 'unknown', line: string }} ChordwatchEvent
 */

/** @type {Record<string, ChordwatchEvent>} */
const plainLines = {
  READY: { type: 'ready' },
  ACTIVE: { type: 'active' },
  REGISTER: { type: 'register' },
  RETURN_REQUESTED: { type: 'returnRequested' },
  'ERROR: Pro Tools is no longer running; focus was not returned.': { type: 'proToolsGone' },
};
const unavailablePattern = /^ERROR: shortcut is unavailable \((-?\d+)\)$/;
const returnFailedPrefix = 'ERROR: Could not return to Pro Tools: ';

/**
 * @param {string} line one line of chordwatch's standard output, without its line feed
 * @returns {ChordwatchEvent}
 */
function chordwatchEvent(line) {
  if (Object.hasOwn(plainLines, line)) {
    return { ...plainLines[line] };
  }
  const unavailable = unavailablePattern.exec(line);
  if (unavailable) {
    return { type: 'shortcutUnavailable', status: Number(unavailable[1]) };
  }
  if (line.startsWith(returnFailedPrefix)) {
    return { type: 'returnFailed', description: line.slice(returnFailedPrefix.length) };
  }
  return { type: 'unknown', line };
}

/**
 * @typedef {object} ChordwatchOptions
 * @property {number} ownerPid the process whose end ends the agent: the owner's own, process.pid
 * @property {number} keyCode the shortcut's virtual key code, 0 to 127
 * @property {number} modifiers the shortcut's Carbon modifier mask: a sum of 256 (command),
 *   512 (shift), 2048 (option), 4096 (control)
 * @property {NodeJS.ProcessEnv} [env]
 */

/**
 * One run of chordwatch. Emits 'event' (ChordwatchEvent) for each line, then 'end' (Ending).
 */
class Chordwatch extends EventEmitter {
  /**
   * @param {string} path where the owner keeps chordwatch
   * @param {ChordwatchOptions} options
   */
  constructor(path, options) {
    super();
    const args = [options.ownerPid, options.keyCode, options.modifiers].map(String);
    this.run = new ProgramRun(path, args, { env: options.env });
    this.pid = this.run.pid;
    this.run.on('line', (line) => this.emit('event', chordwatchEvent(line)));
    this.run.on('end', (ending) => this.emit('end', ending));
  }

  /** Brings the owner application to the front; nothing is written back. */
  activate() {
    this.run.send('ACTIVATE');
  }

  /** Hands the focus back to Pro Tools: 'returnRequested', or 'proToolsGone' or 'returnFailed'. */
  returnToProTools() {
    this.run.send('RETURN');
  }

  /** Takes the shortcut away until resume(); nothing is written back. */
  pause() {
    this.run.send('PAUSE');
  }

  /** Gives the shortcut back: 'active' when Pro Tools is frontmost and it was not registered. */
  resume() {
    this.run.send('RESUME');
  }

  /** Ends the agent by its command; stop() does the same by closing its input. */
  quit() {
    this.run.asked = true;
    this.run.send('QUIT');
  }

  /** Ends the agent: its input closes. */
  stop() {
    this.run.stop();
  }
}

/**
 * @param {string} path
 * @param {ChordwatchOptions} options
 */
function startChordwatch(path, options) {
  return new Chordwatch(path, options);
}

module.exports = { Chordwatch, startChordwatch, chordwatchEvent };
