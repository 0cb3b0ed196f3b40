'use strict';

// Electron-style accelerators ("Command+Shift+K", "CommandOrControl+F5") turned into chordwatch's
// key code and Carbon modifier mask. A key code names a key's position as macOS numbers the keys of
// the ANSI (US) layout, not the character it types: code 0 is the key labelled A on a US keyboard
// and Q on a French one, so "Command+A" means that position on every layout.

const { describe, invalidType, outOfRange, wholeNumber } = require('./arguments');

/** Carbon modifier bits, by every name an accelerator may use (compared in ASCII lower case). */
const modifierBits = new Map([
  ['command', 256],
  ['cmd', 256],
  ['super', 256],
  ['meta', 256],
  // chordwatch runs on macOS alone, where CommandOrControl means Command.
  ['commandorcontrol', 256],
  ['cmdorctrl', 256],
  ['shift', 512],
  ['option', 2048],
  ['alt', 2048],
  ['control', 4096],
  ['ctrl', 4096],
]);

// Key positions of the ANSI layout, as macOS's virtual key codes number them. Maps, so that a name
// such as "constructor" or "__proto__" finds nothing inherited.
const keyCodes = new Map(
  Object.entries({
    a: 0, s: 1, d: 2, f: 3, h: 4, g: 5, z: 6, x: 7, c: 8, v: 9, b: 11, q: 12, w: 13, e: 14,
    r: 15, y: 16, t: 17, o: 31, u: 32, i: 34, p: 35, l: 37, j: 38, k: 40, n: 45, m: 46,
    1: 18, 2: 19, 3: 20, 4: 21, 6: 22, 5: 23, 9: 25, 7: 26, 8: 28, 0: 29,
    '=': 24, '-': 27, ']': 30, '[': 33, "'": 39, ';': 41, '\\': 42, ',': 43, '/': 44, '.': 47,
    '`': 50,
    // Electron's name for the key that types "+" with Shift: the "=" key, Shift not added.
    plus: 24,
    f1: 122, f2: 120, f3: 99, f4: 118, f5: 96, f6: 97, f7: 98, f8: 100, f9: 101, f10: 109,
    f11: 103, f12: 111, f13: 105, f14: 107, f15: 113, f16: 106, f17: 64, f18: 79, f19: 80,
    f20: 90,
    return: 36, enter: 36, tab: 48, space: 49, backspace: 51, escape: 53, esc: 53, delete: 117,
    home: 115, end: 119, pageup: 116, pagedown: 121, left: 123, right: 124, down: 125, up: 126,
    num0: 82, num1: 83, num2: 84, num3: 85, num4: 86, num5: 87, num6: 88, num7: 89, num8: 91,
    num9: 92, numdec: 65, nummult: 67, numadd: 69, numdiv: 75, numsub: 78,
  }),
);

/** Characters typed with Shift on the ANSI layout, and the key that types them. */
const shifted = new Map(
  Object.entries({
    '~': '`', '!': '1', '@': '2', '#': '3', $: '4', '%': '5', '^': '6', '&': '7', '*': '8',
    '(': '9', ')': '0', _: '-', '{': '[', '}': ']', '|': '\\', ':': ';', '"': "'", '<': ',',
    '>': '.', '?': '/',
  }),
);

// Keys Electron names that macOS does not deliver as a system-wide hot key: no virtual key code
// reaches RegisterEventHotKey for them, or the system keeps them for itself.
const unregistrable = new Set([
  'f21', 'f22', 'f23', 'f24', 'volumeup', 'volumedown', 'volumemute', 'medianexttrack',
  'mediaprevioustrack', 'mediastop', 'mediaplaypause', 'capslock', 'numlock', 'scrolllock',
  'printscreen', 'insert',
]);

const allModifiers = 256 | 512 | 2048 | 4096;

/**
 * @typedef {object} KeyCombination
 * @property {number} keyCode 0 to 127: a key position of the ANSI layout
 * @property {number} modifiers a sum of 256 (Command), 512 (Shift), 2048 (Option), 4096 (Control)
 */

/**
 * @typedef {'empty-part' | 'no-key' | 'not-a-modifier' | 'repeated-modifier' |
 *   'shifted-character' | 'cannot-register' | 'unknown-key'} AcceleratorErrorKind
 */

/**
 * A refused accelerator: a RangeError with code ERR_BAD_ACCELERATOR and the kind of refusal.
 * @param {string} accelerator
 * @param {AcceleratorErrorKind} kind
 * @param {string} why
 */
function refusal(accelerator, kind, why) {
  const error = new RangeError(`accelerator "${accelerator}": ${why}`);
  return Object.assign(error, { code: 'ERR_BAD_ACCELERATOR', kind });
}

/**
 * A name in lower case for comparing, in ASCII letters alone: Unicode's folding would read the
 * Kelvin sign (U+212A) as "k" and so take a name that chordwatch's table does not hold.
 * @param {string} name
 */
function asciiLower(name) {
  return name.replace(/[A-Z]+/g, (letters) => letters.toLowerCase());
}

/**
 * Why chordwatch cannot take this key.
 * @param {string} accelerator
 * @param {string} key
 */
function keyRefusal(accelerator, key) {
  const lower = asciiLower(key);
  const base = shifted.get(lower);
  if (base !== undefined) {
    const why = `"${key}" is typed with Shift on the ANSI layout; write "Shift+${base}"`;
    return refusal(accelerator, 'shifted-character', why);
  }
  if (unregistrable.has(lower)) {
    const why = `macOS cannot take "${key}" as a system-wide hot key`;
    return refusal(accelerator, 'cannot-register', why);
  }
  return refusal(accelerator, 'unknown-key', `chordwatch has no key "${key}"`);
}

// Blanks around a "+" are allowed, as in Electron's accelerators.
const blanks = /^[ \t]+|[ \t]+$/g;

/**
 * The key code and modifier mask of an Electron-style accelerator: modifiers first, then exactly
 * one key, joined by "+", in any letter case. Throws a RangeError (code ERR_BAD_ACCELERATOR, with
 * its kind) for what chordwatch cannot take: the first fault from the left, the key last.
 * @param {string} accelerator
 * @returns {KeyCombination}
 */
function parseAccelerator(accelerator) {
  if (typeof accelerator !== 'string') {
    const message = `an accelerator is a string such as "Command+Shift+K", not ${describe(accelerator)}`;
    throw Object.assign(new TypeError(message), { code: 'ERR_INVALID_ARG_TYPE' });
  }
  const parts = accelerator.split('+').map((part) => part.replace(blanks, ''));
  const key = /** @type {string} */ (parts.pop());
  let modifiers = 0;
  for (const part of parts) {
    if (part === '') {
      throw refusal(accelerator, 'empty-part', 'an empty part (the + key is "Shift+=")');
    }
    const bit = modifierBits.get(asciiLower(part));
    if (bit === undefined) {
      throw refusal(accelerator, 'not-a-modifier', `"${part}" is not a modifier`);
    }
    if ((modifiers & bit) !== 0) {
      throw refusal(accelerator, 'repeated-modifier', `"${part}" names a modifier given already`);
    }
    modifiers |= bit;
  }
  if (key === '') {
    throw refusal(accelerator, 'no-key', 'no key after the modifiers');
  }
  const keyCode = keyCodes.get(asciiLower(key));
  if (keyCode === undefined) {
    throw keyRefusal(accelerator, key);
  }
  return { keyCode, modifiers };
}

/**
 * The combination an owner gave, checked as chordwatch checks its command line.
 * @param {string | KeyCombination} accelerator
 * @returns {KeyCombination}
 */
function keyCombination(accelerator) {
  if (typeof accelerator === 'string') {
    return parseAccelerator(accelerator);
  }
  if (typeof accelerator !== 'object' || accelerator === null) {
    const expected = 'a string such as "Command+Shift+K" or { keyCode, modifiers }';
    const message = `an accelerator is ${expected}, not ${describe(accelerator)}`;
    throw Object.assign(new TypeError(message), { code: 'ERR_INVALID_ARG_TYPE' });
  }
  const keyCode = wholeNumber('keyCode', accelerator.keyCode, 0, 127, 'a key position');
  const { modifiers } = accelerator;
  if (typeof modifiers !== 'number') {
    throw invalidType('modifiers', 'a number (a sum of 256, 512, 2048 and 4096, or 0)', modifiers);
  }
  if (!Number.isInteger(modifiers) || (modifiers & ~allModifiers) !== 0) {
    throw outOfRange(`modifiers ${modifiers}: chordwatch takes a sum of 256, 512, 2048 and 4096, or 0`);
  }
  return { keyCode, modifiers };
}

module.exports = { parseAccelerator, keyCombination, keyNames: [...keyCodes.keys()] };
