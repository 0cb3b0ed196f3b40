// @ts-check
'use strict';

// The restart policy on the real programs: what makes the supervisor start a program again, and
// what makes it give up at once.

const assert = require('node:assert/strict');
const { afterEach, beforeEach, test } = require('node:test');
const { supervise, startScreenfeed, startChordwatch } = require('..');
const { BadCommandLineError, StartError } = require('..');
const { VirtualDesktop, Transcript, programs } = require('../testing/virtual_desktop');
const { withDeadline } = require('../testing/virtual_desktop');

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

/**
 * The supervisor's next report of the given kind.
 * @param {import('node:events').EventEmitter} supervisor
 * @param {string} name
 */
function nextReport(supervisor, name) {
  return withDeadline(new Promise((resolve) => supervisor.once(name, resolve)), `'${name}'`);
}

test('a screenfeed killed from outside is started again and publishes afresh', async () => {
  const start = () => startScreenfeed(programs.screenfeed, { env: desktop.env });
  const supervisor = supervise(start, { firstDelayMs: 10 });
  for (const round of ['first', 'restarted']) {
    const feed = /** @type {import('../screenfeed').Screenfeed} */ (await nextReport(supervisor, 'run'));
    const transcript = new Transcript(feed, ['workAreas']);
    transcripts.push(transcript);
    const areas = [{ x: 0, y: 25, width: 1440, height: 805 }];
    assert.deepEqual(await transcript.next(), ['workAreas', areas], round);
    if (round === 'first') {
      const restart = nextReport(supervisor, 'restart');
      process.kill(/** @type {number} */ (feed.pid), 'SIGKILL');
      assert.equal(/** @type {any} */ (await restart).delayMs, 10);
    }
  }
  supervisor.stop();
  assert.equal((await transcripts[1].end).error, null);
});

test('a bad command line or a missing program: the supervisor gives up at once', async () => {
  const badShortcut = { ownerPid: process.pid, keyCode: 128, modifiers: 0 };
  const starts = [
    {
      error: BadCommandLineError,
      start: () => startChordwatch(programs.chordwatch, { ...badShortcut, env: desktop.env }),
    },
    {
      error: StartError,
      start: () => startScreenfeed(`${programs.screenfeed}-missing`, { env: desktop.env }),
    },
  ];
  for (const { error, start } of starts) {
    let runs = 0;
    const supervisor = supervise(() => (runs++, start()), { firstDelayMs: 10 });
    assert.ok((await nextReport(supervisor, 'giveUp')) instanceof error, error.name);
    assert.equal(runs, 1);
  }
});
