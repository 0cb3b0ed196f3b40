// @ts-check
'use strict';

// screenfeed through the module, against the real binary on a virtual desktop: the screens change
// and the owner hears of each change once.

const assert = require('node:assert/strict');
const { afterEach, beforeEach, test } = require('node:test');
const { startScreenfeed, readWorkAreasOnce } = require('..');
const { VirtualDesktop, Transcript, programs } = require('../testing/virtual_desktop');

/** @type {VirtualDesktop} */
let desktop;
/** @type {Transcript[]} */
let transcripts = [];

beforeEach(async () => {
  desktop = await VirtualDesktop.start();
});

afterEach(async () => {
  await Promise.all(transcripts.map((transcript) => transcript.kill()));
  transcripts = [];
  await desktop.stop();
});

function start() {
  const feed = startScreenfeed(programs.screenfeed, { env: desktop.env });
  const transcript = new Transcript(feed, ['workAreas', 'unknown']);
  transcripts.push(transcript);
  return { feed, transcript };
}

/**
 * @param {Transcript} transcript
 * @param {number[][]} records [x, y, width, height] of each screen
 */
async function expectAreas(transcript, records) {
  const areas = records.map(([x, y, width, height]) => ({ x, y, width, height }));
  assert.deepEqual(await transcript.next(), ['workAreas', areas], transcript.describe());
}

const primary = '0,0,1440,900/0,70,1440,805';
const dockLeft = '0,0,1440,900/70,0,1370,875';
const second = '1440,0,1920,1080/1440,0,1920,1055';

test('a line at start, for each change, for one found by polling; none for the same', async () => {
  await desktop.ctl('screens', primary);
  const { feed, transcript } = start();
  await expectAreas(transcript, [[0, 25, 1440, 805]]);

  await desktop.ctl('screens', primary, second);
  await expectAreas(transcript, [[0, 25, 1440, 805], [1440, -155, 1920, 1055]]);

  await desktop.ctl('screens', dockLeft, second);
  await expectAreas(transcript, [[70, 25, 1370, 875], [1440, -155, 1920, 1055]]);

  // No notification: the quarter-second poll finds it.
  await desktop.ctl('screens', '--quiet', dockLeft);
  await expectAreas(transcript, [[70, 25, 1370, 875]]);

  await desktop.ctl('screens', dockLeft);
  assert.ok(await transcript.quiet(), transcript.describe());

  feed.stop();
  const askedEnd = { status: 0, signal: null, asked: true, error: null };
  assert.deepEqual(await transcript.next(), ['end', askedEnd]);
});

test('no screens: nothing until one comes back', async () => {
  await desktop.ctl('screens');
  const { transcript } = start();
  assert.ok(await transcript.quiet(), transcript.describe());
  await desktop.ctl('screens', primary);
  await expectAreas(transcript, [[0, 25, 1440, 805]]);
});

test('the one-shot read: the work areas now, or null without screens', async () => {
  await desktop.ctl('screens', primary, second);
  assert.deepEqual(await readWorkAreasOnce(programs.screenfeed, { env: desktop.env }), [
    { x: 0, y: 25, width: 1440, height: 805 },
    { x: 1440, y: -155, width: 1920, height: 1055 },
  ]);
  await desktop.ctl('screens');
  assert.equal(await readWorkAreasOnce(programs.screenfeed, { env: desktop.env }), null);
});
