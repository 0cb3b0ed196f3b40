// @ts-check
'use strict';

// The owner's side of chordwatch, screenfeed and badgestamp, on Node's standard library alone.

module.exports = {
  ...require('./program'),
  ...require('./chordwatch'),
  ...require('./screenfeed'),
  ...require('./badgestamp'),
  ...require('./restart'),
};
