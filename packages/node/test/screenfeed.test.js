'use strict';

// screenfeed through the package, against the real program on a virtual desktop: each change of
// the screens once, the latest layout at hand, a restart that repeats nothing.

const assert = require('node:assert/strict');
const { afterEach, beforeEach, test } = require('node:test');
const { watchWorkAreas, readWorkAreasOnce } = require('@chordwatch/node');
const { VirtualDesktop } = require('@chordwatch/node/testing');
const { Transcript, eventually } = require('./support');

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

test('no screens: nothing, and the latest stays null, until one comes', async () => {
  await desktop.screens([]);
  const { watch, transcript } = start();
  assert.ok(await transcript.quiet(), transcript.describe());
  assert.equal(watch.current, null);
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
  await desktop.screens([primary, second]);
  await expectAreas(transcript, [[0, 25, 1440, 805], [1440, -155, 1920, 1055]]);
});

test('the one look: the work areas now, or null without screens', async () => {
  await desktop.screens([primary, second]);
  assert.deepEqual(await readWorkAreasOnce({ env: desktop.env }), [
    { x: 0, y: 25, width: 1440, height: 805 },
    { x: 1440, y: -155, width: 1920, height: 1055 },
  ]);
  await desktop.screens([]);
  assert.equal(await readWorkAreasOnce({ env: desktop.env }), null);
  await assert.rejects(readWorkAreasOnce({ helpers: '/nonexistent' }), { code: 'ERR_START_FAILED' });
});

test('a screenfeed that cannot start: an error event and the end, no restart', async () => {
  const { transcript } = start({ helpers: '/nonexistent' });
  const [name, error] = /** @type {[string, any]} */ (await transcript.next());
  assert.deepEqual([name, error.code, error.program], ['error', 'ERR_START_FAILED', 'screenfeed']);
  assert.deepEqual(await transcript.next(), ['end', { error }]);
});
