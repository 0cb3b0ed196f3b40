'use strict';

// The owner's long-lived shortcut: chordwatch kept running under the restart policy, its lines
// as events, a pause that survives restarts. The runs themselves are not handed out, so nothing
// can stop one from under the supervisor.

const { EventEmitter } = require('node:events');
const { Agent, agentCommand, agentSettings } = require('./chordwatch');
const { NotRunningError } = require('./errors');
const { helpersPath } = require('./helpers');
const { Settled, tell } = require('./report');
const { abortError } = require('./run');
const { Supervisor, policyWith } = require('./supervisor');

const lineEvents = ['ready', 'active', 'register', 'shortcutUnavailable'];

/**
 * Emits the agent's line events as they come, from every run; 'restart' ({ error, restarts,
 * delayMs }) when chordwatch has been started again after an end the owner did not ask for;
 * 'error' (ChordwatchError) when it gives up, unless `ready` carried that failure; then 'end'
 * ({ error }) once.
 */
class Shortcut extends EventEmitter {
  /**
   * @param {import('./chordwatch').AgentOptions} options
   * @param {{ clock?: import('./supervisor').Clock }} [seams]
   */
  constructor(options, seams = {}) {
    super();
    // Checked here, at the call, rather than by a first run that ends with status 2.
    const settings = agentSettings(options);
    const policy = policyWith(options.restartPolicy);
    const { signal, restartPolicy, ...others } = options;
    // Found once, at the call: a restart starts the same program.
    const runOptions = { ...others, helpers: options.helpers ?? helpersPath() };
    /** What every error of the shortcut says of the program it runs. */
    this.errorDetails = agentCommand(settings, runOptions);
    this.isPaused = false;
    /** @type {Agent | null} */
    this.agent = null;
    // The package's own state rides on no listener of its own events, which the owner may remove.
    /** @type {Settled<void>} */
    this.readiness = new Settled();
    /** @type {Error | null} */
    this.abortReason = null;
    /** Undoes the watch of the owner's signal, at the end. */
    this.unwatchSignal = () => {};
    this.supervisor = new Supervisor(() => this.startAgent(runOptions), { ...seams, policy });
    this.supervisor.on('restart', (report) => tell(this, 'restart', report));
    this.supervisor.on('end', ({ error, asked }) => this.finish(error, asked));
    if (signal?.aborted) {
      // Nothing is started; the end comes once the caller has the shortcut.
      this.abortReason = abortError('the shortcut', signal, this.errorDetails);
      this.readiness.reject(this.abortReason);
      this.supervisor.stop();
      return;
    }
    this.watchSignal(signal);
    this.supervisor.begin();
  }

  /**
   * Resolves at the first READY; rejects when the shortcut ends before one. Once read, a failure
   * before the first READY is reported here alone, not as an 'error' event.
   * @returns {Promise<void>}
   */
  get ready() {
    return this.readiness.take();
  }

  /**
   * The end of the supervision, reported once: to `ready` when the owner awaits it still, else as
   * 'error'; an end the owner asked for is told by stop()'s promise and 'end' alone.
   * @param {import('./errors').ChordwatchError | null} error
   * @param {boolean} asked
   */
  finish(error, asked) {
    this.agent = null;
    this.unwatchSignal();
    // An error is made only for a ready still waiting: most ends come long after it.
    let reportedByReady = false;
    if (this.readiness.pending) {
      const notReady = () =>
        new NotRunningError('the shortcut ended before it was ready', { ...this.errorDetails, cause: error ?? undefined });
      reportedByReady = this.readiness.reject(this.abortReason ?? error ?? notReady());
    }
    if (error !== null && !asked && !reportedByReady) {
      tell(this, 'error', error);
    }
    tell(this, 'end', { error });
  }

  /** @param {AbortSignal | undefined} signal */
  watchSignal(signal) {
    if (signal === undefined) {
      return;
    }
    const abort = () => {
      this.abortReason = abortError('the shortcut', signal, this.errorDetails);
      this.readiness.reject(this.abortReason);
      this.stop();
    };
    signal.addEventListener('abort', abort, { once: true });
    this.unwatchSignal = () => signal.removeEventListener('abort', abort);
  }

  /** @param {import('./chordwatch').AgentOptions} options */
  startAgent(options) {
    const agent = new Agent(options);
    this.agent = agent;
    // A restarted agent starts unpaused; the PAUSE is carried out once it is ready. It arms
    // before it reads that PAUSE, so its lines before READY are not the owner's news.
    const replaying = this.isPaused;
    if (replaying) {
      agent.pause();
    }
    let ready = false;
    for (const name of lineEvents) {
      agent.on(name, (/** @type {unknown[]} */ ...args) => {
        ready ||= name === 'ready';
        // Once the owner has asked for the end, the lines of the ending agent are no news.
        if ((ready || !replaying) && !this.supervisor.stopped) {
          if (name === 'ready') {
            this.readiness.resolve();
          }
          tell(this, name, ...args);
        }
      });
    }
    agent.on('end', () => {
      if (this.agent === agent) {
        this.agent = null;
      }
    });
    return agent;
  }

  /** Whether the shortcut is registered now, as far as chordwatch's lines and commands tell. */
  get isRegistered() {
    return this.agent?.isRegistered ?? false;
  }

  /** The running agent's process id; undefined between runs. */
  get pid() {
    return this.agent?.pid;
  }

  /** Brings the owner to the front; false when no agent runs now (between restarts, stopped). */
  activate() {
    return this.agent?.activate() ?? false;
  }

  /**
   * @param {import('./chordwatch').ReturnOptions} [options]
   * @returns {Promise<void>} see Agent.returnToProTools
   */
  returnToProTools(options) {
    if (this.agent === null || this.supervisor.stopped) {
      const error = new NotRunningError('no chordwatch runs now', this.errorDetails);
      return Promise.reject(error);
    }
    return this.agent.returnToProTools(options);
  }

  /** Takes the shortcut away until resume(), also across restarts. */
  pause() {
    this.isPaused = true;
    this.agent?.pause();
  }

  /** Gives it back. */
  resume() {
    this.isPaused = false;
    this.agent?.resume();
  }

  /** Lets the owner's process end without stop(); chordwatch then ends with its input. */
  unref() {
    this.supervisor.unref();
    return this;
  }

  /**
   * Ends the agent and the supervision; resolves with the end once it has ended.
   * @returns {Promise<{ error: import('./errors').ChordwatchError | null }>}
   */
  stop() {
    return this.supervisor.stop();
  }
}

/**
 * Starts chordwatch and keeps it running, with the shortcut checked at the call.
 * @param {import('./chordwatch').AgentOptions} options
 */
function startShortcut(options) {
  return new Shortcut(options);
}

module.exports = { Shortcut, startShortcut };
