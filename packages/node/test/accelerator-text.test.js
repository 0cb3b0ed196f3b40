'use strict';

// The text of an accelerator beyond its names: the blanks it may hold around a "+" (spaces and
// tabs, no other white space), and letter case, which is ASCII's alone. The shared table cannot
// hold the blanks (its fields are split at tabs, its rows at line feeds).

const assert = require('node:assert/strict');
const { test } = require('node:test');
const { parseAccelerator } = require('@chordwatch/node');

const commandK = { keyCode: 40, modifiers: 256 };
const commandShiftK = { keyCode: 40, modifiers: 768 };

/** The combination of an accelerator, or the kind of its refusal. */
function outcome(/** @type {string} */ accelerator) {
  try {
    return parseAccelerator(accelerator);
  } catch (error) {
    const { code, kind } = /** @type {any} */ (error);
    assert.equal(code, 'ERR_BAD_ACCELERATOR', JSON.stringify(accelerator));
    return { kind };
  }
}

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
    assert.deepEqual(outcome(/** @type {string} */ (accelerator)), expected, JSON.stringify(accelerator));
  }
});

test('names match in ASCII letter case alone: a letter that Unicode folds to one is no match', () => {
  const cases = [
    ['cOMMAND+sHIFT+k', commandShiftK],
    // The Kelvin sign, which Unicode lower-cases to "k".
    ['Command+\u212a', { kind: 'unknown-key' }],
    ['Command+\u212aK', { kind: 'unknown-key' }],
    // The long s, which Unicode upper-cases to "S".
    ['\u017fhift+K', { kind: 'not-a-modifier' }],
    ['Command+\u017fpace', { kind: 'unknown-key' }],
    // The dotted capital I, which Unicode lower-cases to "i" and a combining dot.
    ['Command+\u0130', { kind: 'unknown-key' }],
    ['Command+\uff2b', { kind: 'unknown-key' }],
  ];
  for (const [accelerator, expected] of cases) {
    assert.deepEqual(outcome(/** @type {string} */ (accelerator)), expected, JSON.stringify(accelerator));
  }
});
