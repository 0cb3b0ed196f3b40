'use strict';

// An owner's listener that throws: the package handles every later line, settles `ready`,
// restarts and ends as it would have, stops cleanly and leaves nothing running, while each throw
// reaches Node once as an uncaught exception. The owner runs as a process of its own, on
// stand-ins, so that what reaches Node is the owner's to see.

const assert = require('node:assert/strict');
const { execFile } = require('node:child_process');
const path = require('node:path');
const { test } = require('node:test');
const { deadlineMs, isRunning, standIns } = require('./support');

const owner = path.join(__dirname, 'owner', 'throwing-listeners.cjs');
const thrown = (/** @type {string} */ name) => `the owner's ${name} listener`;

// Each line is written with the others in one chunk; the input's end is the end asked for.
const chordwatchLines = "printf 'REGISTER\\nREADY\\nACTIVE\\n'; exec cat >/dev/null";
// Ends unasked at its first start, and is ready at the next.
const chordwatchRestarted = "[ -e \"$0.ran\" ] && { printf 'READY\\n'; exec cat >/dev/null; }; : >\"$0.ran\"; exit 1";
const badCommandLine = 'exit 2';
// The look with --once writes a line too, so that it never tells of no screen.
const look = "[ \"$1\" = --once ] && { printf '[[0,0,10,10]]\\n'; exit 0; }";
const screenfeedLines = (/** @type {string} */ lines) => `${look}\nprintf '${lines}'; exec cat >/dev/null`;
const screenfeedRestarted = `${look}\n${chordwatchRestarted.replace("'READY\\n'", "'[[0,0,10,10]]\\n'")}`;
const small = { x: 0, y: 0, width: 10, height: 10 };
const wide = { x: 0, y: 0, width: 20, height: 20 };

const cases = [
  {
    what: "a shortcut's 'register' thrown before READY and ACTIVE in the same chunk",
    kind: 'shortcut', chordwatch: chordwatchLines, throwOn: ['register'], awaitReady: true, reports: 3,
    seen: { heard: ['register', 'ready', 'active', 'end'], uncaught: [thrown('register')], ready: 'resolved', isRegistered: true, stop: null },
  },
  {
    what: "a shortcut's every line thrown, and its asked 'end'",
    kind: 'shortcut', chordwatch: chordwatchLines, throwOn: ['register', 'ready', 'active', 'end'], awaitReady: true, reports: 3,
    seen: {
      heard: ['register', 'ready', 'active', 'end'],
      uncaught: ['register', 'ready', 'active', 'end'].map(thrown),
      ready: 'resolved',
      isRegistered: true,
      stop: null,
    },
  },
  {
    what: "a shortcut's 'restart' thrown in the restart's timer",
    kind: 'shortcut', chordwatch: chordwatchRestarted, throwOn: ['restart'], awaitReady: true, reports: 2,
    seen: { heard: ['restart', 'ready', 'end'], uncaught: [thrown('restart')], ready: 'resolved', isRegistered: false, stop: null },
  },
  {
    what: "a shortcut's 'error' and 'end' thrown as it gives up",
    kind: 'shortcut', chordwatch: badCommandLine, throwOn: ['error', 'end'], awaitReady: false, reports: 2,
    seen: { heard: ['error', 'end'], uncaught: [thrown('error'), thrown('end')], isRegistered: false },
  },
  {
    what: "an agent's 'register' thrown before READY and ACTIVE in the same chunk",
    kind: 'agent', chordwatch: chordwatchLines, throwOn: ['register'], awaitReady: true, reports: 3,
    seen: { heard: ['register', 'ready', 'active', 'end'], uncaught: [thrown('register')], ready: 'resolved', isRegistered: true, stop: null },
  },
  {
    what: "an agent's 'error' thrown before its 'end'",
    kind: 'agent', chordwatch: badCommandLine, throwOn: ['error'], awaitReady: false, reports: 2,
    seen: { heard: ['error', 'end'], uncaught: [thrown('error')], isRegistered: false },
  },
  {
    what: "a watch's 'badLine' thrown before a layout in the same chunk",
    kind: 'watch', screenfeed: screenfeedLines('nonsense\\n[[0,0,10,10]]\\n'), throwOn: ['badLine'], awaitReady: true, reports: 2,
    seen: { heard: ['badLine', 'workAreas', 'end'], uncaught: [thrown('badLine')], ready: [small], current: [small], stop: null },
  },
  {
    what: "a watch's 'workAreas' thrown for each of two layouts in the same chunk",
    kind: 'watch', screenfeed: screenfeedLines('[[0,0,10,10]]\\n[[0,0,20,20]]\\n'), throwOn: ['workAreas'], awaitReady: true, reports: 2,
    seen: { heard: ['workAreas', 'workAreas', 'end'], uncaught: [thrown('workAreas'), thrown('workAreas')], ready: [small], current: [wide], stop: null },
  },
  {
    what: "a watch's 'restart' thrown in the restart's timer",
    kind: 'watch', screenfeed: screenfeedRestarted, throwOn: ['restart'], awaitReady: true, reports: 2,
    seen: { heard: ['restart', 'workAreas', 'end'], uncaught: [thrown('restart')], ready: [small], current: [small], stop: null },
  },
];

/**
 * Runs the owner on one case; what it printed, its exit status and its standard error.
 * @param {Record<string, unknown>} testCase
 * @param {string} helpers
 * @returns {Promise<{ seen: any, code: number | null, stderr: string }>}
 */
function runOwner(testCase, helpers) {
  return new Promise((resolve) => {
    // The owner gives up at the deadline and says what it saw; one still running after that is
    // killed, having been kept alive by the package.
    const env = { ...process.env, CHORDWATCH_HELPERS: helpers, OWNER_DEADLINE_MS: String(deadlineMs) };
    const settings = { env, timeout: 2 * deadlineMs, killSignal: /** @type {const} */ ('SIGKILL') };
    execFile(process.execPath, [owner, JSON.stringify(testCase)], settings, (error, stdout, stderr) => {
      const code = error ? (typeof error.code === 'number' ? error.code : null) : 0;
      resolve({ seen: stdout === '' ? null : JSON.parse(stdout), code, stderr });
    });
  });
}

for (const { what, seen: expected, chordwatch = 'exit 0', screenfeed = 'exit 0', ...testCase } of cases) {
  test(`the package goes on past ${what}`, async () => {
    const helpers = standIns({ chordwatch, screenfeed, badgestamp: 'exit 0' });
    const { seen, code, stderr } = await runOwner(testCase, helpers);
    assert.deepEqual({ code, stderr, unfinished: seen?.unfinished }, { code: 0, stderr: '', unfinished: undefined }, JSON.stringify(seen));
    const { pids, ...rest } = seen;
    assert.deepEqual(rest, expected);
    for (const pid of pids) {
      assert.equal(isRunning(pid), false, `pid ${pid} left running`);
    }
  });
}
