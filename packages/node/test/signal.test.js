'use strict';

// An owner's long-lived AbortSignal, handed to call after call: each call takes its listener off
// the signal once it has ended, however it ended, so nothing piles up and Node warns of nothing.

const assert = require('node:assert/strict');
const { getEventListeners } = require('node:events');
const { test } = require('node:test');
const { readWorkAreasOnce, stampIcon, startChordwatch, startShortcut, watchWorkAreas } = require('@chordwatch/node');
const { standIns } = require('./support');

const helpers = standIns({
  screenfeed: "echo '[[0,0,1,1]]'; [ \"$1\" = --once ] || exec cat >/dev/null",
  badgestamp: 'exit 0',
  chordwatch: 'echo READY; exec cat >/dev/null',
});
const failing = standIns({ screenfeed: 'exit 3', badgestamp: 'exit 1' });

// More calls than Node's default of listeners on one target before it warns.
const callsPerCase = 12;

/** Each call, given the signal, ended by itself or by the owner, as each may end. */
const cases = [
  { what: 'a look', call: (/** @type {AbortSignal} */ signal) => readWorkAreasOnce({ helpers, signal }) },
  { what: 'a look with a time limit', call: (/** @type {AbortSignal} */ signal) => readWorkAreasOnce({ helpers, signal, timeout: 60000 }) },
  { what: 'a look that ends unasked', call: (/** @type {AbortSignal} */ signal) => readWorkAreasOnce({ helpers: failing, signal }).catch(() => {}) },
  { what: 'a look that cannot start', call: (/** @type {AbortSignal} */ signal) => readWorkAreasOnce({ helpers: '/nonexistent', signal }).catch(() => {}) },
  { what: 'a stamp', call: (/** @type {AbortSignal} */ signal) => stampIcon('icon.png', 'target', { helpers, signal }) },
  { what: 'a stamp refused', call: (/** @type {AbortSignal} */ signal) => stampIcon('icon.png', 'target', { helpers: failing, signal }).catch(() => {}) },
  {
    what: 'an agent stopped',
    call: async (/** @type {AbortSignal} */ signal) => {
      const agent = startChordwatch({ accelerator: 'Command+K', helpers, signal });
      await agent.ready;
      await agent.stop();
    },
  },
  {
    what: 'a shortcut stopped',
    call: async (/** @type {AbortSignal} */ signal) => {
      const shortcut = startShortcut({ accelerator: 'Command+K', helpers, signal });
      await shortcut.ready;
      await shortcut.stop();
    },
  },
  {
    what: 'a watch stopped',
    call: async (/** @type {AbortSignal} */ signal) => {
      const watch = watchWorkAreas({ helpers, signal });
      await watch.ready;
      await watch.stop();
    },
  },
];

test('calls on one long-lived signal leave no listener on it, and no warning', async () => {
  /** @type {Error[]} */
  const warnings = [];
  const warned = (/** @type {Error} */ warning) => warnings.push(warning);
  process.on('warning', warned);
  try {
    for (const { what, call } of cases) {
      const controller = new AbortController();
      for (let calls = 0; calls < callsPerCase; calls += 1) {
        await call(controller.signal);
      }
      assert.equal(getEventListeners(controller.signal, 'abort').length, 0, what);
    }
    // A warning is emitted on the next tick.
    await new Promise((resolve) => setImmediate(resolve));
    assert.deepEqual(warnings.map(String), []);
  } finally {
    process.off('warning', warned);
  }
});
