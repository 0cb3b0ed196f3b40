'use strict';

// The package as it ships: its version is the release's, its tarball holds what it says, and an
// owner's empty project that installs the tarball uses it on the real programs.

const assert = require('node:assert/strict');
const { execFile } = require('node:child_process');
const fs = require('node:fs');
const path = require('node:path');
const { test } = require('node:test');
const { eventually, helpers, repositoryRoot, temporaryFolder } = require('./support');

const packageFolder = path.join(__dirname, '..');
const manifest = JSON.parse(fs.readFileSync(path.join(packageFolder, 'package.json'), 'utf8'));
const npm = process.platform === 'win32' ? 'npm.cmd' : 'npm';

/**
 * Runs a command; its standard output, or a rejection with everything it said. Quiet: anything
 * on its standard error is a failure too.
 * @param {string} command
 * @param {string[]} args
 * @param {string} cwd
 * @param {NodeJS.ProcessEnv} [env]
 * @param {{ quiet?: boolean }} [options]
 * @returns {Promise<string>}
 */
function run(command, args, cwd, env = process.env, options = {}) {
  return new Promise((resolve, reject) => {
    // A command that hangs is ended, so that the test fails rather than waits for ever.
    const settings = { cwd, env, maxBuffer: 16 * 1024 * 1024, timeout: 180000, killSignal: /** @type {const} */ ('SIGKILL') };
    execFile(command, args, settings, (error, stdout, stderr) => {
      const transcript = `${command} ${args.join(' ')} in ${cwd}\n${stdout}${stderr}`;
      error || (options.quiet && stderr !== '') ? reject(new Error(transcript, { cause: error })) : resolve(stdout);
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

test('the manifest: name, licence, any system, Node 18, every export with its types', () => {
  assert.equal(manifest.name, '@chordwatch/node');
  assert.equal(manifest.license, 'MIT');
  // A cross-platform application installs one dependency list on every system.
  assert.equal(manifest.os, undefined);
  assert.equal(manifest.cpu, undefined);
  assert.equal(manifest.engines.node, '>=18');
  assert.equal(manifest.dependencies, undefined, 'nothing but Node at run time');
  for (const entry of ['.', './testing']) {
    const { types, default: main } = manifest.exports[entry];
    assert.ok(fs.existsSync(path.join(packageFolder, types)), `${entry}: ${types}`);
    assert.ok(fs.existsSync(path.join(packageFolder, main)), `${entry}: ${main}`);
  }
  assert.ok(manifest.files.includes('helpers/'));
});

test('the tarball holds the code, its types, the licence and the README, whose links it ships, and no tests', async () => {
  const [{ files }] = JSON.parse(await run(npm, ['pack', '--dry-run', '--json'], packageFolder));
  const shipped = files.map((/** @type {{ path: string }} */ file) => file.path).filter((file) => !file.startsWith('helpers/'));
  const lib = fs.readdirSync(path.join(packageFolder, 'lib')).map((file) => `lib/${file}`);
  const expected = ['LICENSE', 'README.md', 'index.d.ts', 'index.js', 'package.json', 'testing/index.d.ts', 'testing/index.js', ...lib];
  assert.deepEqual(shipped.sort(), expected.sort());
  // The README links nothing that the tarball leaves behind.
  const readme = fs.readFileSync(path.join(packageFolder, 'README.md'), 'utf8');
  const local = [...readme.matchAll(/\]\(([^)]+)\)/g)].map((match) => match[1]).filter((link) => !/^(https?:|#)/.test(link));
  assert.deepEqual(local.filter((link) => !shipped.includes(path.posix.normalize(link))), []);
});

test('where the helpers cannot run, a start fails with a StartError that says so', async () => {
  const { startChordwatch, readWorkAreasOnce } = require('@chordwatch/node');
  const real = Object.getOwnPropertyDescriptor(process, 'platform');
  Object.defineProperty(process, 'platform', { value: 'win32' });
  try {
    const agent = startChordwatch({ accelerator: 'Command+K', helpers: temporaryFolder('win-') });
    const message = /chordwatch could not be started from .*: the helper programs run on macOS \(and on Linux against the virtual desktop\), not on win32/;
    await assert.rejects(agent.ready, { name: 'StartError', code: 'ERR_START_FAILED', message });
    assert.equal(agent.pid, undefined);
    await assert.rejects(readWorkAreasOnce({ helpers: temporaryFolder('win-') }), { code: 'ERR_START_FAILED', message: /not on win32/ });
  } finally {
    Object.defineProperty(process, 'platform', /** @type {PropertyDescriptor} */ (real));
  }
});

/**
 * The names a declaration file exports as values: its functions, classes and constants.
 * @param {string} file
 */
function declaredValues(file) {
  const text = fs.readFileSync(file, 'utf8');
  return [...text.matchAll(/^export (?:declare )?(?:function|class|const) (\w+)/gm)].map((match) => match[1]);
}

/** Every value name of both entry points, as the installed package declares them. */
function declaredEntries(/** @type {string} */ installed) {
  return {
    '@chordwatch/node': [...new Set(declaredValues(path.join(installed, 'index.d.ts')))],
    '@chordwatch/node/testing': declaredValues(path.join(installed, 'testing', 'index.d.ts')),
  };
}

/**
 * A script that imports each declared name by name, as an ES module or by require, and prints
 * each name with its type.
 * @param {Record<string, string[]>} entries
 * @param {'module' | 'commonjs'} form
 */
function importEveryName(entries, form) {
  const lines = Object.entries(entries).map(([entry, names], index) =>
    form === 'module'
      ? `import { ${names.join(', ')} } from '${entry}';\nconst names${index} = { ${names.join(', ')} };`
      : `const { ${names.join(', ')} } = require('${entry}');\nconst names${index} = { ${names.join(', ')} };`,
  );
  const all = Object.keys(entries).map((_, index) => `...names${index}`).join(', ');
  return `${lines.join('\n')}\nconst all = { ${all} };\nconsole.log(JSON.stringify(Object.entries(all).map(([name, value]) => [name, typeof value])));\n`;
}

/** Processes whose command line names one of these folders, as the process table lists them. */
function processesIn(/** @type {string[]} */ folders) {
  const table = require('node:child_process').execFileSync('ps', ['-A', '-o', 'stat=,args='], { encoding: 'utf8' });
  return table.split('\n').filter((row) => !row.trimStart().startsWith('Z') && folders.some((folder) => row.includes(folder)));
}

test('npm pack, installed into an empty project, serves owners in ES modules and CommonJS', async () => {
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

  // Every declared name imports by name both ways, and is what its declaration says.
  const entries = declaredEntries(installed);
  assert.ok(entries['@chordwatch/node'].length > 20, JSON.stringify(entries));
  fs.writeFileSync(path.join(owner, 'names.mjs'), importEveryName(entries, 'module'));
  fs.writeFileSync(path.join(owner, 'names.cjs'), importEveryName(entries, 'commonjs'));
  for (const script of ['names.mjs', 'names.cjs']) {
    const types = JSON.parse(await run(process.execPath, [script], owner));
    const expected = Object.values(entries).flat().map((name) => [name, name === 'restartPolicy' ? 'object' : 'function']);
    assert.deepEqual(types, expected, script);
  }
  // require.resolve('@chordwatch/node/package.json'), as the guide's Forge recipe has it.
  const resolved = await run(process.execPath, ['-p', "require.resolve('@chordwatch/node/package.json')"], owner);
  assert.equal(resolved.trim(), path.join(fs.realpathSync(installed), 'package.json'));

  // The owner's day in both forms, on helpers of their own, so that the process table shows
  // whatever outlives them.
  const programs = temporaryFolder('owner-helpers-');
  for (const name of ['chordwatch', 'screenfeed', 'badgestamp', 'desktopd', 'desktopctl']) {
    fs.symlinkSync(path.join(helpers, name), path.join(programs, name));
  }
  const environment = { ...process.env, CHORDWATCH_HELPERS: programs };
  for (const file of ['owner.mjs', 'owner.cjs']) {
    fs.copyFileSync(path.join(__dirname, 'owner', file), path.join(owner, file));
  }
  const esm = JSON.parse(await run(process.execPath, ['owner.mjs'], owner, environment));
  const area = { x: 0, y: 25, width: 1440, height: 805 };
  const asked = { exitCode: 0, signal: null, asked: true, error: null };
  assert.deepEqual(esm, {
    press: 'delivered',
    activated: true,
    returned: 'ERR_PRO_TOOLS_GONE',
    shortcutEnd: { error: null },
    shortcutIs: true,
    agentEnd: asked,
    agentIs: true,
    first: [area],
    once: [area],
    watchIs: true,
    stamp: 'ERR_ICON_NOT_SET',
    helpers: true,
    policy: 1000,
    errors: true,
  });

  // Every handled fault, and the owner runs to its end: strict about unhandled rejections, with
  // nothing on its standard error, and nothing of its own left running once it has ended.
  const cjs = JSON.parse(await run(process.execPath, ['--unhandled-rejections=strict', 'owner.cjs'], owner, environment, { quiet: true }));
  assert.deepEqual({ ...cjs, scratch: typeof cjs.scratch, forgottenPid: typeof cjs.forgottenPid }, {
    scratch: 'string',
    caughtReady: 'ERR_START_FAILED',
    restartFailure: 'ERR_START_FAILED ENOTDIR',
    returned: 'ERR_PRO_TOOLS_GONE',
    activateAfterStop: false,
    returnTimeout: 'ERR_TIMEOUT',
    stuckEnd: 'ERR_STOP_TIMEOUT',
    aborted: ['ABORT_ERR', 'ABORT_ERR', 'ABORT_ERR', 'ABORT_ERR'],
    timeouts: ['ERR_TIMEOUT', 'ERR_TIMEOUT'],
    forgottenPid: 'number',
  });
  const theirs = [programs, cjs.scratch];
  await eventually(async () => processesIn(theirs).length === 0, `no helper left: ${processesIn(theirs).join('; ')}`);
  assert.equal(fs.existsSync(cjs.scratch), false);

  // The owner's compiler finds the declarations through the installed package's exports.
  fs.writeFileSync(path.join(owner, 'main.ts'), ownerTypes);
  const tsc = require.resolve('typescript/bin/tsc');
  const typeRoots = path.join(packageFolder, 'node_modules', '@types');
  // Electron's TypeScript templates still compile to es2020, whose lib has no Error.cause.
  const targets = ['es2022', 'es2020'];
  const flagsFor = (/** @type {string} */ target) => ['--strict', '--noEmit', '--module', 'node16', '--moduleResolution', 'node16', '--target', target, '--typeRoots', typeRoots, '--types', 'node'];
  for (const target of targets) {
    await run(process.execPath, [tsc, ...flagsFor(target), 'main.ts'], owner);
  }

  // Every code block of the README: Electron's compiled against a stand-in of its declarations,
  // every other one run on the virtual desktop.
  const blocks = readmeBlocks(path.join(installed, 'README.md'));
  assert.ok(blocks.length >= 2, `${blocks.length} blocks`);
  fs.writeFileSync(path.join(owner, 'electron.d.ts'), electronStandIn);
  for (const [index, block] of blocks.entries()) {
    const file = `readme-${index}.js`;
    fs.writeFileSync(path.join(owner, file), block);
    if (block.includes("require('electron')")) {
      for (const target of targets) {
        await run(process.execPath, [tsc, ...flagsFor(target), '--allowJs', '--checkJs', 'electron.d.ts', file], owner);
      }
    } else {
      const output = await run(process.execPath, ['--unhandled-rejections=strict', file], owner, environment, { quiet: true });
      assert.equal(output, 'delivered\n', file);
    }
  }
});

/** The code blocks of a Markdown file, each as its text; every block must be JavaScript. */
function readmeBlocks(/** @type {string} */ file) {
  const blocks = [...fs.readFileSync(file, 'utf8').matchAll(/^```(\w*)\n([\s\S]*?)^```$/gm)];
  for (const [, language] of blocks) {
    assert.equal(language, 'js', `a block that is not run: ${language}`);
  }
  return blocks.map(([, , code]) => code);
}

// What the README's Electron example uses of Electron, declared as Electron declares it.
const electronStandIn = `
declare module 'electron' {
  interface BrowserWindow { on(event: 'close', listener: () => void): this; }
  interface App {
    whenReady(): Promise<void>;
    on(event: 'will-quit', listener: () => void): this;
    on(event: 'browser-window-created', listener: (event: unknown, window: BrowserWindow) => void): this;
  }
  export const app: App;
}
`;

const ownerTypes = `
import { startShortcut, WorkArea } from '@chordwatch/node';
import { VirtualDesktop } from '@chordwatch/node/testing';
const shortcut = startShortcut({ accelerator: 'Command+Shift+K' });
shortcut.on('shortcutUnavailable', (status: number) => console.log(status));
shortcut.on('error', (error) => console.log(error.cause, error.stderr));
const areas: WorkArea[] = [];
VirtualDesktop.start().then((desktop) => desktop.press('Command+Shift+K'));
console.log(areas);
`;
