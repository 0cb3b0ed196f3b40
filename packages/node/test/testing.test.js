'use strict';

// The testing kit: a desktop of its own per start, desktopctl's answers as values, and failures
// that say what went wrong.

const assert = require('node:assert/strict');
const { spawn } = require('node:child_process');
const fs = require('node:fs');
const path = require('node:path');
const { test } = require('node:test');
const { VirtualDesktop } = require('@chordwatch/node/testing');
const { eventually, helpers, isRunning, standIns, withDeadline } = require('./support');

test('each desktop is a world of its own, read back as values', async () => {
  const [one, other] = await Promise.all([VirtualDesktop.start(), VirtualDesktop.start()]);
  try {
    assert.notEqual(one.socketPath, other.socketPath);
    assert.equal(one.env.VIRTUAL_DESKTOP, one.socketPath);
    assert.ok(fs.statSync(one.folder).isDirectory());
    // Texts with blanks and every escaped character come back as they went in.
    const odd = '/Applications/Odd\tName\\ Two\r\nr.app';
    const oddId = 'com.example.odd id\\r';
    await one.launch(7, oddId, odd);
    await one.launch(8, null);
    await one.launch(9, 'com.example.plain', '/Applications/With Blanks.app');
    assert.deepEqual(await one.apps(), [
      { pid: 7, bundleId: oddId, bundlePath: odd },
      { pid: 8, bundleId: null, bundlePath: null },
      { pid: 9, bundleId: 'com.example.plain', bundlePath: '/Applications/With Blanks.app' },
    ]);
    assert.deepEqual(await other.apps(), []);
    assert.equal(await one.frontmost(), null);
    await one.activate(7);
    assert.deepEqual(await one.frontmost(), { pid: 7, bundleId: oddId });
    await one.quit(9);
    await one.activate(8);
    assert.deepEqual(await one.frontmost(), { pid: 8, bundleId: null });
    await one.quit(8);
    assert.equal(await one.frontmost(), null);

    assert.equal(await one.press('Control+Option+F5'), 'unclaimed');
    await one.reserve(96, 6144);
    await one.release('Control+Option+F5');
    assert.deepEqual(await one.hotkeys(), []);
    await assert.rejects(one.press('Command+!'), RangeError);

    await one.screens([{ frame: { x: -1920, y: 0, width: 1920, height: 1080 }, visibleFrame: { x: -1920, y: 0, width: 1920, height: 1055.5 } }]);
    assert.equal(await one.icon(path.join(one.folder, 'nothing')), null);
    assert.deepEqual([await one.launches(), await one.activations()], [[], []]);
    await one.failLaunches('no');
    await one.failLaunches();
    await assert.rejects(one.quit(99), /desktopctl quit 99: .+/);
  } finally {
    await Promise.all([one.stop(), other.stop()]);
  }
  assert.equal(fs.existsSync(one.folder), false, 'stop() removes its folder');
});

test('a desktopd that cannot start, says no "ready" or ends: a rejection that says so', async () => {
  const stand = standIns({ mute: 'exec sleep 60', chatty: 'echo hello', failing: 'echo "socket taken" >&2; exit 1' });
  const cases = [
    { desktopd: '/nonexistent/desktopd', message: /could not be started: spawn \/nonexistent\/desktopd ENOENT/ },
    { desktopd: path.join(stand, 'mute'), startTimeout: 200, message: /said no "ready" within 200 ms/ },
    { desktopd: path.join(stand, 'chatty'), message: /said "hello"/ },
    { desktopd: path.join(stand, 'failing'), message: /ended \(exit status 1\): socket taken/ },
  ];
  for (const { message, ...options } of cases) {
    await assert.rejects(VirtualDesktop.start(options), message, options.desktopd);
  }
});

test('desktopd and desktopctl: by a folder, by their own paths, or in helpersPath()', async () => {
  const given = [
    { helpers },
    { desktopd: path.join(helpers, 'desktopd'), desktopctl: path.join(helpers, 'desktopctl') },
    {},
  ];
  for (const options of given) {
    const desktop = await VirtualDesktop.start(options);
    assert.equal(await desktop.ctl('ping'), 'pong\n', JSON.stringify(options));
    await desktop.stop();
  }
});

// A test process that ends without desktop.stop(), in each way a test can end: what the kit
// started must end with it, and take its folder along.
const forgetfulTest = `
const { VirtualDesktop } = require(${JSON.stringify(path.join(__dirname, '..', 'testing'))});
VirtualDesktop.start().then((desktop) => {
  console.log(JSON.stringify({ pid: desktop.server.pid, folder: desktop.folder }));
  if (process.argv.at(-1) === 'throws') {
    throw new Error('a failing test');
  }
  if (process.argv.at(-1) === 'killed') {
    setInterval(() => {}, 1000);
  }
});
`;

test('a test that ends without stop(): desktopd ends with it and its folder goes, killed too', async () => {
  for (const ending of ['returns', 'throws', 'killed']) {
    const child = spawn(process.execPath, ['-e', forgetfulTest, ending], { stdio: ['ignore', 'pipe', 'ignore'] });
    const exited = new Promise((resolve) => child.once('exit', (code, signal) => resolve({ code, signal })));
    const line = await withDeadline(new Promise((resolve) => child.stdout.once('data', resolve)), `${ending}: the desktop`);
    const { pid, folder } = JSON.parse(String(line));
    if (ending === 'killed') {
      child.kill('SIGKILL');
    }
    // A forgotten stop() does not keep the test process alive; one that stays is ended here.
    const status = await withDeadline(exited, `${ending}: the end of the test process`).finally(() => child.kill('SIGKILL'));
    const expected = { returns: { code: 0, signal: null }, throws: { code: 1, signal: null }, killed: { code: null, signal: 'SIGKILL' } };
    assert.deepEqual(status, expected[ending], ending);
    await eventually(async () => !isRunning(pid), `${ending}: desktopd's end`);
    await eventually(async () => !fs.existsSync(folder), `${ending}: its folder removed`);
  }
});
