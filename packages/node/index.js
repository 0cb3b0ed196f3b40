'use strict';

// The owner's side of chordwatch, screenfeed and badgestamp, on Node's standard library alone.

const { parseAccelerator } = require('./lib/accelerator');
const { Agent, startChordwatch } = require('./lib/chordwatch');
const errors = require('./lib/errors');
const { helpersPath } = require('./lib/helpers');
const { stampIcon } = require('./lib/badgestamp');
const { WorkAreas, watchWorkAreas, readWorkAreasOnce } = require('./lib/screenfeed');
const { Shortcut, startShortcut } = require('./lib/shortcut');
const { restartPolicy } = require('./lib/supervisor');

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
  ...errors,
};
