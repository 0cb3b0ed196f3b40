/// <reference types="node" />

import { EventEmitter } from 'node:events';

/** A key position of the ANSI (US) layout and a Carbon modifier mask, as chordwatch takes them. */
export interface KeyCombination {
  /** 0 to 127, as macOS numbers keys: 0 is the key labelled A on a US keyboard, Q on a French one. */
  keyCode: number;
  /** A sum of 256 (Command), 512 (Shift), 2048 (Option), 4096 (Control); 0 for none. */
  modifiers: number;
}

/** Why an accelerator was refused: the `kind` of its RangeError. */
export type AcceleratorErrorKind =
  | 'empty-part'
  | 'no-key'
  | 'not-a-modifier'
  | 'repeated-modifier'
  | 'shifted-character'
  | 'cannot-register'
  | 'unknown-key';

/** The RangeError that parseAccelerator throws for an accelerator chordwatch cannot take. */
export interface AcceleratorError extends RangeError {
  readonly code: 'ERR_BAD_ACCELERATOR';
  readonly kind: AcceleratorErrorKind;
}

/**
 * The key code and mask of an Electron-style accelerator ("Command+Shift+K", "Control+Option+F5",
 * "CommandOrControl+J"). Throws an AcceleratorError (a RangeError) for what chordwatch cannot
 * take, and a TypeError (code ERR_INVALID_ARG_TYPE) for a value that is not a string.
 */
export function parseAccelerator(accelerator: string): KeyCombination;

export interface HelpersPathOptions {
  /** The folder of the helpers, which then is the answer. */
  dir?: string;
}

/**
 * The folder that holds chordwatch, screenfeed and badgestamp: options.dir; else
 * $CHORDWATCH_HELPERS; else Contents/Helpers in a packaged Electron application; else this
 * package's helpers/ folder when it holds them. Throws HelpersNotFoundError otherwise.
 */
export function helpersPath(options?: HelpersPathOptions): string;

/**
 * A restart policy: the waits, in milliseconds, and when it gives up; each a whole number from 0
 * to 2147483647. Every time limit of the package is at most 2147483647 ms, what a timer holds.
 */
export interface RestartPolicy {
  /** The wait before the first restart in a row; it doubles with each further one. */
  firstDelayMs: number;
  /** The ceiling of the doubling waits. */
  longestDelayMs: number;
  /** A run that lasted this long starts the count over. */
  steadyMs: number;
  /** The end after this many restarts in a row gives up (CrashLoopError). */
  restartsInARow: number;
}

/** The guide's restart policy, which startShortcut and watchWorkAreas follow unless told. */
export const restartPolicy: Readonly<{
  firstDelayMs: 1000;
  longestDelayMs: 30000;
  steadyMs: 60000;
  restartsInARow: 6;
}>;

export type Program = 'chordwatch' | 'screenfeed' | 'badgestamp';

export type ErrorCode =
  | 'ERR_START_FAILED'
  | 'ERR_KILLED_AT_START'
  | 'ERR_START_TIMEOUT'
  | 'ERR_STOP_TIMEOUT'
  | 'ERR_TIMEOUT'
  | 'ERR_BAD_COMMAND_LINE'
  | 'ERR_OWNER_GONE'
  | 'ERR_UNEXPECTED_END'
  | 'ERR_CRASH_LOOP'
  | 'ERR_NOT_RUNNING'
  | 'ERR_PRO_TOOLS_GONE'
  | 'ERR_RETURN_FAILED'
  | 'ERR_ICON_NOT_SET'
  | 'ERR_HELPERS_NOT_FOUND'
  | 'ERR_BAD_OUTPUT'
  | 'ABORT_ERR';

/** Every error of this package. */
export class ChordwatchError extends Error {
  readonly code: ErrorCode;
  /** The program concerned, when one is. */
  readonly program: Program | null;
  /** The executable's path, when known. */
  readonly path: string | null;
  /** The arguments it was started with, when known. */
  readonly args: string[] | null;
  /** The executable and its arguments, each quoted as a POSIX shell would read it back. */
  readonly command: string | null;
  /** The exit status, when the program exited. */
  readonly exitCode: number | null;
  /** The signal that ended the program, when one did: SIGKILL when the package killed it. */
  readonly signal: NodeJS.Signals | null;
  /**
   * The last few KiB the program wrote on standard error, for an error of a run's end ('' when
   * it wrote nothing); also the message's second line. null for an error of no run's end.
   */
  readonly stderr: string | null;
  /** The error beneath, where one lies: declared here for targets whose lib has no Error.cause. */
  readonly cause?: unknown;
}
/** The program could not be started: no file at the path, or not an executable. */
export class StartError extends ChordwatchError {
  readonly code: 'ERR_START_FAILED';
}
/** Killed by SIGKILL before it wrote a line: on macOS, a signature or Gatekeeper refusal. */
export class KilledAtStartError extends ChordwatchError {
  readonly code: 'ERR_KILLED_AT_START';
}
/** No READY within the start-up time limit; the process has been ended. */
export class StartTimeoutError extends ChordwatchError {
  readonly code: 'ERR_START_TIMEOUT';
}
/** The program outlived its input's end by stopTimeout and was killed. */
export class StopTimeoutError extends ChordwatchError {
  readonly code: 'ERR_STOP_TIMEOUT';
}
/** screenfeed --once or badgestamp outlived the call's `timeout` and was killed; or chordwatch did not answer a RETURN within its `timeout`. */
export class TimeoutError extends ChordwatchError {
  readonly code: 'ERR_TIMEOUT';
}
/** Exit status 2: a bad command line, a fault of the owner's code. */
export class BadCommandLineError extends ChordwatchError {
  readonly code: 'ERR_BAD_COMMAND_LINE';
}
/** chordwatch ended because its owner pid names no process: a wrong ownerPid. */
export class OwnerGoneError extends ChordwatchError {
  readonly code: 'ERR_OWNER_GONE';
  readonly ownerPid: number;
}
/** The program ended without being asked to. */
export class UnexpectedEndError extends ChordwatchError {
  readonly code: 'ERR_UNEXPECTED_END';
}
/** The program kept ending unasked; `cause` is the last end. */
export class CrashLoopError extends ChordwatchError {
  readonly code: 'ERR_CRASH_LOOP';
  readonly restarts: number;
}
/** A command needed a running agent, and none ran, or it ended before answering. */
export class NotRunningError extends ChordwatchError {
  readonly code: 'ERR_NOT_RUNNING';
}
/** returnToProTools(): no Pro Tools runs. */
export class ProToolsGoneError extends ChordwatchError {
  readonly code: 'ERR_PRO_TOOLS_GONE';
}
/** returnToProTools(): the tool that opens Pro Tools did not start. */
export class ReturnFailedError extends ChordwatchError {
  readonly code: 'ERR_RETURN_FAILED';
  /** The system's text: to show, never to parse. */
  readonly description: string;
}
/** badgestamp's status 1: no image could be read, or the system did not set the icon. */
export class IconNotSetError extends ChordwatchError {
  readonly code: 'ERR_ICON_NOT_SET';
}
/** helpersPath() found no folder of helpers. */
export class HelpersNotFoundError extends ChordwatchError {
  readonly code: 'ERR_HELPERS_NOT_FOUND';
  /** What it looked for, in order. */
  readonly searched: string[];
}
/** A line the program never writes, where one of its lines was due: a look's, or the watch's. */
export class BadOutputError extends ChordwatchError {
  readonly code: 'ERR_BAD_OUTPUT';
  /** The start of the line, up to 200 characters. */
  readonly line: string;
}
/** The owner's AbortSignal ended it; `cause` is the signal's reason. */
export class AbortError extends ChordwatchError {
  readonly code: 'ABORT_ERR';
}

/** How one run ended. */
export interface Ending {
  exitCode: number | null;
  signal: NodeJS.Signals | null;
  /** Whether the owner had asked for the end. */
  asked: boolean;
  /** null for an end the owner asked for; else what it means. */
  error: ChordwatchError | null;
}

/** How a supervised program ended for good: error null after stop(). */
export interface SupervisionEnd {
  error: ChordwatchError | null;
}

/** A restart after an end the owner did not ask for. */
export interface RestartReport {
  /** What ended the previous run. */
  error: ChordwatchError;
  /** Restarts in a row, this one included. */
  restarts: number;
  /** How long the supervisor waited before this start. */
  delayMs: number;
}

export interface ProgramOptions {
  /** The folder that holds the programs; helpersPath() by default. */
  helpers?: string;
  /** The programs' environment; the owner's own by default. */
  env?: NodeJS.ProcessEnv;
}

export interface ShortcutOptions extends ProgramOptions {
  /** "Command+Shift+K", or a key code and mask. Checked at the call: a RangeError if bad. */
  accelerator: string | KeyCombination;
  /** The process whose end ends the agent; process.pid by default. */
  ownerPid?: number;
  /** Its abort ends the agent, as stop() does; aborted already, nothing is started. */
  signal?: AbortSignal;
  /** Milliseconds to wait for READY, after which the start is ended; 15000 by default. */
  startTimeout?: number;
  /** Milliseconds from stop() to a kill of an agent that has not ended; 5000 by default. */
  stopTimeout?: number;
  /** startShortcut: the guide's policy with these numbers changed, as a test's shorter waits. */
  restartPolicy?: Partial<RestartPolicy>;
}

/**
 * An EventEmitter whose every listener method knows the events and their arguments, so that a
 * misspelt event or a wrong listener does not compile.
 */
declare class Emitter<Events extends Record<string, unknown[]>> extends EventEmitter {
  on<E extends keyof Events & string>(event: E, listener: (...args: Events[E]) => void): this;
  once<E extends keyof Events & string>(event: E, listener: (...args: Events[E]) => void): this;
  addListener<E extends keyof Events & string>(event: E, listener: (...args: Events[E]) => void): this;
  prependListener<E extends keyof Events & string>(event: E, listener: (...args: Events[E]) => void): this;
  prependOnceListener<E extends keyof Events & string>(event: E, listener: (...args: Events[E]) => void): this;
  off<E extends keyof Events & string>(event: E, listener: (...args: Events[E]) => void): this;
  removeListener<E extends keyof Events & string>(event: E, listener: (...args: Events[E]) => void): this;
}

/** chordwatch's lines, as the events of an Agent and a Shortcut. */
export type LineEvents = {
  ready: [];
  active: [];
  register: [];
  shortcutUnavailable: [status: number];
};

export type AgentEvents = LineEvents & {
  error: [error: ChordwatchError];
  end: [ending: Ending];
};

export type ShortcutEvents = LineEvents & {
  restart: [report: RestartReport];
  error: [error: ChordwatchError];
  end: [end: SupervisionEnd];
};

/** returnToProTools()'s bounds on the wait for chordwatch's answer. */
export interface ReturnOptions {
  /** Milliseconds to wait for the answer (TimeoutError); none by default. */
  timeout?: number;
  /** Its abort ends the wait (AbortError); aborted already, no RETURN is sent. */
  signal?: AbortSignal;
}

/** One run of chordwatch, unsupervised. */
export class Agent extends Emitter<AgentEvents> {
  private constructor();
  /**
   * Resolves at READY; rejects with the failure of an end that came first. Once read, that failure
   * is reported here alone, not as an 'error' event.
   */
  readonly ready: Promise<void>;
  /** chordwatch's process id; undefined once it has ended, or when it never started. */
  readonly pid: number | undefined;
  readonly isPaused: boolean;
  /** As far as chordwatch's lines and the commands sent tell. */
  readonly isRegistered: boolean;
  /** Brings the owner to the front; false when the agent has ended or is ending. */
  activate(): boolean;
  /**
   * Resolves at RETURN_REQUESTED; rejects with ProToolsGoneError, ReturnFailedError or
   * NotRunningError, TimeoutError past `timeout`, AbortError at the signal's abort.
   */
  returnToProTools(options?: ReturnOptions): Promise<void>;
  pause(): void;
  resume(): void;
  /** Lets the owner's process end without stop(); the agent then ends with its input. */
  unref(): this;
  /** Closes its input, kills it after stopTimeout; resolves with its end. */
  stop(): Promise<Ending>;
}

/** chordwatch kept running under the restart policy. */
export class Shortcut extends Emitter<ShortcutEvents> {
  private constructor();
  /**
   * Resolves at the first READY; rejects when the shortcut ends before one. Once read, that
   * failure is reported here alone, not as an 'error' event.
   */
  readonly ready: Promise<void>;
  /** The running agent's process id; undefined between restarts. */
  readonly pid: number | undefined;
  /** Paused by pause(), across restarts, until resume(). */
  readonly isPaused: boolean;
  /** Whether the shortcut is registered now, as far as chordwatch's lines and commands tell. */
  readonly isRegistered: boolean;
  /** Brings the owner to the front; false when no agent runs now, or after stop(). */
  activate(): boolean;
  /**
   * Resolves at RETURN_REQUESTED; rejects with ProToolsGoneError, ReturnFailedError or
   * NotRunningError, TimeoutError past `timeout`, AbortError at the signal's abort.
   */
  returnToProTools(options?: ReturnOptions): Promise<void>;
  pause(): void;
  resume(): void;
  /** Lets the owner's process end without stop(); chordwatch then ends with its input. */
  unref(): this;
  /** Ends the agent and its supervision; resolves with the end. */
  stop(): Promise<SupervisionEnd>;
}

/** Starts chordwatch and keeps it running. */
export function startShortcut(options: ShortcutOptions): Shortcut;
/** Starts one run of chordwatch, unsupervised. */
export function startChordwatch(options: ShortcutOptions): Agent;

/** A screen's usable area in points; origin at the primary screen's top-left, y downward. */
export interface WorkArea {
  x: number;
  y: number;
  width: number;
  height: number;
}

export interface WorkAreasOptions extends ProgramOptions {
  /** Its abort ends the watch, as stop() does; aborted already, nothing is started. */
  signal?: AbortSignal;
  /** Milliseconds from stop() to a kill of a screenfeed that has not ended; 5000 by default. */
  stopTimeout?: number;
  /** The guide's policy with these numbers changed, as a test's shorter waits. */
  restartPolicy?: Partial<RestartPolicy>;
}

export type WorkAreasEvents = {
  workAreas: [areas: WorkArea[]];
  /** A line screenfeed never writes: passed over, the layout kept. */
  badLine: [error: BadOutputError];
  restart: [report: RestartReport];
  error: [error: ChordwatchError];
  end: [end: SupervisionEnd];
};

/** screenfeed kept running under the restart policy. */
export class WorkAreas extends Emitter<WorkAreasEvents> {
  private constructor();
  /**
   * Resolves with the first layout, [] when screenfeed's first start finds no screen; rejects when
   * the watch ends before one. Once read, that failure is reported here alone.
   */
  readonly ready: Promise<WorkArea[]>;
  /** The latest layout, primary screen first; [] when a start found no screen; null before the first. */
  readonly current: WorkArea[] | null;
  readonly pid: number | undefined;
  /** Lets the owner's process end without stop(); screenfeed then ends with its input. */
  unref(): this;
  stop(): Promise<SupervisionEnd>;
}

/** Starts screenfeed and keeps it running. */
export function watchWorkAreas(options?: WorkAreasOptions): WorkAreas;

/** The options of a call that runs its program once: a signal and a time limit. */
export interface OnceOptions extends ProgramOptions {
  /** Its abort ends the program (AbortError); aborted already, nothing is started. */
  signal?: AbortSignal;
  /** Milliseconds after which the program is killed (TimeoutError); none by default. */
  timeout?: number;
}

/** The work areas now, from one screenfeed --once; null when there is no screen. */
export function readWorkAreasOnce(options?: OnceOptions): Promise<WorkArea[] | null>;

/** Makes the image the target's custom icon; rejects with IconNotSetError when it is not set. */
export function stampIcon(image: string, target: string, options?: OnceOptions): Promise<void>;
/** stampIcon's options. */
export type StampOptions = OnceOptions;
