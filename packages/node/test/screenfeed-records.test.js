'use strict';

// Lines that are not screenfeed's layouts, from a stand-in that writes them: the watch passes each
// over, telling it, and the one look refuses each; a record that is not four integers above all.

const assert = require('node:assert/strict');
const { afterEach, test } = require('node:test');
const { readWorkAreasOnce, watchWorkAreas } = require('@chordwatch/node');
const { Transcript, standIns } = require('./support');

const notLayouts = [
  '[[0,25,1440,805,0]]',
  '[[0,25,1440]]',
  '[[0,25,1440,805],[1440,0,1920]]',
  '[[0,25,1440,805],[1440,0,1920,1055,1]]',
  '[[0,25,1440.5,805]]',
  '[["0",25,1440,805]]',
  '[[0,25,1440,805]',
  '[]',
  '{"x":0,"y":25,"width":1440,"height":805}',
];
const layout = '[[0,25,1440,805]]';
const areas = [{ x: 0, y: 25, width: 1440, height: 805 }];

/** A screenfeed that writes these lines, then runs until its input closes (or ends, with --once). */
function writing(/** @type {string[]} */ lines) {
  const echoes = lines.map((line) => `printf '%s\\n' '${line}'`).join('\n');
  return standIns({ screenfeed: `${echoes}\n[ "$1" = --once ] || exec cat >/dev/null` });
}

/** @type {import('@chordwatch/node').WorkAreas[]} */
let watches = [];

afterEach(async () => {
  await Promise.all(watches.map((watch) => watch.stop()));
  watches = [];
});

test('the watch passes over every line that is not a layout, and tells the layout that follows', async () => {
  const watch = watchWorkAreas({ helpers: writing([...notLayouts, layout]) });
  watches.push(watch);
  const transcript = new Transcript(watch, ['workAreas', 'badLine', 'restart', 'error', 'end']);
  for (const line of notLayouts) {
    const [name, error] = /** @type {[string, any]} */ (await transcript.next());
    assert.deepEqual([name, error?.code, error?.line], ['badLine', 'ERR_BAD_OUTPUT', line], transcript.describe());
  }
  assert.deepEqual(await transcript.next(), ['workAreas', areas], transcript.describe());
  assert.ok(await transcript.quiet(), transcript.describe());
  assert.deepEqual(watch.current, areas);
});

test('the one look refuses a line that is not a layout: BadOutputError, never a layout', async () => {
  assert.deepEqual(await readWorkAreasOnce({ helpers: writing([layout]) }), areas);
  for (const line of notLayouts) {
    const refusal = { name: 'BadOutputError', code: 'ERR_BAD_OUTPUT', line, program: 'screenfeed', args: ['--once'] };
    await assert.rejects(readWorkAreasOnce({ helpers: writing([line]) }), refusal, line);
  }
});
