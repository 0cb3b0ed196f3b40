'use strict';

// Where the helpers are found: the owner's dir, CHORDWATCH_HELPERS, a packaged Electron
// application's Contents/Helpers, the package's own helpers/, or a HelpersNotFoundError.

const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { test } = require('node:test');
const { helpersPath } = require('@chordwatch/node');
const { resolveHelpers } = require('../lib/helpers');
const { helpers, temporaryFolder } = require('./support');

const plainNode = { resourcesPath: undefined, defaultApp: false, execPath: '/usr/bin/node' };
const none = { dir: undefined, variable: undefined };
const three = ['chordwatch', 'screenfeed', 'badgestamp'];

/** A folder holding the programs named, at the path inside it. @param {string[]} names */
function folderWith(names, inside = '', mode = 0o755) {
  const folder = path.join(temporaryFolder('package-helpers-'), inside);
  fs.mkdirSync(folder, { recursive: true });
  for (const name of names) {
    fs.writeFileSync(path.join(folder, name), '#!/bin/sh\n', { mode });
  }
  return folder;
}
const full = folderWith(three);
const partial = folderWith(['chordwatch', 'screenfeed']);
const notExecutable = folderWith(three, '', 0o644);
// A packaged application: Example.app/Contents with Resources and Helpers beside it.
const helpersOfApp = folderWith(three, 'Example.app/Contents/Helpers');
const app = path.dirname(helpersOfApp);
const packaged = { resourcesPath: `${app}/Resources`, defaultApp: false, execPath: `${app}/MacOS/Example` };
const emptyApp = path.join(path.dirname(folderWith([], 'Empty.app/Contents/Resources')));

test('the first that applies, in order', () => {
  const cases = [
    { what: 'the dir option first', setting: { ...packaged, dir: path.relative('.', full), variable: partial }, expected: full },
    { what: 'then CHORDWATCH_HELPERS', setting: { ...packaged, dir: undefined, variable: full }, expected: full },
    { what: 'then a packaged application', setting: { ...packaged, ...none }, expected: `${app}/Helpers` },
    { what: 'Electron in development', setting: { ...none, resourcesPath: '/dev/node_modules/electron/dist/Electron.app/Contents/Resources', defaultApp: false, execPath: '/dev/node_modules/electron/dist/Electron.app/Contents/MacOS/Electron' }, packageHelpers: full, expected: full },
    { what: 'electron . (the default app)', setting: { ...packaged, ...none, defaultApp: true }, packageHelpers: full, expected: full },
    { what: 'Electron on Linux: no Contents', setting: { ...none, resourcesPath: '/opt/example/resources', defaultApp: false, execPath: '/opt/example/example' }, packageHelpers: full, expected: full },
    { what: 'plain Node: the package\'s helpers', setting: { ...plainNode, ...none }, packageHelpers: full, expected: full },
  ];
  for (const { what, setting, packageHelpers = partial, expected } of cases) {
    assert.equal(resolveHelpers({ ...setting, packageHelpers }), expected, what);
  }
});

test('a folder chosen that lacks a runnable program: HelpersNotFoundError at once, naming it', () => {
  const emptyPackaged = { resourcesPath: `${emptyApp}/Resources`, defaultApp: false, execPath: `${emptyApp}/MacOS/Empty` };
  const cases = [
    { what: 'a dir without badgestamp', setting: { ...plainNode, ...none, dir: partial }, message: /has no runnable badgestamp/ },
    { what: 'a missing dir', setting: { ...plainNode, ...none, dir: '/nonexistent' }, message: /\/nonexistent, from the dir option, has no runnable chordwatch, screenfeed, badgestamp/ },
    { what: 'programs not executable', setting: { ...plainNode, ...none, variable: notExecutable }, message: /from the environment variable CHORDWATCH_HELPERS/ },
    { what: 'an application without Contents/Helpers', setting: { ...emptyPackaged, ...none }, message: /Contents\/Helpers of a packaged Electron application/ },
  ];
  for (const { what, setting, message } of cases) {
    assert.throws(() => resolveHelpers({ ...setting, packageHelpers: full }), { name: 'HelpersNotFoundError', code: 'ERR_HELPERS_NOT_FOUND', message }, what);
  }
});

test('nothing found: HelpersNotFoundError, saying what was looked for', () => {
  for (const packageHelpers of [partial, '/nonexistent']) {
    assert.throws(() => resolveHelpers({ ...plainNode, ...none, packageHelpers }), (error) => {
      assert.equal(/** @type {any} */ (error).name, 'HelpersNotFoundError');
      assert.equal(/** @type {any} */ (error).code, 'ERR_HELPERS_NOT_FOUND');
      assert.match(/** @type {any} */ (error).message, /CHORDWATCH_HELPERS/);
      assert.ok(/** @type {any} */ (error).searched.at(-1).includes(packageHelpers));
      return true;
    });
  }
});

test('helpersPath() reads the option and the variable of this process', () => {
  assert.equal(helpersPath(), path.resolve(helpers));
  assert.equal(helpersPath({ dir: full }), full);
  assert.throws(() => helpersPath({ dir: '/opt/helpers' }), { code: 'ERR_HELPERS_NOT_FOUND' });
  const saved = process.env.CHORDWATCH_HELPERS;
  try {
    delete process.env.CHORDWATCH_HELPERS;
    // This repository's package has no helpers/ of its own unless tools/package put them there.
    const own = path.join(__dirname, '..', 'helpers');
    if (!fs.existsSync(path.join(own, 'chordwatch'))) {
      assert.throws(() => helpersPath(), { code: 'ERR_HELPERS_NOT_FOUND' });
    }
  } finally {
    process.env.CHORDWATCH_HELPERS = saved;
  }
});
