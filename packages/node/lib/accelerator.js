'use strict';

// Electron-style accelerators ("Command+Shift+K", "CommandOrControl+F5") turned into chordwatch's
// key code and Carbon modifier mask. A key code names a key's position as macOS numbers the keys of
// the ANSI (US) layout, not the character it types: code 0 is the key labelled A on a US keyboard
// and Q on a French one, so "Command+A" means that position on every layout.

/** Carbon modifier bits, by every name an accelerator may use (compared in lower case). */
const modifierBits = {
  command: 256,
  cmd: 256,
  super: 256,
  meta: 256,
  // chordwatch runs on macOS alone, where CommandOrControl means Command.
  commandorcontrol: 256,
  cmdorctrl: 256,
  shift: 512,
  option: 2048,
  alt: 2048,
  control: 4096,
  ctrl: 4096,
};

// Key positions of the ANSI layout, as macOS's virtual key codes number them.
const letters = {
  a: 0, s: 1, d: 2, f: 3, h: 4, g: 5, z: 6, x: 7, c: 8, v: 9, b: 11, q: 12, w: 13, e: 14,
  r: 15, y: 16, t: 17, o: 31, u: 32, i: 34, p: 35, l: 37, j: 38, k: 40, n: 45, m: 46,
};
const digits = { 1: 18, 2: 19, 3: 20, 4: 21, 6: 22, 5: 23, 9: 25, 7: 26, 8: 28, 0: 29 };
const punctuation = {
  '=': 24, '-': 27, ']': 30, '[': 33, "'": 39, ';': 41, '\\': 42, ',': 43, '/': 44, '.': 47,
  '`': 50,
};
const functionKeys = {
  f1: 122, f2: 120, f3: 99, f4: 118, f5: 96, f6: 97, f7: 98, f8: 100, f9: 101, f10: 109,
  f11: 103, f12: 111, f13: 105, f14: 107, f15: 113, f16: 106, f17: 64, f18: 79, f19: 80, f20: 90,
};
const namedKeys = {
  return: 36, enter: 36, tab: 48, space: 49, backspace: 51, escape: 53, esc: 53, delete: 117,
  home: 115, end: 119, pageup: 116, pagedown: 121, left: 123, right: 124, down: 125, up: 126,
  volumeup: 72, volumedown: 73, volumemute: 74,
};
const keypad = {
  num0: 82, num1: 83, num2: 84, num3: 85, num4: 86, num5: 87, num6: 88, num7: 89, num8: 91,
  num9: 92, numdec: 65, nummult: 67, numadd: 69, numdiv: 75, numsub: 78,
};
/** @type {Record<string, number>} */
const keyCodes = {
  ...letters,
  ...digits,
  ...punctuation,
  ...functionKeys,
  ...namedKeys,
  ...keypad,
};

/** Characters typed with Shift on the ANSI layout, and the key that types them. */
const shifted = {
  '~': '`', '!': '1', '@': '2', '#': '3', $: '4', '%': '5', '^': '6', '&': '7', '*': '8',
  '(': '9', ')': '0', _: '-', plus: '=', '{': '[', '}': ']', '|': '\\', ':': ';', '"': "'",
  '<': ',', '>': '.', '?': '/',
};

const allModifiers = 256 | 512 | 2048 | 4096;

/**
 * @typedef {object} KeyCombination
 * @property {number} keyCode 0 to 127: a key position of the ANSI layout
 * @property {number} modifiers a sum of 256 (Command), 512 (Shift), 2048 (Option), 4096 (Control)
 */

/**
 * Why chordwatch cannot take this key, as a RangeError.
 * @param {string} accelerator
 * @param {string} key
 */
function unknownKey(accelerator, key) {
  const lower = key.toLowerCase();
  if (Object.hasOwn(shifted, lower)) {
    const base = shifted[/** @type {keyof typeof shifted} */ (lower)];
    const why = `"${key}" is typed with Shift on the ANSI layout; write "Shift+${base}"`;
    return new RangeError(`accelerator "${accelerator}": ${why}`);
  }
  return new RangeError(`accelerator "${accelerator}": chordwatch has no key "${key}"`);
}

/**
 * The key code and modifier mask of an Electron-style accelerator: modifiers first, then exactly
 * one key, joined by "+", in any letter case. Throws a RangeError for what chordwatch cannot take.
 * @param {string} accelerator
 * @returns {KeyCombination}
 */
function parseAccelerator(accelerator) {
  if (typeof accelerator !== 'string') {
    throw new TypeError('an accelerator is a string, such as "Command+Shift+K"');
  }
  const parts = accelerator.split('+');
  const key = parts.pop() ?? '';
  let modifiers = 0;
  for (const part of parts) {
    if (part === '') {
      throw new RangeError(`accelerator "${accelerator}": an empty part (the + key is "Shift+=")`);
    }
    const bit = modifierBits[/** @type {keyof typeof modifierBits} */ (part.toLowerCase())];
    if (bit === undefined) {
      throw new RangeError(`accelerator "${accelerator}": "${part}" is not a modifier`);
    }
    modifiers |= bit;
  }
  if (key === '') {
    throw new RangeError(`accelerator "${accelerator}": no key after the modifiers`);
  }
  const lower = key.toLowerCase();
  if (!Object.hasOwn(keyCodes, lower)) {
    throw unknownKey(accelerator, key);
  }
  return { keyCode: keyCodes[lower], modifiers };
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
  const { keyCode, modifiers } = accelerator ?? {};
  if (!Number.isInteger(keyCode) || keyCode < 0 || keyCode > 127) {
    throw new RangeError(`keyCode ${keyCode}: chordwatch takes an integer from 0 to 127`);
  }
  if (!Number.isInteger(modifiers) || (modifiers & ~allModifiers) !== 0) {
    throw new RangeError(
      `modifiers ${modifiers}: chordwatch takes a sum of 256, 512, 2048 and 4096, or 0`,
    );
  }
  return { keyCode, modifiers };
}

module.exports = { parseAccelerator, keyCombination };
