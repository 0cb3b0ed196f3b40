'use strict';

// unref() holds for the runs a supervisor starts later: an owner process that unref'd a shortcut
// or a watch, and whose program was restarted since, still ends by itself, and the restarted
// program ends with it.

const assert = require('node:assert/strict');
const { spawn } = require('node:child_process');
const path = require('node:path');
const { test } = require('node:test');
const { eventually, isRunning, standIns, withDeadline } = require('./support');

const packageFolder = path.resolve(__dirname, '..');

// The first run ends at once, unasked; the next one runs until its input closes.
const crashThenRun = (/** @type {string} */ firstLine) =>
  `marker="$(dirname "$0")/started"\n` +
  `if [ -e "$marker" ]; then echo '${firstLine}'; exec cat >/dev/null; fi\n` +
  'touch "$marker"; exit 1';

const cases = [
  {
    what: 'a shortcut',
    start: 'startShortcut({ accelerator: "Command+K", helpers, restartPolicy: { firstDelayMs: 10 } })',
    helpers: { chordwatch: crashThenRun('READY') },
  },
  {
    what: 'a watch',
    start: 'watchWorkAreas({ helpers, restartPolicy: { firstDelayMs: 10 } })',
    // The one look at each start answers at once.
    helpers: { screenfeed: `if [ "$1" = --once ]; then echo '[[0,0,1,1]]'; exit 0; fi\n${crashThenRun('[[0,0,1,1]]')}` },
  },
];

/**
 * An owner that unrefs at once and holds itself open only until the restart has started the next
 * run; then it has nothing of its own left, and ends unless the restarted run holds it.
 * @param {string} start
 */
function ownerScript(start) {
  return `
    const { startShortcut, watchWorkAreas } = require(${JSON.stringify(packageFolder)});
    const helpers = process.argv[1];
    const supervised = ${start};
    supervised.unref();
    const hold = setInterval(() => {}, 1000);
    supervised.once('restart', () => {
      clearInterval(hold);
      console.log(supervised.pid);
    });
  `;
}

test('after unref(), a run started by a restart is unref\'d too: the owner still ends', async () => {
  for (const { what, start, helpers } of cases) {
    const owner = spawn(process.execPath, ['-e', ownerScript(start), standIns(helpers)], { stdio: ['ignore', 'pipe', 'pipe'] });
    let stdout = '';
    let stderr = '';
    owner.stdout.on('data', (data) => (stdout += data));
    owner.stderr.on('data', (data) => (stderr += data));
    const ended = new Promise((resolve) => owner.once('exit', (code, signal) => resolve({ code, signal })));
    try {
      assert.deepEqual(await withDeadline(ended, `end of the owner of ${what}`), { code: 0, signal: null }, `${what}: ${stderr}`);
    } finally {
      owner.kill('SIGKILL');
    }
    assert.equal(stderr, '', what);
    const restarted = Number(stdout);
    assert.ok(Number.isInteger(restarted) && restarted > 0, `${what}: the restarted run's pid, in ${JSON.stringify(stdout)}`);
    await eventually(async () => !isRunning(restarted), `the end of ${what}'s restarted program with its owner`);
  }
});
