'use strict';

// The owner's long-lived shortcut: chordwatch kept running under the restart policy, its lines
// as events, a pause that survives restarts. The runs themselves are not handed out, so nothing
// can stop one from under the supervisor.

const { EventEmitter } = require('node:events');
const { Agent, agentSettings } = require('./chordwatch');
const { AbortError, NotRunningError } = require('./errors');
const { helpersPath } = require('./helpers');
const { Supervisor } = require('./supervisor');

const lineEvents = [
  'ready',
  'active',
  'register',
  'returnRequested',
  'shortcutUnavailable',
  'proToolsGone',
  'returnFailed',
];

/**
 * Emits the agent's line events as they come, from every run; 'restart' ({ error, restarts,
 * delayMs }) when chordwatch has been started again after an end the owner did not ask for;
 * 'error' (ChordwatchError) when it gives up; then 'end' ({ error }) once.
 */
class Shortcut extends EventEmitter {
  /**
   * @param {import('./chordwatch').AgentOptions} options
   * @param {ConstructorParameters<typeof Supervisor>[1]} [seams]
   */
  constructor(options, seams) {
    super();
    // Checked here, at the call, rather than by a first run that ends with status 2.
    agentSettings(options);
    const { signal, ...others } = options;
    // Found once, at the call: a restart starts the same program.
    const runOptions = { ...others, helpers: options.helpers ?? helpersPath() };
    this.isPaused = false;
    /** @type {Agent | null} */
    this.agent = null;
    /** @type {(error: Error) => void} */
    let rejectReady = () => {};
    this.ready = new Promise((resolve, reject) => {
      this.once('ready', () => resolve(undefined));
      rejectReady = reject;
    });
    this.rejectReady = rejectReady;
    this.once('end', ({ error }) => this.rejectReady(error ?? this.notReady()));
    // An owner who never awaits ready hears of a failed start from 'error' and 'end'.
    this.ready.catch(() => {});
    this.supervisor = new Supervisor(() => this.startAgent(runOptions), seams);
    this.supervisor.on('restart', (report) => this.emit('restart', report));
    this.supervisor.on('end', (/** @type {{ error: Error | null }} */ { error }) => {
      this.agent = null;
      if (error) {
        this.emit('error', error);
      }
      this.emit('end', { error });
    });
    /** @type {Error | null} */
    this.abortReason = null;
    this.watchSignal(signal);
    this.supervisor.begin();
  }

  notReady() {
    return this.abortReason ?? new NotRunningError('the shortcut was stopped before it was ready', {
      program: 'chordwatch',
    });
  }

  /** @param {AbortSignal | undefined} signal */
  watchSignal(signal) {
    if (signal === undefined) {
      return;
    }
    const abort = () => {
      const details = { program: 'chordwatch', cause: signal.reason };
      this.abortReason = new AbortError('the shortcut was stopped by its AbortSignal', details);
      this.rejectReady(this.abortReason);
      this.stop();
    };
    if (signal.aborted) {
      // After the first start, so that stop() has a run to end.
      process.nextTick(abort);
      return;
    }
    signal.addEventListener('abort', abort, { once: true });
    this.once('end', () => signal.removeEventListener('abort', abort));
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
          this.emit(name, ...args);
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

  /** Brings the owner to the front; false when no agent runs now (between restarts). */
  activate() {
    return this.agent?.activate() ?? false;
  }

  /** @returns {Promise<void>} see Agent.returnToProTools */
  returnToProTools() {
    if (this.agent === null) {
      const error = new NotRunningError('no chordwatch runs now', { program: 'chordwatch' });
      return Promise.reject(error);
    }
    return this.agent.returnToProTools();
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

  /**
   * Ends the agent and the supervision; resolves once it has ended.
   * @returns {Promise<void>}
   */
  async stop() {
    await this.supervisor.stop();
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
