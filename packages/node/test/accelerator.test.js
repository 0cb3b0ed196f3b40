'use strict';

// Accelerators as chordwatch's key positions and modifier masks, checked at the call.

const assert = require('node:assert/strict');
const { test } = require('node:test');
const { parseAccelerator, startShortcut } = require('@chordwatch/node');

test('accelerators become ANSI key positions and Carbon masks', () => {
  const cases = [
    ['A', 0, 0],
    ['Command+A', 0, 256],
    ['Command+Shift+K', 40, 768],
    ['Control+Option+F5', 96, 6144],
    ['CommandOrControl+J', 38, 256],
    ['CmdOrCtrl+Alt+Shift+Ctrl+Z', 6, 6912],
    ['cmd+q', 12, 256],
    ['Super+Space', 49, 256],
    ['Meta+Return', 36, 256],
    ['Command+Enter', 36, 256],
    ['Shift+Tab', 48, 512],
    ['Command+Backspace', 51, 256],
    ['Command+Delete', 117, 256],
    ['Esc', 53, 0],
    ['Command+Up', 126, 256],
    ['Command+Left', 123, 256],
    ['Command+PageDown', 121, 256],
    ['Command+Home', 115, 256],
    ['F1', 122, 0],
    ['F12', 111, 0],
    ['F20', 90, 0],
    ['Command+1', 18, 256],
    ['Command+0', 29, 256],
    ['Command+5', 23, 256],
    ['Command+=', 24, 256],
    ['Command+-', 27, 256],
    ['Command+[', 33, 256],
    ['Command+]', 30, 256],
    ['Command+;', 41, 256],
    ["Command+'", 39, 256],
    ['Command+\\', 42, 256],
    ['Command+,', 43, 256],
    ['Command+.', 47, 256],
    ['Command+/', 44, 256],
    ['Command+`', 50, 256],
    ['Command+num0', 82, 256],
    ['Command+num9', 92, 256],
    ['Command+numadd', 69, 256],
    ['Command+numdec', 65, 256],
    ['VolumeUp', 72, 0],
  ];
  for (const [accelerator, keyCode, modifiers] of cases) {
    assert.deepEqual(parseAccelerator(accelerator), { keyCode, modifiers }, accelerator);
  }
});

test('every letter, digit and mark is its position of the ANSI layout', () => {
  // macOS's virtual key codes of the ANSI keyboard, in code order (10 is the ISO key, not ANSI).
  const positions = [
    [0, 'a'], [1, 's'], [2, 'd'], [3, 'f'], [4, 'h'], [5, 'g'], [6, 'z'], [7, 'x'], [8, 'c'],
    [9, 'v'], [11, 'b'], [12, 'q'], [13, 'w'], [14, 'e'], [15, 'r'], [16, 'y'], [17, 't'],
    [18, '1'], [19, '2'], [20, '3'], [21, '4'], [22, '6'], [23, '5'], [24, '='], [25, '9'],
    [26, '7'], [27, '-'], [28, '8'], [29, '0'], [30, ']'], [31, 'o'], [32, 'u'], [33, '['],
    [34, 'i'], [35, 'p'], [37, 'l'], [38, 'j'], [39, "'"], [40, 'k'], [41, ';'], [42, '\\'],
    [43, ','], [44, '/'], [45, 'n'], [46, 'm'], [47, '.'], [50, '`'],
  ];
  for (const [keyCode, key] of positions) {
    assert.deepEqual(parseAccelerator(`Command+${key}`), { keyCode, modifiers: 256 }, key);
  }
});

test('what chordwatch cannot take is a RangeError that says why', () => {
  const cases = [
    ['', /no key/],
    ['Command+', /no key/],
    ['Command++', /an empty part \(the \+ key is "Shift\+="\)/],
    ['+A', /an empty part/],
    ['Command+Shift', /no key "Shift"/],
    ['Hyper+A', /"Hyper" is not a modifier/],
    ['AltGr+A', /"AltGr" is not a modifier/],
    ['Command+A+B', /"A" is not a modifier/],
    ['Command+F24', /no key "F24"/],
    ['Command+PrintScreen', /no key "PrintScreen"/],
    ['Command+MediaPlayPause', /no key/],
    ['Command+Plus', /"Plus" is typed with Shift on the ANSI layout; write "Shift\+="/],
    ['Command+!', /write "Shift\+1"/],
    ['Command+?', /write "Shift\+\/"/],
    ['Command+é', /no key "é"/],
  ];
  for (const [accelerator, message] of cases) {
    assert.throws(() => parseAccelerator(accelerator), { name: 'RangeError', message }, accelerator);
  }
  assert.throws(() => parseAccelerator(/** @type {any} */ (42)), TypeError);
});

test('a shortcut is checked at the call, before any program starts', () => {
  const cases = [
    [{ accelerator: 'Command+Plus' }, /Shift/],
    [{ accelerator: { keyCode: 128, modifiers: 0 } }, /keyCode 128/],
    [{ accelerator: { keyCode: -1, modifiers: 0 } }, /keyCode -1/],
    [{ accelerator: { keyCode: 1.5, modifiers: 0 } }, /keyCode 1.5/],
    [{ accelerator: { keyCode: 0, modifiers: 1024 } }, /modifiers 1024/],
    [{ accelerator: { keyCode: 0, modifiers: -256 } }, /modifiers -256/],
    [{ accelerator: 'A', ownerPid: 0 }, /ownerPid 0/],
    [{ accelerator: 'A', ownerPid: 2147483648 }, /ownerPid 2147483648/],
    [{ accelerator: 'A', startTimeout: 0 }, /startTimeout 0/],
  ];
  for (const [options, message] of cases) {
    const start = () => startShortcut(/** @type {any} */ ({ helpers: '/nonexistent', ...options }));
    assert.throws(start, { name: 'RangeError', message }, JSON.stringify(options));
  }
});
