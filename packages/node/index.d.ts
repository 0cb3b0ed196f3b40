/// <reference types="node" />

import { EventEmitter } from 'node:events';

/** A key position of the ANSI (US) layout and a Carbon modifier mask, as chordwatch takes them. */
export interface KeyCombination {
  /** 0 to 127, as macOS numbers keys: 0 is the key labelled A on a US keyboard, Q on a French one. */
  keyCode: number;
  /** A sum of 256 (Command), 512 (Shift), 2048 (Option), 4096 (Control); 0 for none. */
  modifiers: number;
}

/**
 * The key code and mask of an Electron-style accelerator ("Command+Shift+K", "Control+Option+F5",
 * "CommandOrControl+J"). Throws a RangeError for what chordwatch cannot take.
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

/** The guide's restart policy, which startShortcut and watchWorkAreas follow. */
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
  | 'ERR_BAD_COMMAND_LINE'
  | 'ERR_OWNER_GONE'
  | 'ERR_UNEXPECTED_END'
  | 'ERR_CRASH_LOOP'
  | 'ERR_NOT_RUNNING'
  | 'ERR_PRO_TOOLS_GONE'
  | 'ERR_RETURN_FAILED'
  | 'ERR_ICON_NOT_SET'
  | 'ERR_HELPERS_NOT_FOUND'
  | 'ABORT_ERR';

/** Every error of this package. */
export class ChordwatchError extends Error {
  readonly code: ErrorCode;
  /** The program concerned, when one is. */
  readonly program: Program | null;
  /** The executable's path, when known. */
  readonly path: string | null;
  /** The exit status, when the program exited. */
  readonly exitCode: number | null;
  /** The signal that ended the program, when one did. */
  readonly signal: NodeJS.Signals | null;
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
  /** Its abort ends the agent, as stop() does. */
  signal?: AbortSignal;
  /** Milliseconds to wait for READY, after which the start is ended; 15000 by default. */
  startTimeout?: number;
}

/** One run of chordwatch, unsupervised. */
export class Agent extends EventEmitter {
  private constructor();
  /** Resolves at READY; rejects with the error of an end that came first. */
  readonly ready: Promise<void>;
  readonly pid: number | undefined;
  readonly isPaused: boolean;
  /** As far as chordwatch's lines and the commands sent tell. */
  readonly isRegistered: boolean;
  activate(): boolean;
  returnToProTools(): Promise<void>;
  pause(): void;
  resume(): void;
  stop(): Promise<Ending>;

  on(event: 'ready' | 'active' | 'register' | 'returnRequested' | 'proToolsGone', listener: () => void): this;
  on(event: 'shortcutUnavailable', listener: (status: number) => void): this;
  on(event: 'returnFailed', listener: (description: string) => void): this;
  on(event: 'error', listener: (error: ChordwatchError) => void): this;
  on(event: 'end', listener: (ending: Ending) => void): this;
  once(event: 'ready' | 'active' | 'register' | 'returnRequested' | 'proToolsGone', listener: () => void): this;
  once(event: 'shortcutUnavailable', listener: (status: number) => void): this;
  once(event: 'returnFailed', listener: (description: string) => void): this;
  once(event: 'error', listener: (error: ChordwatchError) => void): this;
  once(event: 'end', listener: (ending: Ending) => void): this;
}

/** chordwatch kept running under the restart policy. */
export class Shortcut extends EventEmitter {
  private constructor();
  /** Resolves at the first READY; rejects when the shortcut ends before one. */
  readonly ready: Promise<void>;
  /** The running agent's process id; undefined between restarts. */
  readonly pid: number | undefined;
  /** Paused by pause(), across restarts, until resume(). */
  readonly isPaused: boolean;
  /** Whether the shortcut is registered now, as far as chordwatch's lines and commands tell. */
  readonly isRegistered: boolean;
  /** Brings the owner to the front; false when no agent runs now. */
  activate(): boolean;
  /** Resolves at RETURN_REQUESTED; rejects with ProToolsGoneError, ReturnFailedError or NotRunningError. */
  returnToProTools(): Promise<void>;
  pause(): void;
  resume(): void;
  /** Ends the agent and its supervision. */
  stop(): Promise<void>;

  on(event: 'ready' | 'active' | 'register' | 'returnRequested' | 'proToolsGone', listener: () => void): this;
  on(event: 'shortcutUnavailable', listener: (status: number) => void): this;
  on(event: 'returnFailed', listener: (description: string) => void): this;
  on(event: 'restart', listener: (report: RestartReport) => void): this;
  on(event: 'error', listener: (error: ChordwatchError) => void): this;
  on(event: 'end', listener: (end: SupervisionEnd) => void): this;
  once(event: 'ready' | 'active' | 'register' | 'returnRequested' | 'proToolsGone', listener: () => void): this;
  once(event: 'shortcutUnavailable', listener: (status: number) => void): this;
  once(event: 'returnFailed', listener: (description: string) => void): this;
  once(event: 'restart', listener: (report: RestartReport) => void): this;
  once(event: 'error', listener: (error: ChordwatchError) => void): this;
  once(event: 'end', listener: (end: SupervisionEnd) => void): this;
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
  /** Its abort ends the watch, as stop() does. */
  signal?: AbortSignal;
}

/** screenfeed kept running under the restart policy. */
export class WorkAreas extends EventEmitter {
  private constructor();
  /** The latest layout, primary screen first; null before the first. */
  readonly current: WorkArea[] | null;
  readonly pid: number | undefined;
  stop(): Promise<void>;

  on(event: 'workAreas', listener: (areas: WorkArea[]) => void): this;
  on(event: 'restart', listener: (report: RestartReport) => void): this;
  on(event: 'error', listener: (error: ChordwatchError) => void): this;
  on(event: 'end', listener: (end: SupervisionEnd) => void): this;
  once(event: 'workAreas', listener: (areas: WorkArea[]) => void): this;
  once(event: 'restart', listener: (report: RestartReport) => void): this;
  once(event: 'error', listener: (error: ChordwatchError) => void): this;
  once(event: 'end', listener: (end: SupervisionEnd) => void): this;
}

/** Starts screenfeed and keeps it running. */
export function watchWorkAreas(options?: WorkAreasOptions): WorkAreas;
/** The work areas now, from one screenfeed --once; null when there is no screen. */
export function readWorkAreasOnce(options?: ProgramOptions): Promise<WorkArea[] | null>;

export interface StampOptions extends ProgramOptions {
  /** Its abort ends badgestamp, which then rejects with AbortError. */
  signal?: AbortSignal;
}
/** Makes the image the target's custom icon; rejects with IconNotSetError when it is not set. */
export function stampIcon(image: string, target: string, options?: StampOptions): Promise<void>;
