// @ts-check
'use strict';

// badgestamp through the module, against the real binary on a virtual desktop: 0 and the icon
// set, or 1 and the icon as it was.

const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { afterEach, beforeEach, test } = require('node:test');
const { stampIcon, IconNotSetError } = require('..');
const { VirtualDesktop, programs } = require('../testing/virtual_desktop');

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

test('status 0: the image is the custom icon', async () => {
  await stampIcon(programs.badgestamp, files.image, files.target, { env: desktop.env });
  assert.equal(await desktop.ctl('icon', files.target), '24x16\n');
});

test('status 1: IconNotSetError, and the icon stays as it was', async () => {
  const missing = (/** @type {string} */ name) => path.join(desktop.folder, name);
  const cases = [
    { what: 'a text file for an image', image: files.text, target: files.target },
    { what: 'a missing image', image: missing('missing.png'), target: files.target },
    { what: 'a missing target', image: files.image, target: missing('missing.txt') },
  ];
  for (const { what, image, target } of cases) {
    const stamping = stampIcon(programs.badgestamp, image, target, { env: desktop.env });
    await assert.rejects(stamping, IconNotSetError, what);
    assert.equal(await desktop.ctl('icon', target), '', what);
  }
});
