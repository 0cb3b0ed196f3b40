'use strict';

// The owner's side of chordwatch, screenfeed and badgestamp, on Node's standard library alone.
// Every name is listed here, one by one, so that an ES module imports each by name as well.

const { parseAccelerator } = require('./lib/accelerator');
const { Agent, startChordwatch } = require('./lib/chordwatch');
const errors = require('./lib/errors');
const { helpersPath } = require('./lib/helpers');
const { stampIcon } = require('./lib/badgestamp');
const { WorkAreas, watchWorkAreas, readWorkAreasOnce } = require('./lib/screenfeed');
const { Shortcut, startShortcut } = require('./lib/shortcut');
const { restartPolicy } = require('./lib/supervisor');

const {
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
  AbortError,
} = errors;

module.exports = {
  helpersPath,
  parseAccelerator,
  startShortcut,
  startChordwatch,
  watchWorkAreas,
  readWorkAreasOnce,
  stampIcon,
  restartPolicy,
  Shortcut,
  Agent,
  WorkAreas,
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
  AbortError,
};
