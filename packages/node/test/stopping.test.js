'use strict';

// How the long-lived shortcut and watch end at stop(), on stand-ins that end as the test needs: a
// kill at the grace is the end's error, the pid names a live run or nothing, and nothing of the
// ending run reaches the owner once it has asked for the end.

const assert = require('node:assert/strict');
const { afterEach, test } = require('node:test');
const { startChordwatch } = require('../lib/chordwatch');
const { Shortcut } = require('../lib/shortcut');
const { WorkAreas } = require('../lib/screenfeed');
const { TestClock, Transcript, eventually, isRunning, standIns, withDeadline } = require('./support');

const shortcutReports = ['ready', 'active', 'register', 'shortcutUnavailable', 'restart', 'error', 'end'];
const watchReports = ['workAreas', 'restart', 'error', 'end'];
const layout = '[[0,0,640,480]]';
// screenfeed's one look answers at once, with the same layout the run writes first.
const oneLook = `if [ "$1" = --once ]; then echo '${layout}'; exit 0; fi`;

/** @type {(Shortcut | WorkAreas)[]} */
let started = [];

afterEach(async () => {
  await Promise.all(started.map((supervised) => supervised.stop()));
  started = [];
});

/**
 * The two supervised kinds, each started on a stand-in program with the given body, and the first
 * news each gives of a run that is up: chordwatch's READY, screenfeed's first layout.
 */
const kinds = [
  {
    kind: 'shortcut',
    /** @param {string} body @param {object} [options] @param {object} [seams] */
    start(body, options = {}, seams = {}) {
      const shortcut = new Shortcut({ accelerator: 'Command+K', helpers: standIns({ chordwatch: body }), ...options }, seams);
      started.push(shortcut);
      return { supervised: shortcut, transcript: new Transcript(shortcut, shortcutReports) };
    },
    up: 'ready',
    // Lines the ending run writes once its input has closed.
    lastWords: 'echo ACTIVE; echo REGISTER; echo "ERROR: shortcut is unavailable (-9878)"; echo READY',
    writeUp: 'echo READY',
  },
  {
    kind: 'watch',
    /** @param {string} body @param {object} [options] @param {object} [seams] */
    start(body, options = {}, seams = {}) {
      const watch = new WorkAreas({ helpers: standIns({ screenfeed: `${oneLook}\n${body}` }), ...options }, seams);
      started.push(watch);
      return { supervised: watch, transcript: new Transcript(watch, watchReports) };
    },
    up: 'workAreas',
    lastWords: "echo '[[0,0,800,600]]'; echo '[[0,0,1024,768],[1024,0,640,480]]'",
    writeUp: `echo '${layout}'`,
  },
];

test('a stop() that had to kill ends with StopTimeoutError, in its promise and in the end alone', async () => {
  for (const { kind, start, up, writeUp } of kinds) {
    // Outlives its input's end: sleep reads nothing.
    const { supervised, transcript } = start(`${writeUp}; exec sleep 60`, { stopTimeout: 300 });
    assert.equal((await transcript.next())[0], up, `${kind}: ${transcript.describe()}`);
    const pid = /** @type {number} */ (supervised.pid);
    const end = await withDeadline(supervised.stop(), `the ${kind}'s end`);
    assert.deepEqual([end.error?.name, end.error?.code, end.error?.signal], ['StopTimeoutError', 'ERR_STOP_TIMEOUT', 'SIGKILL'], kind);
    // Asked for: the end tells it, and no error event repeats it.
    assert.deepEqual(await transcript.next(), ['end', end], `${kind}: ${transcript.describe()}`);
    assert.ok(await transcript.quiet(), `${kind}: ${transcript.describe()}`);
    assert.ok(!isRunning(pid), `${kind}: the stuck program was killed`);
  }
});

test('pid: the live run\'s, undefined between runs and after stop(), never a dead process\'s', async () => {
  for (const { kind, start, up, writeUp } of kinds) {
    const clock = new TestClock();
    const { supervised, transcript } = start(`${writeUp}; exec cat >/dev/null`, {}, { clock });
    assert.equal((await transcript.next())[0], up, `${kind}: ${transcript.describe()}`);
    const first = /** @type {number} */ (supervised.pid);
    assert.ok(isRunning(first), kind);

    process.kill(first, 'SIGKILL');
    await eventually(async () => clock.timers.length === 1, `the ${kind}'s restart waiting`);
    assert.equal(supervised.pid, undefined, `${kind}: between runs`);

    clock.advance(60000);
    assert.equal((await transcript.next())[0], 'restart', `${kind}: ${transcript.describe()}`);
    const second = supervised.pid;
    assert.ok(second !== undefined && second !== first && isRunning(second), `${kind}: the restarted run's pid, ${second}`);

    await withDeadline(supervised.stop(), `the ${kind}'s end`);
    assert.equal(supervised.pid, undefined, `${kind}: after stop()`);
  }
});

test('nothing of the ending run reaches the owner after stop(): its lines, its layouts', async () => {
  for (const { kind, start, up, writeUp, lastWords } of kinds) {
    const { supervised, transcript } = start(`${writeUp}; cat >/dev/null; ${lastWords}`);
    assert.equal((await transcript.next())[0], up, `${kind}: ${transcript.describe()}`);
    const before = supervised instanceof WorkAreas ? supervised.current : null;
    assert.deepEqual(await withDeadline(supervised.stop(), `the ${kind}'s end`), { error: null }, kind);
    assert.deepEqual(await transcript.next(), ['end', { error: null }], `${kind}: ${transcript.describe()}`);
    assert.ok(await transcript.quiet(), `${kind}: ${transcript.describe()}`);
    if (supervised instanceof WorkAreas) {
      assert.deepEqual(supervised.current, before, 'the latest layout is the one before stop()');
    }
  }
});

test('nor of an agent started alone: after stop(), its lines are no news and its end is the last', async () => {
  const { writeUp, lastWords } = kinds[0];
  const agent = startChordwatch({ accelerator: 'Command+K', helpers: standIns({ chordwatch: `${writeUp}; cat >/dev/null; ${lastWords}` }) });
  started.push(agent);
  const transcript = new Transcript(agent, shortcutReports);
  await agent.ready;
  assert.deepEqual(await transcript.next(), ['ready'], transcript.describe());
  const asked = { exitCode: 0, signal: null, asked: true, error: null };
  assert.deepEqual(await withDeadline(agent.stop(), 'the agent\'s end'), asked);
  assert.deepEqual(await transcript.next(), ['end', asked], transcript.describe());
  assert.ok(await transcript.quiet(), transcript.describe());
});
