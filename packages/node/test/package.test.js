'use strict';

// The package as it ships: its version is the release's, its tarball holds what it says, and an
// owner's empty project that installs the tarball uses it on the real programs.

const assert = require('node:assert/strict');
const { execFile } = require('node:child_process');
const fs = require('node:fs');
const path = require('node:path');
const { test } = require('node:test');
const { repositoryRoot, temporaryFolder } = require('./support');

const packageFolder = path.join(__dirname, '..');
const manifest = JSON.parse(fs.readFileSync(path.join(packageFolder, 'package.json'), 'utf8'));
const npm = process.platform === 'win32' ? 'npm.cmd' : 'npm';

/**
 * Runs a command; its standard output, or a rejection with everything it said.
 * @param {string} command
 * @param {string[]} args
 * @param {string} cwd
 * @returns {Promise<string>}
 */
function run(command, args, cwd) {
  return new Promise((resolve, reject) => {
    execFile(command, args, { cwd, maxBuffer: 16 * 1024 * 1024 }, (error, stdout, stderr) => {
      const transcript = `${command} ${args.join(' ')} in ${cwd}\n${stdout}${stderr}`;
      error ? reject(new Error(transcript, { cause: error })) : resolve(stdout);
    });
  });
}

test('the version is the release\'s, set in the root CMakeLists.txt', (context) => {
  const cmakeLists = path.join(repositoryRoot, 'CMakeLists.txt');
  if (!fs.existsSync(cmakeLists)) {
    context.skip('not inside the repository');
    return;
  }
  const project = /project\(\s*chordwatch_suite\s+VERSION\s+(\S+)/.exec(fs.readFileSync(cmakeLists, 'utf8'));
  assert.ok(project, 'project(... VERSION ...) in CMakeLists.txt');
  assert.equal(manifest.version, project[1]);
});

test('the manifest: name, licence, systems, Node 18, every export with its types', () => {
  assert.equal(manifest.name, '@chordwatch/node');
  assert.equal(manifest.license, 'MIT');
  assert.deepEqual(manifest.os, ['darwin', 'linux']);
  assert.equal(manifest.engines.node, '>=18');
  assert.equal(manifest.dependencies, undefined, 'nothing but Node at run time');
  for (const entry of ['.', './testing']) {
    const { types, default: main } = manifest.exports[entry];
    assert.ok(fs.existsSync(path.join(packageFolder, types)), `${entry}: ${types}`);
    assert.ok(fs.existsSync(path.join(packageFolder, main)), `${entry}: ${main}`);
  }
  assert.ok(manifest.files.includes('helpers/'));
});

test('the tarball holds the code, its types, the licence and the guide, and no tests', async () => {
  const [{ files }] = JSON.parse(await run(npm, ['pack', '--dry-run', '--json'], packageFolder));
  const shipped = files.map((/** @type {{ path: string }} */ file) => file.path).filter((file) => !file.startsWith('helpers/'));
  const lib = fs.readdirSync(path.join(packageFolder, 'lib')).map((file) => `lib/${file}`);
  const expected = ['LICENSE', 'README.md', 'index.d.ts', 'index.js', 'package.json', 'testing/index.d.ts', 'testing/index.js', ...lib];
  assert.deepEqual(shipped.sort(), expected.sort());
});

// What an owner's project does with the installed package: the real programs on a virtual
// desktop, found by CHORDWATCH_HELPERS, from the shortcut's press to its end.
const ownerScript = `
const { startShortcut, parseAccelerator } = require('@chordwatch/node');
const { VirtualDesktop } = require('@chordwatch/node/testing');
(async () => {
  const desktop = await VirtualDesktop.start();
  await desktop.launch(502, 'com.avid.ProTools', '/Applications/Pro Tools.app');
  await desktop.activate(502);
  const shortcut = startShortcut({ accelerator: 'Command+Shift+K', env: desktop.env });
  const seen = [];
  for (const name of ['ready', 'active', 'register']) shortcut.on(name, () => seen.push(name));
  const pressed = new Promise((resolve) => shortcut.once('register', resolve));
  await shortcut.ready;
  const press = await desktop.press('Command+Shift+K');
  await pressed;
  await shortcut.stop();
  await desktop.stop();
  console.log(JSON.stringify({ seen, press, combination: parseAccelerator('Command+Shift+K') }));
})().catch((error) => { console.error(error); process.exit(1); });
`;

const ownerTypes = `
import { startShortcut, WorkArea } from '@chordwatch/node';
import { VirtualDesktop } from '@chordwatch/node/testing';
const shortcut = startShortcut({ accelerator: 'Command+Shift+K' });
shortcut.on('shortcutUnavailable', (status: number) => console.log(status));
const areas: WorkArea[] = [];
VirtualDesktop.start().then((desktop) => desktop.press('Command+Shift+K'));
console.log(areas);
`;

test('npm pack, installed into an empty project, works there as an owner uses it', async () => {
  const scratch = temporaryFolder('chordwatch-pack-');
  const tarballName = (await run(npm, ['pack', '--pack-destination', scratch], packageFolder)).trim().split('\n').at(-1);
  const tarball = path.join(scratch, /** @type {string} */ (tarballName));
  assert.equal(path.basename(tarball), `chordwatch-node-${manifest.version}.tgz`);

  const owner = path.join(scratch, 'owner');
  fs.mkdirSync(owner);
  fs.writeFileSync(path.join(owner, 'package.json'), JSON.stringify({ name: 'owner', version: '1.0.0', private: true }));
  await run(npm, ['install', '--offline', '--no-audit', '--no-fund', tarball], owner);
  const installed = path.join(owner, 'node_modules', '@chordwatch', 'node');
  assert.ok(fs.existsSync(path.join(installed, 'index.d.ts')));
  assert.equal(fs.existsSync(path.join(installed, 'test')), false);

  fs.writeFileSync(path.join(owner, 'main.js'), ownerScript);
  const report = JSON.parse(await run(process.execPath, ['main.js'], owner));
  assert.deepEqual(report, {
    seen: ['active', 'ready', 'register'],
    press: 'delivered',
    combination: { keyCode: 40, modifiers: 768 },
  });

  // The owner's compiler finds the declarations through the installed package's exports.
  fs.writeFileSync(path.join(owner, 'main.ts'), ownerTypes);
  const tsc = require.resolve('typescript/bin/tsc');
  const typeRoots = path.join(packageFolder, 'node_modules', '@types');
  const flags = ['--strict', '--noEmit', '--module', 'node16', '--moduleResolution', 'node16', '--typeRoots', typeRoots, '--types', 'node'];
  await run(process.execPath, [tsc, ...flags, 'main.ts'], owner);
});
