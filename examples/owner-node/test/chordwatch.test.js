// @ts-check
'use strict';

// chordwatch through the module, against the real binary on a virtual desktop: the owner's day.

const assert = require('node:assert/strict');
const { spawn } = require('node:child_process');
const { afterEach, beforeEach, test } = require('node:test');
const { startChordwatch, BadCommandLineError, UnexpectedEndError } = require('..');
const { VirtualDesktop, Transcript, programs, eventually } = require('../testing/virtual_desktop');

const finder = '501';
const proTools = '502';
const proToolsPath = '/Applications/Avid/Pro Tools.app';
const finderPath = '/System/Library/CoreServices/Finder.app';
const owner = String(process.pid);
// The end that stop() or quit() asks for.
const askedEnd = { status: 0, signal: null, asked: true, error: null };
// The command key with key code 0.
const shortcut = { keyCode: 0, modifiers: 256 };

/** @type {VirtualDesktop} */
let desktop;
/** @type {Transcript[]} */
let transcripts = [];
/** @type {import('node:child_process').ChildProcess[]} */
let standIns = [];

// Each test has a desktop of its own, the demo's: Finder in front, Pro Tools and the owner running.
beforeEach(async () => {
  desktop = await VirtualDesktop.start();
  await desktop.ctl('launch', finder, 'com.apple.finder', finderPath);
  await desktop.ctl('launch', proTools, 'com.avid.ProTools', proToolsPath);
  await desktop.ctl('launch', owner, 'com.example.owner', '/Applications/Owner.app');
  await desktop.ctl('activate', finder);
});

afterEach(async () => {
  await Promise.all(transcripts.map((transcript) => transcript.kill()));
  transcripts = [];
  standIns.forEach((standIn) => standIn.kill('SIGKILL'));
  standIns = [];
  await desktop.stop();
});

/**
 * Starts chordwatch with the demo's shortcut, or with the given options, and records it.
 * @param {Partial<import('../chordwatch').ChordwatchOptions>} [options]
 */
function start(options = {}) {
  const settings = { ownerPid: process.pid, ...shortcut, env: desktop.env, ...options };
  const agent = startChordwatch(programs.chordwatch, settings);
  const transcript = new Transcript(agent, ['event']);
  transcripts.push(transcript);
  return { agent, transcript };
}

/**
 * Asserts the next items, each a whole event.
 * @param {Transcript} transcript
 * @param {...object} expected
 */
async function expectEvents(transcript, ...expected) {
  for (const event of expected) {
    assert.deepEqual(await transcript.next(), ['event', event], transcript.describe());
  }
}

/** @param {Transcript} transcript */
async function expectQuiet(transcript) {
  assert.ok(await transcript.quiet(), `more than expected: ${transcript.describe()}`);
}

test('the typical road: armed with Pro Tools, a press, to the owner and back', async () => {
  const { agent, transcript } = start();
  await expectEvents(transcript, { type: 'ready' });
  assert.equal(await desktop.ctl('hotkeys'), '');

  await desktop.ctl('activate', proTools);
  await expectEvents(transcript, { type: 'active' });
  assert.equal(await desktop.ctl('hotkeys'), `${agent.pid} 0 256 CHRD 1\n`);

  assert.equal(await desktop.ctl('press', '0', '256'), 'delivered\n');
  await expectEvents(transcript, { type: 'register' });

  agent.activate();
  const ownerInFront = async () =>
    (await desktop.ctl('frontmost')) === `${owner} com.example.owner\n`;
  await eventually(ownerInFront, 'the owner in front');
  await eventually(async () => (await desktop.ctl('hotkeys')) === '', 'the shortcut gone');
  assert.equal(await desktop.ctl('activations'), `${agent.pid} ${owner} 2\n`);
  await expectQuiet(transcript);

  agent.returnToProTools();
  await expectEvents(transcript, { type: 'returnRequested' }, { type: 'active' });
  assert.equal(await desktop.ctl('launches'), `/usr/bin/open\t-a\t${proToolsPath}\n`);
  assert.equal(await desktop.ctl('frontmost'), `${proTools} com.avid.ProTools\n`);

  agent.stop();
  assert.deepEqual(await transcript.next(), ['end', askedEnd]);
});

test('Pro Tools already in front: active comes before ready', async () => {
  await desktop.ctl('activate', proTools);
  const { transcript } = start();
  await expectEvents(transcript, { type: 'active' }, { type: 'ready' });
  await expectQuiet(transcript);
});

test('pause takes the shortcut away in silence and resume gives it back', async () => {
  await desktop.ctl('activate', proTools);
  const { agent, transcript } = start();
  await expectEvents(transcript, { type: 'active' }, { type: 'ready' });
  agent.pause();
  await eventually(async () => (await desktop.ctl('hotkeys')) === '', 'the shortcut gone');
  assert.equal(await desktop.ctl('press', '0', '256'), 'unclaimed\n');
  agent.resume();
  await expectEvents(transcript, { type: 'active' });
  await expectQuiet(transcript);
});

test('error lines become typed events, and the agent runs on after each', async () => {
  await desktop.ctl('reserve', '0', '256');
  await desktop.ctl('activate', proTools);
  const { agent, transcript } = start();
  await expectEvents(transcript, { type: 'shortcutUnavailable', status: -9878 }, { type: 'ready' });

  // Recovers on the next activation once the combination is free.
  await desktop.ctl('release', '0', '256');
  await desktop.ctl('activate', proTools);
  await expectEvents(transcript, { type: 'active' });

  const description = 'The file “open” doesn’t exist.';
  await desktop.ctl('fail-launches', description);
  agent.returnToProTools();
  await expectEvents(transcript, { type: 'returnFailed', description });

  await desktop.ctl('quit', proTools);
  agent.returnToProTools();
  await expectEvents(transcript, { type: 'proToolsGone' });
  await expectQuiet(transcript);
});

test('a bad command line ends with status 2, reported as BadCommandLineError', async () => {
  for (const options of [{ keyCode: 128 }, { modifiers: 1024 }, { ownerPid: 0 }]) {
    const { transcript } = start(options);
    const [name, ending] = await transcript.next();
    assert.equal(name, 'end', JSON.stringify(options));
    assert.equal(ending.status, 2);
    assert.ok(ending.error instanceof BadCommandLineError, JSON.stringify(options));
  }
});

test('the owner going away: input closed, QUIT or its process gone ends the agent', async () => {
  const closed = start();
  const quit = start();
  // An owner of its own, to go away.
  const standIn = spawn('sleep', ['60'], { stdio: 'ignore' });
  standIns.push(standIn);
  const orphan = start({ ownerPid: standIn.pid });
  for (const { transcript } of [closed, quit, orphan]) {
    await expectEvents(transcript, { type: 'ready' });
  }
  closed.agent.stop();
  quit.agent.quit();
  standIn.kill('SIGKILL');
  for (const { transcript } of [closed, quit]) {
    assert.deepEqual(await transcript.next(), ['end', askedEnd]);
  }
  // The owner watch ticks once a second; nobody asked for this end.
  const [name, ending] = await orphan.transcript.next();
  assert.equal(name, 'end');
  assert.equal(ending.status, 0);
  assert.ok(ending.error instanceof UnexpectedEndError);
});
