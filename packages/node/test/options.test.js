'use strict';

// Every option is checked at the call, as Node's own functions check theirs: a wrong type is a
// TypeError that names what was expected, a number out of range a RangeError, and a time limit is
// one a timer holds, never a wait that fires at once.

const assert = require('node:assert/strict');
const { test } = require('node:test');
const { startShortcut, startChordwatch, watchWorkAreas, readWorkAreasOnce, stampIcon } = require('@chordwatch/node');
const { VirtualDesktop } = require('@chordwatch/node/testing');
const { isRunning, standIns, withDeadline } = require('./support');

const accelerator = 'Command+Shift+K';
// Past what Node's timers hold, each of these fired at once.
const pastTimers = [Infinity, 2 ** 31, 3e9];

/** Each call the owner may make with a bad option, made with these options. */
const calls = {
  startShortcut: (/** @type {any} */ options) => startShortcut({ accelerator, ...options }),
  startChordwatch: (/** @type {any} */ options) => startChordwatch({ accelerator, ...options }),
  watchWorkAreas: (/** @type {any} */ options) => watchWorkAreas(options),
  readWorkAreasOnce: (/** @type {any} */ options) => readWorkAreasOnce(options),
  stampIcon: (/** @type {any} */ options) => stampIcon('/tmp/badge.png', '/tmp/target', options),
  'VirtualDesktop.start': (/** @type {any} */ options) => VirtualDesktop.start(options),
};

/**
 * What a call does with these options: thrown at the call, or rejected for a call that returns a
 * promise. Nothing is started for a refused option, so a call that is not refused has failed.
 * @param {keyof typeof calls} name
 * @param {object} options
 */
async function refusal(name, options) {
  let outcome;
  try {
    outcome = calls[name](options);
  } catch (error) {
    return error;
  }
  if (outcome instanceof Promise) {
    return outcome.then(() => null, (error) => error);
  }
  await outcome.stop();
  return null;
}

test('a time limit past what a timer holds is refused at the call, as out of range', async () => {
  const limits = {
    startShortcut: ['startTimeout', 'stopTimeout'],
    startChordwatch: ['startTimeout', 'stopTimeout'],
    watchWorkAreas: ['stopTimeout'],
    readWorkAreasOnce: ['timeout'],
    stampIcon: ['timeout'],
    'VirtualDesktop.start': ['startTimeout'],
  };
  for (const [call, names] of Object.entries(limits)) {
    for (const name of names) {
      for (const value of pastTimers) {
        const what = `${call}({ ${name}: ${value} })`;
        const error = await refusal(/** @type {keyof typeof calls} */ (call), { helpers: '/nonexistent', [name]: value });
        assert.deepEqual([error?.name, error?.code], ['RangeError', 'ERR_OUT_OF_RANGE'], `${what}: ${error}`);
        assert.match(error.message, new RegExp(`^${name} .*at most 2147483647`), what);
      }
    }
  }
  for (const name of ['firstDelayMs', 'longestDelayMs', 'steadyMs']) {
    for (const value of pastTimers) {
      const error = await refusal('startShortcut', { helpers: '/nonexistent', restartPolicy: { [name]: value } });
      assert.deepEqual([error?.name, error?.code], ['RangeError', 'ERR_OUT_OF_RANGE'], `restartPolicy.${name}: ${value}`);
    }
  }
});

test('the longest limit a timer holds is a wait, not a kill at once', async () => {
  // A chordwatch that answers READY after 0.3 s, and ends with its input.
  const helpers = standIns({ chordwatch: 'sleep 0.3; echo READY; exec cat >/dev/null' });
  const longest = 2 ** 31 - 1;
  const agent = startChordwatch({ accelerator, helpers, startTimeout: longest, stopTimeout: longest });
  await withDeadline(agent.ready, 'READY');
  assert.ok(isRunning(/** @type {number} */ (agent.pid)));
  const ending = await withDeadline(agent.stop(), 'the end');
  assert.deepEqual(ending, { exitCode: 0, signal: null, asked: true, error: null });
  const shortcut = startShortcut({ accelerator, helpers, startTimeout: longest, restartPolicy: { longestDelayMs: longest } });
  await withDeadline(shortcut.ready, 'READY');
  assert.deepEqual(await withDeadline(shortcut.stop(), 'the end'), { error: null });
});

test('an option of the wrong type is a TypeError that names what was expected', async () => {
  const cases = [
    { call: 'startShortcut', options: { ownerPid: '4247' }, expected: /^ownerPid must be a number \(a process id\), not "4247"$/ },
    { call: 'startChordwatch', options: { ownerPid: '4247' }, expected: /^ownerPid must be a number/ },
    { call: 'startShortcut', options: { accelerator: { keyCode: '40', modifiers: 256 } }, expected: /^keyCode must be a number \(a key position\), not "40"$/ },
    { call: 'startShortcut', options: { accelerator: { keyCode: 40, modifiers: '256' } }, expected: /^modifiers must be a number/ },
    { call: 'startShortcut', options: { startTimeout: '5000' }, expected: /^startTimeout must be a number of milliseconds, not "5000"$/ },
    { call: 'startChordwatch', options: { stopTimeout: '5000' }, expected: /^stopTimeout must be a number of milliseconds/ },
    { call: 'startShortcut', options: { restartPolicy: { firstDelayMs: '10' } }, expected: /^restartPolicy\.firstDelayMs must be a number \(milliseconds\), not "10"$/ },
    { call: 'startShortcut', options: { restartPolicy: { restartsInARow: '3' } }, expected: /^restartPolicy\.restartsInARow must be a number \(a count\)/ },
    { call: 'watchWorkAreas', options: { restartPolicy: 'quick' }, expected: /^restartPolicy must be an object/ },
    { call: 'watchWorkAreas', options: { stopTimeout: '5000' }, expected: /^stopTimeout must be a number of milliseconds/ },
    { call: 'startShortcut', options: { helpers: 42 }, expected: /^helpers must be a string \(a folder\), not number 42$/ },
    { call: 'watchWorkAreas', options: { env: 'VIRTUAL_DESKTOP=/tmp/socket' }, expected: /^env must be an object \(an environment\)/ },
    { call: 'startChordwatch', options: { signal: 'abort' }, expected: /^signal must be an AbortSignal, not "abort"$/ },
    { call: 'watchWorkAreas', options: { signal: {} }, expected: /^signal must be an AbortSignal/ },
    { call: 'readWorkAreasOnce', options: { timeout: '200' }, expected: /^timeout must be a number of milliseconds, not "200"$/ },
    { call: 'readWorkAreasOnce', options: { helpers: ['/opt/helpers'] }, expected: /^helpers must be a string/ },
    { call: 'stampIcon', options: { timeout: '200' }, expected: /^timeout must be a number of milliseconds/ },
    { call: 'stampIcon', options: { signal: true }, expected: /^signal must be an AbortSignal/ },
    { call: 'VirtualDesktop.start', options: { startTimeout: '10000' }, expected: /^startTimeout must be a number of milliseconds/ },
  ];
  for (const { call, options, expected } of cases) {
    const what = `${call}(${JSON.stringify(options)})`;
    const error = await refusal(/** @type {keyof typeof calls} */ (call), options);
    assert.deepEqual([error?.name, error?.code], ['TypeError', 'ERR_INVALID_ARG_TYPE'], `${what}: ${error}`);
    assert.match(error.message, expected, what);
  }
  // Neither options nor paths of another type pass.
  for (const attempt of [() => startShortcut(/** @type {any} */ ('Command+K')), () => watchWorkAreas(/** @type {any} */ ('fast'))]) {
    assert.throws(attempt, { name: 'TypeError', code: 'ERR_INVALID_ARG_TYPE', message: /^options must be an object/ });
  }
  await assert.rejects(stampIcon(/** @type {any} */ (null), '/tmp/target'), { name: 'TypeError', message: /^image must be a string \(a path\)/ });
});

test('a number of the right type out of range is still a RangeError', async () => {
  const cases = [
    { call: 'startShortcut', options: { ownerPid: 0 } },
    { call: 'startShortcut', options: { ownerPid: 2 ** 31 } },
    { call: 'startChordwatch', options: { accelerator: { keyCode: 128, modifiers: 0 } } },
    { call: 'startChordwatch', options: { accelerator: { keyCode: 40, modifiers: 1 } } },
    { call: 'startShortcut', options: { startTimeout: 0 } },
    { call: 'startShortcut', options: { startTimeout: NaN } },
    { call: 'watchWorkAreas', options: { restartPolicy: { restartsInARow: -1 } } },
    { call: 'readWorkAreasOnce', options: { timeout: -5 } },
  ];
  for (const { call, options } of cases) {
    const error = await refusal(/** @type {keyof typeof calls} */ (call), { helpers: '/nonexistent', ...options });
    assert.deepEqual([error?.name, error?.code], ['RangeError', 'ERR_OUT_OF_RANGE'], `${call}(${JSON.stringify(options)}): ${error}`);
  }
});
