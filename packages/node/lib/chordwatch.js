'use strict';

// One run of chordwatch OWNER_PID KEY_CODE MODIFIERS: its lines become named events, its commands
// methods, RETURN a promise of its one outcome line, which is reported there alone.

const { EventEmitter } = require('node:events');
const { keyCombination, outOfRange } = require('./accelerator');
const errors = require('./errors');
const { programPath } = require('./helpers');
const { Settled } = require('./report');
const { ProgramRun, abortError, defaultStopTimeoutMs, milliseconds } = require('./run');

// Long enough for a first start that Gatekeeper checks; a start that passes writes READY at once.
const defaultStartTimeoutMs = 15000;

/** chordwatch's lines without a value, and the event each one is. */
const plainLines = new Map([
  ['READY', 'ready'],
  ['ACTIVE', 'active'],
  ['REGISTER', 'register'],
]);
// The status as chordwatch prints an OSStatus, a 32-bit integer: "0", or digits without a leading
// zero after an optional "-".
const unavailablePattern = /^ERROR: shortcut is unavailable \((0|-?[1-9][0-9]*)\)$/;
const lowestStatus = -(2 ** 31);
const highestStatus = 2 ** 31 - 1;

/** chordwatch's answers to a RETURN, which settle the promise of returnToProTools(). */
const returnRequested = 'RETURN_REQUESTED';
const proToolsGoneLine = 'ERROR: Pro Tools is no longer running; focus was not returned.';
const returnFailedPrefix = 'ERROR: Could not return to Pro Tools: ';

/**
 * The event a line of chordwatch's is, with its value; null for a line that is no event.
 * @param {string} line
 * @returns {{ name: string, value?: number } | null}
 */
function chordwatchEvent(line) {
  const name = plainLines.get(line);
  if (name !== undefined) {
    return { name };
  }
  const unavailable = unavailablePattern.exec(line);
  const status = unavailable ? Number(unavailable[1]) : NaN;
  if (status >= lowestStatus && status <= highestStatus) {
    return { name: 'shortcutUnavailable', value: status };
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
 * @property {number} [stopTimeout] milliseconds from stop() to a kill; 5000 by default
 * @property {Partial<import('./supervisor').RestartPolicy>} [restartPolicy] startShortcut's alone
 */

/**
 * The start-up values of an agent, checked at the call as chordwatch would check them.
 * @param {AgentOptions} options
 */
function agentSettings(options) {
  const { keyCode, modifiers } = keyCombination(options.accelerator);
  const ownerPid = options.ownerPid ?? process.pid;
  if (!Number.isInteger(ownerPid) || ownerPid < 1 || ownerPid > 2147483647) {
    throw outOfRange(`ownerPid ${ownerPid}: chordwatch takes a process id from 1 to 2147483647`);
  }
  const startTimeout = milliseconds('startTimeout', options.startTimeout, defaultStartTimeoutMs);
  const stopTimeout = milliseconds('stopTimeout', options.stopTimeout, defaultStopTimeoutMs);
  return { keyCode, modifiers, ownerPid, startTimeout, stopTimeout };
}

/**
 * One run of chordwatch. Emits each line as its event ('ready', 'active', 'register',
 * 'shortcutUnavailable' (status)), then 'error' (ChordwatchError) for a failure that no promise
 * the owner took has carried, then 'end' (Ending).
 */
class Agent extends EventEmitter {
  /** @param {AgentOptions} options */
  constructor(options) {
    super();
    const settings = agentSettings(options);
    const path = programPath('chordwatch', options);
    const args = [settings.ownerPid, settings.keyCode, settings.modifiers].map(String);
    this.isPaused = false;
    this.isRegistered = false;
    /** The promises of the RETURNs sent, oldest first: each line answers the oldest. */
    /** @type {{ resolve: () => void, reject: (error: Error) => void }[]} */
    this.returns = [];
    /** @type {Settled<void>} */
    this.readiness = new Settled();
    /** @type {Error | null} */
    this.abortReason = null;
    this.path = path;
    this.args = args;
    /** @type {Promise<import('./run').Ending>} */
    this.ending = new Promise((resolve) => this.once('end', resolve));
    const signal = options.signal;
    if (signal?.aborted) {
      // Nothing is started: the end comes once the caller has the agent.
      this.abortReason = abortError('chordwatch', signal, this.details());
      this.readiness.reject(this.abortReason);
      /** @type {ProgramRun | null} */
      this.run = null;
      this.pid = undefined;
      process.nextTick(() => this.finish({ exitCode: null, signal: null, asked: true, error: null }));
      return;
    }
    const run = new ProgramRun('chordwatch', path, args, {
      env: options.env,
      ownerPid: settings.ownerPid,
      stopTimeout: settings.stopTimeout,
    });
    this.run = run;
    this.pid = run.pid;
    this.startTimer = setTimeout(() => run.killForTimeout(), settings.startTimeout);
    this.once('ready', () => clearTimeout(this.startTimer));
    run.on('line', (line) => this.hear(line));
    run.on('end', (/** @type {import('./run').Ending} */ ending) => {
      clearTimeout(this.startTimer);
      this.finish(ending);
    });
    this.watchSignal(signal);
  }

  /**
   * Resolves at READY; rejects with the failure of an end that came first. Once read, a failure
   * before READY is reported here alone, not as an 'error' event.
   * @returns {Promise<void>}
   */
  get ready() {
    return this.readiness.take();
  }

  /** @param {AbortSignal | undefined} signal */
  watchSignal(signal) {
    if (signal === undefined) {
      return;
    }
    const abort = () => {
      this.abortReason = abortError('chordwatch', signal, this.details());
      this.readiness.reject(this.abortReason);
      this.stop();
    };
    signal.addEventListener('abort', abort, { once: true });
    this.once('end', () => signal.removeEventListener('abort', abort));
  }

  /** @param {string} line */
  hear(line) {
    if (this.answeredReturn(line)) {
      return;
    }
    const event = chordwatchEvent(line);
    // A line of a later chordwatch that this package does not know is passed over.
    if (event === null) {
      return;
    }
    switch (event.name) {
      case 'ready':
        this.readiness.resolve();
        break;
      case 'active':
      case 'register':
        // Either came before a PAUSE in flight was carried out, which then unregisters it.
        this.isRegistered = !this.isPaused;
        break;
      case 'shortcutUnavailable':
        this.isRegistered = false;
        break;
    }
    this.emit(event.name, ...(event.value === undefined ? [] : [event.value]));
  }

  /**
   * Settles the oldest RETURN still unanswered when the line is an answer to one: chordwatch
   * answers each RETURN with one line, in the order they were sent. False for any other line.
   * @param {string} line
   */
  answeredReturn(line) {
    let error = null;
    if (line === proToolsGoneLine) {
      error = new errors.ProToolsGoneError(line.slice('ERROR: '.length), this.details());
    } else if (line.startsWith(returnFailedPrefix) && !line.includes('\r')) {
      // chordwatch writes each carriage return of a description as a blank.
      const description = line.slice(returnFailedPrefix.length);
      const details = { ...this.details(), description };
      error = new errors.ReturnFailedError(line.slice('ERROR: '.length), details);
    } else if (line !== returnRequested) {
      return false;
    }
    const pending = this.returns.shift();
    if (error === null) {
      pending?.resolve();
    } else {
      pending?.reject(error);
    }
    return true;
  }

  /** What every error of this agent says of it. */
  details() {
    return { program: 'chordwatch', path: this.path, args: this.args };
  }

  /** @param {import('./run').Ending} ending */
  finish(ending) {
    this.isRegistered = false;
    const details = { ...this.details(), cause: ending.error ?? undefined };
    const notRunning = (/** @type {string} */ what) =>
      new errors.NotRunningError(`chordwatch ended before ${what}`, details);
    const failure = ending.error;
    const readyFailure = this.abortReason ?? failure ?? notRunning('it was ready');
    const reportedByReady = this.readiness.reject(readyFailure) && failure !== null;
    for (const pending of this.returns.splice(0)) {
      pending.reject(notRunning('it answered RETURN'));
    }
    // An end the owner asked for is told by stop()'s promise and 'end'; one that ready carried
    // has been reported already.
    if (failure !== null && !ending.asked && !reportedByReady) {
      this.emit('error', failure);
    }
    this.emit('end', ending);
  }

  /**
   * Asks the system to bring the owner to the front, which takes the shortcut away; nothing is
   * written back. False when the agent has ended or is ending.
   */
  activate() {
    const sent = this.run?.send('ACTIVATE') ?? false;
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
      if (!this.run?.send('RETURN')) {
        reject(new errors.NotRunningError('chordwatch has ended', this.details()));
        return;
      }
      this.returns.push({ resolve, reject });
    });
  }

  /** Takes the shortcut away until resume(); nothing is written back. */
  pause() {
    this.isPaused = true;
    this.isRegistered = false;
    this.run?.send('PAUSE');
  }

  /** Gives the shortcut back: 'active' when Pro Tools is in front and it was not registered. */
  resume() {
    this.isPaused = false;
    this.run?.send('RESUME');
  }

  /** Lets the owner's process end while the agent runs; the agent then ends with its input. */
  unref() {
    this.run?.unref();
    this.startTimer?.unref();
    return this;
  }

  /**
   * Ends the agent by closing its input, killing it when it has not ended stopTimeout ms later;
   * resolves with its end.
   * @returns {Promise<import('./run').Ending>}
   */
  stop() {
    return this.run?.stop() ?? this.ending;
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
