'use strict';

// One run of chordwatch OWNER_PID KEY_CODE MODIFIERS: its lines become named events, its commands
// methods, RETURN a promise of its one outcome line, which is reported there alone.

const { EventEmitter } = require('node:events');
const { keyCombination } = require('./accelerator');
const { checkCommonOptions, checkSignal, invalidType, milliseconds, optionsObject, wholeNumber } = require('./arguments');
const errors = require('./errors');
const { programPath } = require('./helpers');
const { Settled, tell } = require('./report');
const { ProgramRun, abortError, defaultStopTimeoutMs } = require('./run');
const { Limit, clearTimer } = require('./timer');

// Long enough for a first start that Gatekeeper checks; a start that passes writes READY at once.
const defaultStartTimeoutMs = 15000;

/** An event without a value, made once rather than for each line. */
const plainEvent = (/** @type {string} */ name) => Object.freeze({ name });

/** chordwatch's lines without a value, and the event each one is. */
const plainLines = new Map([
  ['READY', plainEvent('ready')],
  ['ACTIVE', plainEvent('active')],
  ['REGISTER', plainEvent('register')],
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
 * @returns {Readonly<{ name: string, value?: number }> | null}
 */
function chordwatchEvent(line) {
  const plain = plainLines.get(line);
  if (plain !== undefined) {
    return plain;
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
 * @typedef {object} ReturnOptions
 * @property {number} [timeout] milliseconds to wait for chordwatch's answer (TimeoutError)
 * @property {AbortSignal} [signal] its abort ends the wait (AbortError); aborted, nothing is sent
 */

/**
 * The start-up values of an agent, checked at the call as chordwatch would check them.
 * @param {AgentOptions} options
 */
function agentSettings(options) {
  if (typeof options !== 'object' || options === null) {
    throw invalidType('options', 'an object such as { accelerator: "Command+Shift+K" }', options);
  }
  const { keyCode, modifiers } = keyCombination(options.accelerator);
  const ownerPid = wholeNumber('ownerPid', options.ownerPid ?? process.pid, 1, 2147483647, 'a process id');
  const startTimeout = milliseconds('startTimeout', options.startTimeout, defaultStartTimeoutMs);
  const stopTimeout = milliseconds('stopTimeout', options.stopTimeout, defaultStopTimeoutMs);
  checkCommonOptions(options);
  return { keyCode, modifiers, ownerPid, startTimeout, stopTimeout };
}

/**
 * The executable and arguments of an agent with these settings, as every error of its runs says.
 * @param {ReturnType<typeof agentSettings>} settings
 * @param {{ helpers?: string }} options
 */
function agentCommand(settings, options) {
  const args = [settings.ownerPid, settings.keyCode, settings.modifiers].map(String);
  return { program: 'chordwatch', path: programPath('chordwatch', options), args };
}

/**
 * A RETURN sent and not yet answered. One whose caller has given up (a time limit, an abort) keeps
 * its place, so that chordwatch's late answer to it is not taken for the next one's.
 * @typedef {object} PendingReturn
 * @property {() => void} resolve
 * @property {(error: Error) => void} reject
 * @property {(outcome: () => void) => void} settle carries out the first outcome alone
 * @property {boolean} settled
 * @property {NodeJS.Timeout | null} timer
 */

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
    const { path, args } = agentCommand(settings, options);
    this.isPaused = false;
    this.isRegistered = false;
    /** The RETURNs sent, oldest first: each answer is the oldest one's. @type {PendingReturn[]} */
    this.returns = [];
    /** @type {Settled<void>} */
    this.readiness = new Settled();
    /** @type {Error | null} */
    this.abortReason = null;
    this.path = path;
    this.args = args;
    /** @type {Limit | null} */
    this.startLimit = null;
    this.referenced = true;
    /** Undoes the watch of the owner's signal, at the end. */
    this.unwatchSignal = () => {};
    // Settled by finish() itself, not by a listener, which the owner may remove.
    /** @type {(ending: import('./run').Ending) => void} */
    this.resolveEnding = () => {};
    /** @type {Promise<import('./run').Ending>} */
    this.ending = new Promise((resolve) => (this.resolveEnding = resolve));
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
    this.startLimit = new Limit(settings.startTimeout, () => run.killForTimeout());
    run.on('line', (line) => this.hear(line));
    run.on('end', (/** @type {import('./run').Ending} */ ending) => this.finish(ending));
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
    this.unwatchSignal = () => signal.removeEventListener('abort', abort);
  }

  /** Ends the wait for READY: it came, or the run ended. */
  endStartWait() {
    this.startLimit?.clear();
    this.startLimit = null;
  }

  /** @param {string} line */
  hear(line) {
    // Once the owner has asked for the end, the ending agent's lines are no news; an answer to a
    // RETURN sent before still settles its promise.
    if (this.answeredReturn(line) || this.run?.stopping) {
      return;
    }
    const event = chordwatchEvent(line);
    // A line of a later chordwatch that this package does not know is passed over.
    if (event === null) {
      return;
    }
    switch (event.name) {
      case 'ready':
        this.endStartWait();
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
    if (event.value === undefined) {
      tell(this, event.name);
    } else {
      tell(this, event.name, event.value);
    }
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
    this.endStartWait();
    this.unwatchSignal();
    this.isRegistered = false;
    // Reaped: the pid may soon name another process.
    this.pid = undefined;
    const failure = ending.error;
    const notRunning = (/** @type {string} */ what) =>
      new errors.NotRunningError(`chordwatch ended before ${what}`, { ...this.details(), cause: failure ?? undefined });
    // Errors are made only for a promise still waiting: most ends come long after READY.
    let reportedByReady = false;
    if (this.readiness.pending) {
      const readyFailure = this.abortReason ?? failure ?? notRunning('it was ready');
      reportedByReady = this.readiness.reject(readyFailure) && failure !== null;
    }
    if (this.returns.length > 0) {
      for (const pending of this.returns.splice(0)) {
        if (!pending.settled) {
          pending.reject(notRunning('it answered RETURN'));
        }
      }
    }
    this.resolveEnding(ending);
    // An end the owner asked for is told by stop()'s promise and 'end'; one that ready carried
    // has been reported already.
    if (failure !== null && !ending.asked && !reportedByReady) {
      tell(this, 'error', failure);
    }
    tell(this, 'end', ending);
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
   * ProToolsGoneError or ReturnFailedError, NotRunningError when the agent ends first,
   * TimeoutError past `timeout`, AbortError at the signal's abort (aborted already: nothing sent).
   * @param {ReturnOptions} [options]
   * @returns {Promise<void>}
   */
  returnToProTools(options) {
    /** @type {ReturnOptions} */
    let settings;
    try {
      settings = optionsObject(options);
      milliseconds('timeout', settings.timeout, 0);
      checkSignal(settings.signal);
    } catch (error) {
      return Promise.reject(error);
    }
    const { timeout, signal } = settings;
    return new Promise((resolve, reject) => {
      if (signal?.aborted) {
        reject(abortError('returnToProTools()', signal, this.details()));
        return;
      }
      if (!this.run?.send('RETURN')) {
        reject(new errors.NotRunningError('chordwatch has ended', this.details()));
        return;
      }
      const abort = () => pending.reject(abortError('returnToProTools()', /** @type {AbortSignal} */ (signal), this.details()));
      const late = () => pending.reject(new errors.TimeoutError(`chordwatch did not answer RETURN within ${timeout} ms`, this.details()));
      /** @type {PendingReturn} */
      const pending = {
        settled: false,
        timer: timeout === undefined ? null : setTimeout(late, timeout),
        resolve: () => pending.settle(() => resolve()),
        reject: (error) => pending.settle(() => reject(error)),
        settle: (outcome) => {
          if (!pending.settled) {
            pending.settled = true;
            clearTimer(pending.timer);
            signal?.removeEventListener('abort', abort);
            outcome();
          }
        },
      };
      if (!this.referenced) {
        pending.timer?.unref();
      }
      signal?.addEventListener('abort', abort, { once: true });
      this.returns.push(pending);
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
    this.referenced = false;
    this.run?.unref();
    this.startLimit?.unref();
    for (const pending of this.returns) {
      pending.timer?.unref();
    }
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

module.exports = { Agent, startChordwatch, agentSettings, agentCommand, chordwatchEvent };
