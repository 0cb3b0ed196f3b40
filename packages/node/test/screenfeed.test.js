'use strict';

// screenfeed through the package, against the real program on a virtual desktop: each change of
// the screens once, the latest layout at hand, a restart that repeats nothing.

const assert = require('node:assert/strict');
const { execFileSync, spawn } = require('node:child_process');
const { afterEach, beforeEach, test } = require('node:test');
const { watchWorkAreas, readWorkAreasOnce } = require('@chordwatch/node');
const { VirtualDesktop } = require('@chordwatch/node/testing');
const { Transcript, eventually, helpers, standIns, withDeadline } = require('./support');

/** @type {VirtualDesktop} */
let desktop;
/** @type {import('@chordwatch/node').WorkAreas[]} */
let watches = [];

beforeEach(async () => {
  desktop = await VirtualDesktop.start();
});

afterEach(async () => {
  await Promise.all(watches.map((watch) => watch.stop()));
  watches = [];
  await desktop.stop();
});

/** @param {Partial<import('@chordwatch/node').WorkAreasOptions>} [options] */
function start(options = {}) {
  const watch = watchWorkAreas({ env: desktop.env, ...options });
  watches.push(watch);
  return { watch, transcript: new Transcript(watch, ['workAreas', 'restart', 'error', 'end']) };
}

/** @param {Transcript} transcript @param {...string} names */
async function expectNames(transcript, ...names) {
  assert.deepEqual(await transcript.nextNames(names.length), names, transcript.describe());
}

/**
 * @param {Transcript} transcript
 * @param {number[][]} records [x, y, width, height] of each screen
 */
async function expectAreas(transcript, records) {
  const areas = records.map(([x, y, width, height]) => ({ x, y, width, height }));
  assert.deepEqual(await transcript.next(), ['workAreas', areas], transcript.describe());
  return areas;
}

const primary = { frame: { x: 0, y: 0, width: 1440, height: 900 }, visibleFrame: { x: 0, y: 70, width: 1440, height: 805 } };
const dockLeft = '0,0,1440,900/70,0,1370,875';
const second = '1440,0,1920,1080/1440,0,1920,1055';

test('an event at start and for each change, the latest at hand, none for the same', async () => {
  await desktop.screens([primary]);
  const { watch, transcript } = start();
  assert.equal(watch.current, null);
  const first = await expectAreas(transcript, [[0, 25, 1440, 805]]);
  assert.deepEqual(watch.current, first);
  assert.deepEqual(await withDeadline(watch.ready, 'the first layout'), first);

  await desktop.screens([primary, second]);
  const both = await expectAreas(transcript, [[0, 25, 1440, 805], [1440, -155, 1920, 1055]]);
  assert.deepEqual(watch.current, both);

  await desktop.screens([dockLeft, second]);
  await expectAreas(transcript, [[70, 25, 1370, 875], [1440, -155, 1920, 1055]]);

  // No notification: screenfeed's quarter-second look finds it.
  await desktop.screens([dockLeft], { quiet: true });
  await expectAreas(transcript, [[70, 25, 1370, 875]]);

  await desktop.screens([dockLeft]);
  assert.ok(await transcript.quiet(), transcript.describe());

  await watch.stop();
  assert.deepEqual(await transcript.next(), ['end', { error: null }]);
});

test('no screen at start: [] at once, as the latest and as ready, until one comes', async () => {
  await desktop.screens([]);
  const { watch, transcript } = start();
  assert.deepEqual(await transcript.next(), ['workAreas', []], transcript.describe());
  assert.deepEqual([watch.current, await withDeadline(watch.ready, 'the first layout')], [[], []]);
  assert.ok(await transcript.quiet(), transcript.describe());
  await desktop.screens([primary]);
  await expectAreas(transcript, [[0, 25, 1440, 805]]);
});

test('a restarted screenfeed repeats no layout the owner has, and tells a new one', async () => {
  const { watch, transcript } = start();
  await expectAreas(transcript, [[0, 25, 1440, 805]]);
  const first = /** @type {number} */ (watch.pid);
  process.kill(first, 'SIGKILL');
  const [name, report] = /** @type {[string, any]} */ (await transcript.next());
  assert.deepEqual([name, report.restarts, report.error.code], ['restart', 1, 'ERR_UNEXPECTED_END']);
  await eventually(async () => watch.pid !== undefined && watch.pid !== first, 'the new screenfeed');
  assert.ok(await transcript.quiet(), `the same layout again: ${transcript.describe()}`);
  assert.deepEqual(watch.current, [{ x: 0, y: 25, width: 1440, height: 805 }], 'the latest holds across the restart');
  await desktop.screens([primary, second]);
  await expectAreas(transcript, [[0, 25, 1440, 805], [1440, -155, 1920, 1055]]);

  // A restart that finds no screen says so, rather than keeping the last layout.
  await desktop.screens([], { quiet: true });
  process.kill(/** @type {number} */ (watch.pid), 'SIGKILL');
  await expectNames(transcript, 'restart');
  assert.deepEqual(await transcript.next(), ['workAreas', []], transcript.describe());
  assert.deepEqual(watch.current, []);
});

test('the one look: the work areas now, or null without screens', async () => {
  await desktop.screens([primary, second]);
  assert.deepEqual(await readWorkAreasOnce({ env: desktop.env }), [
    { x: 0, y: 25, width: 1440, height: 805 },
    { x: 1440, y: -155, width: 1920, height: 1055 },
  ]);
  await desktop.screens([]);
  assert.equal(await readWorkAreasOnce({ env: desktop.env }), null);
  const error = await readWorkAreasOnce({ helpers: '/nonexistent' }).catch((failure) => failure);
  assert.deepEqual([error.code, error.cause.code], ['ERR_START_FAILED', 'ENOENT']);
});

test('the one look takes a signal and a time limit; a signal aborted already starts nothing', async () => {
  const stuck = standIns({ screenfeed: 'exec sleep 60' });
  await assert.rejects(readWorkAreasOnce({ helpers: stuck, timeout: 200 }), {
    name: 'TimeoutError',
    code: 'ERR_TIMEOUT',
    message: 'screenfeed did not end within 200 ms and was killed',
    args: ['--once'],
    signal: 'SIGKILL',
  });
  const reason = new Error('no longer wanted');
  const controller = new AbortController();
  const looking = readWorkAreasOnce({ helpers: stuck, signal: controller.signal });
  controller.abort(reason);
  await assert.rejects(looking, { name: 'AbortError', code: 'ABORT_ERR', cause: reason, signal: 'SIGKILL' });
  // Aborted already: a folder that holds no screenfeed would fail any start.
  await assert.rejects(readWorkAreasOnce({ helpers: '/nonexistent', signal: AbortSignal.abort(reason) }), { name: 'AbortError', cause: reason });
  await assert.rejects(readWorkAreasOnce({ timeout: 0 }), { name: 'RangeError', message: /timeout 0/ });
});

test('a watch started with a signal aborted already: nothing started, ready rejected', async () => {
  const { watch, transcript } = start({ signal: AbortSignal.abort() });
  assert.equal(watch.pid, undefined);
  await assert.rejects(watch.ready, { name: 'AbortError', args: [], command: `${helpers}/screenfeed` });
  assert.deepEqual(await transcript.next(), ['end', { error: null }]);
  assert.ok(await transcript.quiet(), transcript.describe());
  assert.equal(watch.current, null);
});

test('a screenfeed that cannot start: an error event and the end, no restart; or ready alone', async () => {
  const { watch, transcript } = start({ helpers: '/nonexistent' });
  const [name, error] = /** @type {[string, any]} */ (await transcript.next());
  assert.deepEqual([name, error.code, error.program], ['error', 'ERR_START_FAILED', 'screenfeed']);
  assert.deepEqual(await transcript.next(), ['end', { error }]);
  await assert.rejects(watch.ready, { code: 'ERR_START_FAILED' });

  const awaited = start({ helpers: '/nonexistent' });
  await assert.rejects(awaited.watch.ready, { code: 'ERR_START_FAILED' });
  const [endName] = await awaited.transcript.next();
  assert.equal(endName, 'end', awaited.transcript.describe());
});

// Stand-ins for a desktop that does not answer: screenfeed that writes nothing, and a look with
// --once that never ends. Each look sleeps for a time of its own, to be found in the process table.
const silentLook = (/** @type {number} */ seconds, /** @type {string} */ run) => standIns({ screenfeed: `[ "$1" = --once ] && exec sleep ${seconds}\n${run}` });
/** The looks that sleep so long, in the whole process table: one whose owner ended has another parent. */
function looksRunning(/** @type {number} */ seconds) {
  const table = execFileSync('ps', ['-A', '-o', 'stat=,args='], { encoding: 'utf8' });
  return table.split('\n').filter((row) => /^\s*[^Z\s]\S*\s+sleep (\S+)$/.exec(row)?.[1] === String(seconds));
}

test('stop() ends every process of the watch within its grace, the one look included', async () => {
  const cases = [
    { what: 'screenfeed ends with its input', run: 'exec cat >/dev/null', error: null, seconds: 601 },
    { what: 'screenfeed outlives its input', run: 'exec sleep 60', error: 'ERR_STOP_TIMEOUT', seconds: 602 },
  ];
  for (const { what, run, error, seconds } of cases) {
    const { watch } = start({ helpers: silentLook(seconds, run), stopTimeout: 300 });
    await eventually(async () => looksRunning(seconds).length === 1, `${what}: the look`);
    const end = await withDeadline(watch.stop(), `${what}: the end`, 5000);
    assert.equal(end.error?.code ?? null, error, what);
    assert.deepEqual(looksRunning(seconds), [], what);
  }
});

test('after unref() the owner ends while the look still waits, and the look ends with it', async () => {
  const helpers = silentLook(603, 'exec cat >/dev/null');
  const owner = [
    "const { watchWorkAreas } = require('@chordwatch/node');",
    `const watch = watchWorkAreas({ helpers: ${JSON.stringify(helpers)} });`,
    "watch.on('error', () => {});",
    'watch.unref();',
  ].join('\n');
  const child = spawn(process.execPath, ['-e', owner], { cwd: __dirname, stdio: 'inherit' });
  const ended = new Promise((resolve) => child.once('exit', (code, signal) => resolve({ code, signal })));
  try {
    assert.deepEqual(await withDeadline(ended, 'the owner\'s end', 5000), { code: 0, signal: null });
  } finally {
    child.kill('SIGKILL');
  }
  await eventually(async () => looksRunning(603).length === 0, 'the look ended with its owner');
});

test('nothing comes after the end: a look that ends later changes nothing', async () => {
  // screenfeed that ends at once, a look that ends with no line a moment later, and a policy
  // that gives up at the first end.
  const helpers = silentLook(0.5, 'exit 1');
  const { watch, transcript } = start({ helpers, restartPolicy: { restartsInARow: 0 } });
  await expectNames(transcript, 'error', 'end');
  await eventually(async () => looksRunning(0.5).length === 0, 'the look ended');
  assert.ok(await transcript.quiet(), transcript.describe());
  assert.equal(watch.current, null);
});

test('the watch rides on none of its own listeners: removeAllListeners() breaks nothing', async () => {
  await desktop.screens([primary]);
  const { watch } = start();
  watch.removeAllListeners();
  assert.deepEqual(await withDeadline(watch.ready, 'the first layout'), [{ x: 0, y: 25, width: 1440, height: 805 }]);
  assert.deepEqual(await withDeadline(watch.stop(), 'the end'), { error: null });

  const controller = new AbortController();
  const aborted = start({ signal: controller.signal });
  aborted.watch.removeAllListeners();
  controller.abort();
  await assert.rejects(withDeadline(aborted.watch.ready, 'the rejection'), { name: 'AbortError' });
  assert.deepEqual(await withDeadline(aborted.watch.stop(), 'the end'), { error: null });
});
