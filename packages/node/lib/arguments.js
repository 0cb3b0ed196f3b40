'use strict';

// The owner's arguments, checked at the call as Node's own functions check theirs: a value of the
// wrong type is a TypeError (ERR_INVALID_ARG_TYPE) that names what was expected, a number out of
// range a RangeError (ERR_OUT_OF_RANGE).

// Node's timers hold at most this many milliseconds; a longer wait would fire at once.
const longestTimerMs = 2147483647;

/** What a value is, for an error's message. */
function describe(/** @type {unknown} */ value) {
  if (value === null) {
    return 'null';
  }
  return typeof value === 'string' ? `"${value}"` : `${typeof value} ${String(value)}`;
}

/**
 * A value of the wrong type.
 * @param {string} name
 * @param {string} expected
 * @param {unknown} value
 */
function invalidType(name, expected, value) {
  const error = new TypeError(`${name} must be ${expected}, not ${describe(value)}`);
  return Object.assign(error, { code: 'ERR_INVALID_ARG_TYPE' });
}

/** A number the programs cannot take: a RangeError with Node's code for it. */
function outOfRange(/** @type {string} */ message) {
  return Object.assign(new RangeError(message), { code: 'ERR_OUT_OF_RANGE' });
}

/**
 * A whole number from low to high.
 * @param {string} name
 * @param {unknown} value
 * @param {number} low
 * @param {number} high
 * @param {string} what what the number is, for the messages
 * @returns {number}
 */
function wholeNumber(name, value, low, high, what) {
  if (typeof value !== 'number') {
    throw invalidType(name, `a number (${what})`, value);
  }
  if (!Number.isInteger(value) || value < low || value > high) {
    throw outOfRange(`${name} ${value}: ${what}, a whole number from ${low} to ${high}`);
  }
  return value;
}

/**
 * A number of milliseconds above 0 that a timer holds, or the default when none is given.
 * @template {number | undefined} F
 * @param {string} name
 * @param {unknown} value
 * @param {F} fallback
 * @returns {number | F}
 */
function milliseconds(name, value, fallback) {
  if (value === undefined) {
    return fallback;
  }
  if (typeof value !== 'number') {
    throw invalidType(name, 'a number of milliseconds', value);
  }
  if (!(value > 0 && value <= longestTimerMs)) {
    throw outOfRange(`${name} ${value}: a number of milliseconds above 0, at most ${longestTimerMs}`);
  }
  return value;
}

/**
 * The options object of a call, {} when none is given.
 * @template {object} T
 * @param {T | undefined} options
 * @returns {T}
 */
function optionsObject(options) {
  if (options === undefined) {
    return /** @type {T} */ ({});
  }
  if (typeof options !== 'object' || options === null || Array.isArray(options)) {
    throw invalidType('options', 'an object', options);
  }
  return options;
}

/**
 * The options every start shares, checked: helpers a folder's path, env an object, signal an
 * AbortSignal.
 * @param {{ helpers?: unknown, env?: unknown, signal?: unknown }} options
 */
function checkCommonOptions(options) {
  const { helpers, env, signal } = options;
  if (helpers !== undefined && typeof helpers !== 'string') {
    throw invalidType('helpers', 'a string (a folder)', helpers);
  }
  if (env !== undefined && (typeof env !== 'object' || env === null || Array.isArray(env))) {
    throw invalidType('env', 'an object (an environment)', env);
  }
  checkSignal(signal);
}

/** An AbortSignal, or none; as Node does, anything with `aborted` serves. */
function checkSignal(/** @type {unknown} */ signal) {
  if (signal !== undefined && (typeof signal !== 'object' || signal === null || !('aborted' in signal))) {
    throw invalidType('signal', 'an AbortSignal', signal);
  }
}

module.exports = {
  longestTimerMs,
  describe,
  invalidType,
  outOfRange,
  wholeNumber,
  milliseconds,
  optionsObject,
  checkCommonOptions,
  checkSignal,
};
