'use strict';

// badgestamp through the package, against the real program on a virtual desktop: resolved and
// the icon set, or IconNotSetError and the icon as it was.

const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { afterEach, beforeEach, test } = require('node:test');
const { stampIcon } = require('@chordwatch/node');
const { VirtualDesktop } = require('@chordwatch/node/testing');
const { standIns } = require('./support');

// A 24x16 PNG.
const badge = Buffer.from(
  'iVBORw0KGgoAAAANSUhEUgAAABgAAAAQCAIAAACDRijCAAAAJ0lEQVR4XmNkYDjBxcBAOWJh4Geg' +
    'Chg1iHAwjobRaBhRI7MNvnQEABhmAs27lXH4AAAAAElFTkSuQmCC',
  'base64',
);

/** @type {VirtualDesktop} */
let desktop;
/** @type {{ image: string, text: string, target: string }} */
let files;

beforeEach(async () => {
  desktop = await VirtualDesktop.start();
  const file = (/** @type {string} */ name, /** @type {string | Buffer} */ bytes) => {
    const where = path.join(desktop.folder, name);
    fs.writeFileSync(where, bytes);
    return where;
  };
  files = {
    image: file('badge.png', badge),
    text: file('notes.txt', 'Not an image at all.\n'),
    target: file('Session Notes.txt', 'Take 3 was the keeper.\n'),
  };
});

afterEach(async () => {
  await desktop.stop();
});

test('resolved: the image is the custom icon', async () => {
  await stampIcon(files.image, files.target, { env: desktop.env });
  assert.deepEqual(await desktop.icon(files.target), { width: 24, height: 16 });
});

test('status 1: IconNotSetError, and the icon stays as it was', async () => {
  const missing = (/** @type {string} */ name) => path.join(desktop.folder, name);
  const cases = [
    { what: 'a text file for an image', image: files.text, target: files.target },
    { what: 'a missing image', image: missing('missing.png'), target: files.target },
    { what: 'a missing target', image: files.image, target: missing('missing.txt') },
  ];
  for (const { what, image, target } of cases) {
    const stamping = stampIcon(image, target, { env: desktop.env });
    await assert.rejects(stamping, { name: 'IconNotSetError', code: 'ERR_ICON_NOT_SET', exitCode: 1 }, what);
    assert.equal(await desktop.icon(target), null, what);
  }
});

test('other ends: a missing program, another status, an abort, a time limit', async () => {
  const failed = await stampIcon(files.image, files.target, { helpers: '/nonexistent' }).catch((error) => error);
  assert.deepEqual([failed.name, failed.code, failed.cause?.code], ['StartError', 'ERR_START_FAILED', 'ENOENT']);
  assert.deepEqual(failed.args, [files.image, files.target]);
  const statuses = [
    { status: 3, name: 'UnexpectedEndError', code: 'ERR_UNEXPECTED_END' },
    { status: 2, name: 'BadCommandLineError', code: 'ERR_BAD_COMMAND_LINE' },
  ];
  for (const { status, name, code } of statuses) {
    const odd = standIns({ badgestamp: `exit ${status}` });
    await assert.rejects(stampIcon(files.image, files.target, { helpers: odd }), { name, code, exitCode: status }, `status ${status}`);
  }
  // A permission prompt that nobody answers: the owner's signal ends the wait.
  const waiting = standIns({ badgestamp: 'exec sleep 60' });
  const controller = new AbortController();
  const stamping = stampIcon(files.image, files.target, { helpers: waiting, signal: controller.signal });
  const reason = new Error('the user closed the window');
  controller.abort(reason);
  // Killed by the package, which the error says.
  await assert.rejects(stamping, { name: 'AbortError', code: 'ABORT_ERR', cause: reason, signal: 'SIGKILL', exitCode: null });
  await assert.rejects(stampIcon(files.image, files.target, { helpers: waiting, timeout: 200 }), {
    name: 'TimeoutError',
    code: 'ERR_TIMEOUT',
    signal: 'SIGKILL',
    exitCode: null,
  });
  // Aborted already: nothing is started, so the real badgestamp sets no icon.
  const early = stampIcon(files.image, files.target, { env: desktop.env, signal: AbortSignal.abort(reason) });
  await assert.rejects(early, { name: 'AbortError', cause: reason, signal: null });
  assert.equal(await desktop.icon(files.target), null);
});
