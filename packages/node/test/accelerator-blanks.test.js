'use strict';

// The blanks an accelerator may hold around a "+": spaces and tabs, and no other white space. The
// shared table cannot hold these cases (its fields are split at tabs, its rows at line feeds).

const assert = require('node:assert/strict');
const { test } = require('node:test');
const { parseAccelerator } = require('@chordwatch/node');

const commandK = { keyCode: 40, modifiers: 256 };
const commandShiftK = { keyCode: 40, modifiers: 768 };

test('spaces and tabs around a "+" are passed over; any other white space is part of a name', () => {
  const cases = [
    ['Command\t+\tK', commandK],
    [' \tCommand + Shift +\tK\t ', commandShiftK],
    ['Command+\t\t K', commandK],
    // String.prototype.trim() would take every one of these away as well.
    ['Command+\u00a0K', { kind: 'unknown-key' }],
    ['Command\u00a0+K', { kind: 'not-a-modifier' }],
    ['Command+K\n', { kind: 'unknown-key' }],
    ['\nCommand+K', { kind: 'not-a-modifier' }],
    ['Command+\rK', { kind: 'unknown-key' }],
    ['Command+K\v', { kind: 'unknown-key' }],
    ['Command\f+K', { kind: 'not-a-modifier' }],
    ['Command+\u2003K', { kind: 'unknown-key' }],
    ['Command+\u3000K', { kind: 'unknown-key' }],
    ['\ufeffCommand+K', { kind: 'not-a-modifier' }],
    ['Command+\u2028K', { kind: 'unknown-key' }],
    ['Command+\u00a0', { kind: 'unknown-key' }],
    ['Command+\u00a0+K', { kind: 'not-a-modifier' }],
  ];
  for (const [accelerator, expected] of cases) {
    let outcome;
    try {
      outcome = parseAccelerator(/** @type {string} */ (accelerator));
    } catch (error) {
      const { code, kind } = /** @type {any} */ (error);
      assert.equal(code, 'ERR_BAD_ACCELERATOR', JSON.stringify(accelerator));
      outcome = { kind };
    }
    assert.deepEqual(outcome, expected, JSON.stringify(accelerator));
  }
});
