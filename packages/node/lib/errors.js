'use strict';

// Every error the package reports: a subclass of ChordwatchError whose `name` is the class's, with
// a stable `code` to branch on, the program, the command that was run, how it ended, and the
// `cause` when another error lies beneath.

/**
 * @typedef {object} ErrorDetails
 * @property {string | null} [program] 'chordwatch', 'screenfeed' or 'badgestamp'
 * @property {string | null} [path] the executable
 * @property {string[] | null} [args] its arguments
 * @property {number | null} [exitCode]
 * @property {string | null} [signal]
 * @property {string | null} [stderr] the last of what the program wrote on standard error
 * @property {unknown} [cause]
 */

/** An argument as a POSIX shell reads it back: quoted unless it holds only plain characters. */
function shellQuoted(/** @type {string} */ argument) {
  return /^[\w@%+=:,./-]+$/.test(argument) ? argument : `'${argument.replaceAll("'", "'\\''")}'`;
}

class ChordwatchError extends Error {
  /**
   * @param {string} code
   * @param {string} message
   * @param {ErrorDetails} details
   */
  constructor(code, message, details) {
    const stderr = details.stderr ?? null;
    // What the program said on standard error, as the message's second line, as execa shows it.
    const told = stderr?.trimEnd() ? `${message}\n${stderr.trimEnd()}` : message;
    super(told, details.cause === undefined ? undefined : { cause: details.cause });
    this.name = new.target.name;
    this.code = code;
    this.program = details.program ?? null;
    this.path = details.path ?? null;
    this.args = details.args ?? null;
    // The command as a shell would read it back, so that a path with a blank stays one word.
    this.command = this.path === null ? null : [this.path, ...(this.args ?? [])].map(shellQuoted).join(' ');
    this.exitCode = details.exitCode ?? null;
    this.signal = details.signal ?? null;
    this.stderr = stderr;
  }
}

/** The program could not be started: no file at the path, or not an executable. */
class StartError extends ChordwatchError {
  /** @param {string} message @param {ErrorDetails} details */
  constructor(message, details) {
    super('ERR_START_FAILED', message, details);
  }
}

/** Killed by SIGKILL before it wrote a line: on macOS, a signature or Gatekeeper refusal. */
class KilledAtStartError extends ChordwatchError {
  /** @param {string} message @param {ErrorDetails} details */
  constructor(message, details) {
    super('ERR_KILLED_AT_START', message, details);
  }
}

/** chordwatch wrote no READY within the start-up time limit; the process has been ended. */
class StartTimeoutError extends ChordwatchError {
  /** @param {string} message @param {ErrorDetails} details */
  constructor(message, details) {
    super('ERR_START_TIMEOUT', message, details);
  }
}

/** The program outlived its input's end by the stop time limit and was killed. */
class StopTimeoutError extends ChordwatchError {
  /** @param {string} message @param {ErrorDetails} details */
  constructor(message, details) {
    super('ERR_STOP_TIMEOUT', message, details);
  }
}

/** A one-shot program (screenfeed --once, badgestamp) outlived the owner's time limit and was killed. */
class TimeoutError extends ChordwatchError {
  /** @param {string} message @param {ErrorDetails} details */
  constructor(message, details) {
    super('ERR_TIMEOUT', message, details);
  }
}

/** Exit status 2: the command line was wrong, a fault of the owner's code. */
class BadCommandLineError extends ChordwatchError {
  /** @param {string} message @param {ErrorDetails} details */
  constructor(message, details) {
    super('ERR_BAD_COMMAND_LINE', message, details);
  }
}

/** chordwatch ended because its owner pid names no process: a wrong ownerPid. */
class OwnerGoneError extends ChordwatchError {
  /** @param {string} message @param {ErrorDetails & { ownerPid: number }} details */
  constructor(message, details) {
    super('ERR_OWNER_GONE', message, details);
    this.ownerPid = details.ownerPid;
  }
}

/** The program ended without being asked to: a crash, a signal, or status 0 unasked. */
class UnexpectedEndError extends ChordwatchError {
  /** @param {string} message @param {ErrorDetails} details */
  constructor(message, details) {
    super('ERR_UNEXPECTED_END', message, details);
  }
}

/** The program kept ending unasked, restart after restart; `cause` is the last end. */
class CrashLoopError extends ChordwatchError {
  /** @param {string} message @param {ErrorDetails & { restarts: number }} details */
  constructor(message, details) {
    super('ERR_CRASH_LOOP', message, details);
    this.restarts = details.restarts;
  }
}

/** A command that needs a running agent, and none ran (or it ended before answering). */
class NotRunningError extends ChordwatchError {
  /** @param {string} message @param {ErrorDetails} details */
  constructor(message, details) {
    super('ERR_NOT_RUNNING', message, details);
  }
}

/** returnToProTools(): no Pro Tools runs, so the focus was not returned. */
class ProToolsGoneError extends ChordwatchError {
  /** @param {string} message @param {ErrorDetails} details */
  constructor(message, details) {
    super('ERR_PRO_TOOLS_GONE', message, details);
  }
}

/** returnToProTools(): the tool that opens Pro Tools did not start; `description` says why. */
class ReturnFailedError extends ChordwatchError {
  /** @param {string} message @param {ErrorDetails & { description: string }} details */
  constructor(message, details) {
    super('ERR_RETURN_FAILED', message, details);
    this.description = details.description;
  }
}

/** Exit status 1 from badgestamp: no image could be read, or the system did not set the icon. */
class IconNotSetError extends ChordwatchError {
  /** @param {string} message @param {ErrorDetails} details */
  constructor(message, details) {
    super('ERR_ICON_NOT_SET', message, details);
  }
}

/** helpersPath() found no folder of helpers; `searched` lists what it looked for. */
class HelpersNotFoundError extends ChordwatchError {
  /** @param {string} message @param {{ searched: string[] }} details */
  constructor(message, details) {
    super('ERR_HELPERS_NOT_FOUND', message, {});
    this.searched = details.searched;
  }
}

/** A program wrote a line it never writes where one of its lines was due; `line` is its start. */
class BadOutputError extends ChordwatchError {
  /** @param {string} message @param {ErrorDetails & { line: string }} details */
  constructor(message, details) {
    super('ERR_BAD_OUTPUT', message, details);
    this.line = details.line;
  }
}

/** The owner's AbortSignal ended it; `cause` is the signal's reason. */
class AbortError extends ChordwatchError {
  /** @param {string} message @param {ErrorDetails} details */
  constructor(message, details) {
    super('ABORT_ERR', message, details);
  }
}

module.exports = {
  ChordwatchError,
  StartError,
  KilledAtStartError,
  StartTimeoutError,
  StopTimeoutError,
  TimeoutError,
  BadCommandLineError,
  OwnerGoneError,
  UnexpectedEndError,
  CrashLoopError,
  NotRunningError,
  ProToolsGoneError,
  ReturnFailedError,
  IconNotSetError,
  HelpersNotFoundError,
  BadOutputError,
  AbortError,
};
