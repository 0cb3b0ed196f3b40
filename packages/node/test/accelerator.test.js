'use strict';

// Accelerators as chordwatch's key positions and modifier masks, checked at the call, against the
// one table of accelerators that every owner package shares.

const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { test } = require('node:test');
const { parseAccelerator, startShortcut } = require('@chordwatch/node');
const { keyNames } = require('../lib/accelerator');
const { repositoryRoot } = require('./support');

const tablePath = path.join(repositoryRoot, 'packages', 'tables', 'accelerators.tsv');

/**
 * The table's cases: fields split at tabs and never trimmed; "#" lines and empty lines skipped.
 * @returns {{ line: number, accelerator: string, expected: { keyCode: number, modifiers: number } | { kind: string } }[]}
 */
function tableCases() {
  const rows = fs.readFileSync(tablePath, 'utf8').split('\n');
  return rows.flatMap((row, index) => {
    if (row === '' || row.startsWith('#')) {
      return [];
    }
    const fields = row.split('\t');
    assert.equal(fields.length, 3, `line ${index + 1} of ${tablePath}: three fields`);
    const [accelerator, first, second] = fields;
    const expected = first === 'error' ? { kind: second } : { keyCode: Number(first), modifiers: Number(second) };
    return [{ line: index + 1, accelerator, expected }];
  });
}

/** What the package makes of an accelerator: its combination, or the kind of its refusal. */
function outcome(/** @type {string} */ accelerator) {
  try {
    return parseAccelerator(accelerator);
  } catch (error) {
    const { name, code, kind } = /** @type {any} */ (error);
    assert.deepEqual([name, code], ['RangeError', 'ERR_BAD_ACCELERATOR'], accelerator);
    return { kind };
  }
}

test('every row of the accelerator table: its code and mask, or its kind of refusal', () => {
  const cases = tableCases();
  assert.ok(cases.length > 150, `${cases.length} cases read from ${tablePath}`);
  for (const { line, accelerator, expected } of cases) {
    assert.deepEqual(outcome(accelerator), expected, `line ${line}: ${JSON.stringify(accelerator)}`);
  }
});

test('the package takes exactly the key names the table lists, in any letter case', () => {
  const listed = tableCases().filter(({ accelerator, expected }) => !accelerator.includes('+') && 'keyCode' in expected);
  const tableNames = listed.map(({ accelerator }) => accelerator.toLowerCase()).sort();
  assert.deepEqual([...keyNames].sort(), tableNames);
  for (const { accelerator, expected } of listed) {
    for (const spelling of [accelerator.toLowerCase(), accelerator.toUpperCase()]) {
      assert.deepEqual(parseAccelerator(`Shift+${spelling}`), { ...expected, modifiers: 512 }, spelling);
    }
  }
});

test('each refusal says why, in words the owner can act on', () => {
  const cases = [
    ['Command++K', /an empty part \(the \+ key is "Shift\+="\)/],
    ['Hyper+A', /"Hyper" is not a modifier/],
    ['Alt+Option+K', /"Option" names a modifier given already/],
    ['Command+!', /"!" is typed with Shift on the ANSI layout; write "Shift\+1"/],
    ['Command+F24', /macOS cannot take "F24" as a system-wide hot key/],
    ['Command+PrintScreen', /macOS cannot take "PrintScreen" as a system-wide hot key/],
    ['Command+é', /chordwatch has no key "é"/],
  ];
  for (const [accelerator, message] of cases) {
    assert.throws(() => parseAccelerator(accelerator), { name: 'RangeError', message }, accelerator);
  }
});

test('an accelerator that is not a string is a TypeError saying what was expected', () => {
  for (const value of [42, null, undefined, ['Command', 'K']]) {
    const check = { name: 'TypeError', code: 'ERR_INVALID_ARG_TYPE', message: /an accelerator is a string such as "Command\+Shift\+K", not / };
    assert.throws(() => parseAccelerator(/** @type {any} */ (value)), check, String(value));
  }
  assert.throws(() => startShortcut(/** @type {any} */ ({ accelerator: null, helpers: '/nonexistent' })), {
    name: 'TypeError',
    message: /a string such as "Command\+Shift\+K" or \{ keyCode, modifiers \}, not null/,
  });
});

test('a shortcut is checked at the call, before any program starts', () => {
  const cases = [
    [{ accelerator: 'Command+!' }, /Shift/],
    [{ accelerator: 'constructor+K' }, /not a modifier/],
    [{ accelerator: { keyCode: 128, modifiers: 0 } }, /keyCode 128/],
    [{ accelerator: { keyCode: -1, modifiers: 0 } }, /keyCode -1/],
    [{ accelerator: { keyCode: 1.5, modifiers: 0 } }, /keyCode 1.5/],
    [{ accelerator: { keyCode: 0, modifiers: 1024 } }, /modifiers 1024/],
    [{ accelerator: { keyCode: 0, modifiers: -256 } }, /modifiers -256/],
    [{ accelerator: 'A', ownerPid: 0 }, /ownerPid 0/],
    [{ accelerator: 'A', ownerPid: 2147483648 }, /ownerPid 2147483648/],
    [{ accelerator: 'A', startTimeout: 0 }, /startTimeout 0/],
    [{ accelerator: 'A', stopTimeout: -1 }, /stopTimeout -1/],
  ];
  for (const [options, message] of cases) {
    const start = () => startShortcut(/** @type {any} */ ({ helpers: '/nonexistent', ...options }));
    assert.throws(start, { name: 'RangeError', message }, JSON.stringify(options));
  }
});
