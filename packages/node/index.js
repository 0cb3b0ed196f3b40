'use strict';

// The owner's side of chordwatch, screenfeed and badgestamp, on Node's standard library alone.
// Every name is listed here, or spread from a require, so that an ES module imports each by name
// as well (Node reads both forms as named exports).

const { parseAccelerator } = require('./lib/accelerator');
const { Agent, startChordwatch } = require('./lib/chordwatch');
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
  // Spread from the require itself, which an ES module's import reads as a re-export.
  ...require('./lib/errors'),
};
