'use strict';

// One run of chordwatch OWNER_PID KEY_CODE MODIFIERS: its lines become named events, its commands
// methods, RETURN a promise of its one outcome line.

const { EventEmitter } = require('node:events');
const { keyCombination } = require('./accelerator');
const errors = require('./errors');
const { programPath } = require('./helpers');
const { ProgramRun } = require('./run');

// Long enough for a first start that Gatekeeper checks; a start that passes writes READY at once.
const defaultStartTimeoutMs = 15000;

/** chordwatch's lines without a value, and the event each one is. */
const plainLines = {
  READY: 'ready',
  ACTIVE: 'active',
  REGISTER: 'register',
  RETURN_REQUESTED: 'returnRequested',
  'ERROR: Pro Tools is no longer running; focus was not returned.': 'proToolsGone',
};
const unavailablePattern = /^ERROR: shortcut is unavailable \((-?\d+)\)$/;
const returnFailedPrefix = 'ERROR: Could not return to Pro Tools: ';

/**
 * The event a line of chordwatch's is, with its value; null for a line this package does not know.
 * @param {string} line
 * @returns {{ name: string, value?: number | string } | null}
 */
function chordwatchEvent(line) {
  if (Object.hasOwn(plainLines, line)) {
    return { name: plainLines[/** @type {keyof typeof plainLines} */ (line)] };
  }
  const unavailable = unavailablePattern.exec(line);
  if (unavailable) {
    return { name: 'shortcutUnavailable', value: Number(unavailable[1]) };
  }
  if (line.startsWith(returnFailedPrefix)) {
    return { name: 'returnFailed', value: line.slice(returnFailedPrefix.length) };
  }
  return null;
}

/**
 * @typedef {object} AgentOptions
 * @property {string | import('./accelerator').KeyCombination} accelerator
 * @property {number} [ownerPid] the process whose end ends the agent; process.pid by default
 * @property {string} [helpers] the folder of the helpers; helpersPath() by default
 * @property {NodeJS.ProcessEnv} [env]
 * @property {AbortSignal} [signal] its abort ends the agent as stop() does
 * @property {number} [startTimeout] milliseconds to wait for READY; 15000 by default
 */

/**
 * The start-up values of an agent, checked at the call as chordwatch would check them.
 * @param {AgentOptions} options
 */
function agentSettings(options) {
  const { keyCode, modifiers } = keyCombination(options.accelerator);
  const ownerPid = options.ownerPid ?? process.pid;
  if (!Number.isInteger(ownerPid) || ownerPid < 1 || ownerPid > 2147483647) {
    const range = 'chordwatch takes a process id from 1 to 2147483647';
    throw new RangeError(`ownerPid ${ownerPid}: ${range}`);
  }
  const startTimeout = options.startTimeout ?? defaultStartTimeoutMs;
  if (!(startTimeout > 0)) {
    throw new RangeError(`startTimeout ${startTimeout}: a number of milliseconds above 0`);
  }
  return { keyCode, modifiers, ownerPid, startTimeout };
}

/**
 * One run of chordwatch. Emits each line as its event ('ready', 'active', 'register',
 * 'returnRequested', 'shortcutUnavailable' (status), 'proToolsGone', 'returnFailed' (description)),
 * then 'error' (ChordwatchError) when the end was one the owner did not ask for, then 'end'
 * (Ending).
 */
class Agent extends EventEmitter {
  /** @param {AgentOptions} options */
  constructor(options) {
    super();
    const settings = agentSettings(options);
    this.isPaused = false;
    this.isRegistered = false;
    /** The promises of the RETURNs sent, oldest first: each line answers the oldest. */
    /** @type {{ resolve: () => void, reject: (error: Error) => void }[]} */
    this.returns = [];
    /** @type {(() => void) | null} */
    this.resolveReady = null;
    /** @type {((error: Error) => void) | null} */
    this.rejectReady = null;
    this.ready = new Promise((resolve, reject) => {
      this.resolveReady = () => resolve(undefined);
      this.rejectReady = reject;
    });
    // An owner who never awaits ready hears of a failed start from 'error' and 'end'.
    this.ready.catch(() => {});
    /** @type {Error | null} */
    this.abortReason = null;

    const path = programPath('chordwatch', options);
    const args = [settings.ownerPid, settings.keyCode, settings.modifiers].map(String);
    this.run = new ProgramRun('chordwatch', path, args, {
      env: options.env,
      ownerPid: settings.ownerPid,
    });
    this.pid = this.run.pid;
    const timer = setTimeout(() => this.run.killForTimeout(), settings.startTimeout);
    this.once('ready', () => clearTimeout(timer));
    this.run.on('line', (line) => this.hear(line));
    this.run.on('end', (/** @type {import('./run').Ending} */ ending) => {
      clearTimeout(timer);
      this.finish(ending);
    });
    this.watchSignal(options.signal);
  }

  /** @param {AbortSignal | undefined} signal */
  watchSignal(signal) {
    if (signal === undefined) {
      return;
    }
    const abort = () => {
      this.abortReason = new errors.AbortError('chordwatch was stopped by its AbortSignal', {
        program: 'chordwatch',
        path: this.run.path,
        cause: signal.reason,
      });
      this.rejectReady?.(this.abortReason);
      this.stop();
    };
    if (signal.aborted) {
      abort();
      return;
    }
    signal.addEventListener('abort', abort, { once: true });
    this.once('end', () => signal.removeEventListener('abort', abort));
  }

  /** @param {string} line */
  hear(line) {
    const event = chordwatchEvent(line);
    // A line of a later chordwatch that this package does not know is passed over.
    if (event === null) {
      return;
    }
    switch (event.name) {
      case 'ready':
        this.resolveReady?.();
        break;
      case 'active':
      case 'register':
        // Either came before a PAUSE in flight was carried out, which then unregisters it.
        this.isRegistered = !this.isPaused;
        break;
      case 'shortcutUnavailable':
        this.isRegistered = false;
        break;
      case 'returnRequested':
        this.answerReturn(null);
        break;
      case 'proToolsGone': {
        const message = line.slice('ERROR: '.length);
        this.answerReturn(new errors.ProToolsGoneError(message, this.details()));
        break;
      }
      case 'returnFailed': {
        const description = /** @type {string} */ (event.value);
        const details = { ...this.details(), description };
        this.answerReturn(new errors.ReturnFailedError(line.slice('ERROR: '.length), details));
        break;
      }
    }
    this.emit(event.name, ...(event.value === undefined ? [] : [event.value]));
  }

  /**
   * Settles the oldest RETURN still unanswered: chordwatch answers each RETURN with one line, in
   * the order they were sent.
   * @param {Error | null} error
   */
  answerReturn(error) {
    const pending = this.returns.shift();
    if (pending === undefined) {
      return;
    }
    if (error === null) {
      pending.resolve();
    } else {
      pending.reject(error);
    }
  }

  /** What every error of this agent says of it. */
  details() {
    return { program: 'chordwatch', path: this.run.path };
  }

  /** @param {import('./run').Ending} ending */
  finish(ending) {
    this.isRegistered = false;
    const details = { ...this.details(), cause: ending.error ?? undefined };
    const notRunning = (/** @type {string} */ what) =>
      new errors.NotRunningError(`chordwatch ended before ${what}`, details);
    this.rejectReady?.(this.abortReason ?? ending.error ?? notRunning('it was ready'));
    for (const pending of this.returns.splice(0)) {
      pending.reject(notRunning('it answered RETURN'));
    }
    if (ending.error) {
      this.emit('error', ending.error);
    }
    this.emit('end', ending);
  }

  /**
   * Asks the system to bring the owner to the front, which takes the shortcut away; nothing is
   * written back. False when the agent has ended.
   */
  activate() {
    const sent = this.run.send('ACTIVATE');
    if (sent) {
      this.isRegistered = false;
    }
    return sent;
  }

  /**
   * Hands the focus back to Pro Tools. Resolves at RETURN_REQUESTED; rejects with
   * ProToolsGoneError or ReturnFailedError, or NotRunningError when the agent ends first.
   * @returns {Promise<void>}
   */
  returnToProTools() {
    return new Promise((resolve, reject) => {
      if (!this.run.send('RETURN')) {
        reject(new errors.NotRunningError('chordwatch has ended', { program: 'chordwatch' }));
        return;
      }
      this.returns.push({ resolve, reject });
    });
  }

  /** Takes the shortcut away until resume(); nothing is written back. */
  pause() {
    this.isPaused = true;
    this.isRegistered = false;
    this.run.send('PAUSE');
  }

  /** Gives the shortcut back: 'active' when Pro Tools is in front and it was not registered. */
  resume() {
    this.isPaused = false;
    this.run.send('RESUME');
  }

  /**
   * Ends the agent by closing its input; resolves with its end.
   * @returns {Promise<import('./run').Ending>}
   */
  stop() {
    return this.run.stop();
  }
}

/**
 * Starts one run of chordwatch, unsupervised; startShortcut keeps one running.
 * @param {AgentOptions} options
 */
function startChordwatch(options) {
  return new Agent(options);
}

module.exports = { Agent, startChordwatch, agentSettings, chordwatchEvent };
