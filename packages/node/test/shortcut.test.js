'use strict';

// The long-lived shortcut on the real chordwatch: restarts under the policy with the pause
// replayed, the ends that no restart mends, and an end that the owner asked for.

const assert = require('node:assert/strict');
const { execFileSync, spawn } = require('node:child_process');
const fs = require('node:fs');
const path = require('node:path');
const { afterEach, beforeEach, test } = require('node:test');
const { startShortcut } = require('@chordwatch/node');
const { VirtualDesktop } = require('@chordwatch/node/testing');
const { Shortcut } = require('../lib/shortcut');
const { TestClock, Transcript, childrenOf, eventually, helpers, standIns, temporaryFolder, withDeadline } = require('./support');

const proTools = 502;
const reports = ['ready', 'active', 'register', 'shortcutUnavailable', 'restart', 'error', 'end'];

/** @type {VirtualDesktop} */
let desktop;
/** @type {Shortcut[]} */
let shortcuts = [];

beforeEach(async () => {
  desktop = await VirtualDesktop.start();
  await desktop.launch(proTools, 'com.avid.ProTools', '/Applications/Avid/Pro Tools.app');
  await desktop.launch(process.pid, 'com.example.owner', '/Applications/Owner.app');
});

afterEach(async () => {
  await Promise.all(shortcuts.map((shortcut) => shortcut.stop()));
  shortcuts = [];
  await desktop.stop();
});

/**
 * @param {Partial<import('@chordwatch/node').ShortcutOptions>} [options]
 * @param {ConstructorParameters<typeof Shortcut>[1]} [seams]
 */
function start(options = {}, seams = undefined) {
  const settings = { accelerator: 'Command+Shift+K', env: desktop.env, ...options };
  const shortcut = seams ? new Shortcut(settings, seams) : startShortcut(settings);
  shortcuts.push(shortcut);
  return { shortcut, transcript: new Transcript(shortcut, reports) };
}

/** @param {Transcript} transcript @param {...string} names */
async function expectNames(transcript, ...names) {
  assert.deepEqual(await transcript.nextNames(names.length), names, transcript.describe());
}

test('a crash is restarted after 1 s, the pause replayed and the shortcut given back on resume', async () => {
  await desktop.activate(proTools);
  const { shortcut, transcript } = start();
  await shortcut.ready;
  await expectNames(transcript, 'active', 'ready');
  assert.equal(shortcut.isRegistered, true);
  shortcut.pause();
  await eventually(async () => (await desktop.hotkeys()).length === 0, 'the shortcut gone');

  const first = /** @type {number} */ (shortcut.pid);
  const killedAt = Date.now();
  process.kill(first, 'SIGKILL');
  const [name, report] = /** @type {[string, any]} */ (await transcript.next());
  assert.equal(name, 'restart', transcript.describe());
  assert.ok(Date.now() - killedAt >= 1000, 'the first restart waits a second');
  assert.deepEqual([report.restarts, report.delayMs, report.error.code, report.error.signal], [1, 1000, 'ERR_UNEXPECTED_END', 'SIGKILL']);
  assert.notEqual(shortcut.pid, first);

  // The restarted agent armed before it read the replayed PAUSE: no 'active' for that.
  await expectNames(transcript, 'ready');
  assert.ok(await transcript.quiet(), transcript.describe());
  assert.deepEqual([shortcut.isPaused, shortcut.isRegistered], [true, false]);
  await eventually(async () => (await desktop.hotkeys()).length === 0, 'the replayed pause');
  assert.equal(await desktop.press('Command+Shift+K'), 'unclaimed');

  shortcut.resume();
  await expectNames(transcript, 'active');
  assert.deepEqual(await desktop.hotkeys(), [
    { pid: shortcut.pid, keyCode: 40, modifiers: 768, signature: 'CHRD', id: 1 },
  ]);
  assert.equal(await desktop.press('Command+Shift+K'), 'delivered');
  await expectNames(transcript, 'register');
});

test('ends that no restart mends: an error event, then the end, with ready rejected', async () => {
  const dead = spawn('true');
  await new Promise((resolve) => dead.once('exit', resolve));
  const cases = [
    { what: 'a wrong owner pid', options: { ownerPid: dead.pid }, code: 'ERR_OWNER_GONE', ready: true },
    { what: 'status 2', options: { helpers: standIns({ chordwatch: 'exit 2' }) }, code: 'ERR_BAD_COMMAND_LINE' },
    { what: 'killed as it starts', options: { helpers: standIns({ chordwatch: 'kill -KILL $$' }) }, code: 'ERR_KILLED_AT_START' },
    { what: 'a missing program', options: { helpers: temporaryFolder('empty-') }, code: 'ERR_START_FAILED' },
  ];
  for (const { what, options, code, ready } of cases) {
    const { shortcut, transcript } = start(options);
    if (ready) {
      await expectNames(transcript, 'ready');
    }
    // Nobody awaited ready before it failed: the error event is the report.
    const [errorName, error] = /** @type {[string, any]} */ (await transcript.next());
    assert.deepEqual([errorName, error.code], ['error', code], `${what}: ${transcript.describe()}`);
    assert.deepEqual(await transcript.next(), ['end', { error }], what);
    assert.equal(shortcut.pid, undefined, what);
    if (!ready) {
      await assert.rejects(shortcut.ready, { code }, what);
    }
  }
});

test('a failure ready carried is reported there alone: no error event, and the owner runs on', async () => {
  const { shortcut, transcript } = start({ helpers: standIns({ chordwatch: 'exit 2' }) });
  await assert.rejects(shortcut.ready, { code: 'ERR_BAD_COMMAND_LINE' });
  const [name, end] = /** @type {[string, any]} */ (await transcript.next());
  assert.deepEqual([name, end.error.code], ['end', 'ERR_BAD_COMMAND_LINE'], transcript.describe());
});

test('a restart that cannot start the program: StartError with the cause, through the supervisor', async () => {
  // The helpers' folder, replaced by a file once the first run has started.
  const folder = path.join(temporaryFolder('replaced-'), 'Helpers');
  fs.mkdirSync(folder);
  fs.symlinkSync(path.join(helpers, 'chordwatch'), path.join(folder, 'chordwatch'));
  const { shortcut, transcript } = start({ helpers: folder, restartPolicy: { firstDelayMs: 10 } });
  await expectNames(transcript, 'ready');
  fs.rmSync(folder, { recursive: true });
  fs.writeFileSync(folder, '');
  process.kill(/** @type {number} */ (shortcut.pid), 'SIGKILL');
  await expectNames(transcript, 'restart');
  const [name, error] = /** @type {[string, any]} */ (await transcript.next());
  assert.deepEqual([name, error.name, error.code, error.cause?.code], ['error', 'StartError', 'ERR_START_FAILED', 'ENOTDIR'], transcript.describe());
  assert.deepEqual(await transcript.next(), ['end', { error }]);
});

test('a crash loop: restarts with doubling waits, then CrashLoopError with the last end', async () => {
  const failing = standIns({ chordwatch: 'exit 1' });
  const restartPolicy = { firstDelayMs: 10, longestDelayMs: 40, restartsInARow: 3 };
  const { shortcut, transcript } = start({ helpers: failing, restartPolicy });
  const delays = [];
  for (let restart = 1; restart <= 3; restart += 1) {
    const [name, report] = /** @type {[string, any]} */ (await transcript.next());
    assert.deepEqual([name, report.restarts, report.error.exitCode], ['restart', restart, 1], transcript.describe());
    delays.push(report.delayMs);
  }
  assert.deepEqual(delays, [10, 20, 40]);
  const [name, error] = /** @type {[string, any]} */ (await transcript.next());
  assert.deepEqual([name, error.name, error.code, error.restarts], ['error', 'CrashLoopError', 'ERR_CRASH_LOOP', 3]);
  assert.deepEqual([error.cause.code, error.cause.exitCode], ['ERR_UNEXPECTED_END', 1]);
  // The run's command, as every error carries it.
  const args = [String(process.pid), '40', '768'];
  assert.deepEqual([error.args, error.command], [args, [`${failing}/chordwatch`, ...args].join(' ')]);
  await assert.rejects(shortcut.ready, { code: 'ERR_CRASH_LOOP' });
});

test('stop() in a restart wait, as the owner quits: no restart, no error, a clean end', async () => {
  const clock = new TestClock();
  const { shortcut, transcript } = start({}, { clock });
  await expectNames(transcript, 'ready');
  process.kill(/** @type {number} */ (shortcut.pid), 'SIGKILL');
  await eventually(async () => clock.timers.length === 1, 'the restart waiting');
  assert.equal(shortcut.pid, undefined);
  assert.equal(shortcut.activate(), false);
  // Between runs, the error still names the command that runs.
  const args = [String(process.pid), '40', '768'];
  await assert.rejects(shortcut.returnToProTools(), { code: 'ERR_NOT_RUNNING', path: `${helpers}/chordwatch`, args });
  assert.deepEqual(await shortcut.stop(), { error: null });
  assert.deepEqual(await transcript.next(), ['end', { error: null }]);
  clock.advance(600000);
  assert.deepEqual(childrenOf(process.pid).filter(({ command }) => command.split(' ')[0].endsWith('/chordwatch')), []);
  assert.ok(await transcript.quiet(), transcript.describe());
});

test('stop() and the AbortSignal end a running agent by its input, and ready rejects after it', async () => {
  const { shortcut, transcript } = start();
  await expectNames(transcript, 'ready');
  const pid = /** @type {number} */ (shortcut.pid);
  await shortcut.stop();
  assert.deepEqual(await transcript.next(), ['end', { error: null }]);
  assert.throws(() => process.kill(pid, 0), { code: 'ESRCH' });

  const controller = new AbortController();
  const aborted = start({ signal: controller.signal });
  controller.abort();
  await assert.rejects(aborted.shortcut.ready, { name: 'AbortError', code: 'ABORT_ERR' });
  assert.deepEqual(await aborted.transcript.next(), ['end', { error: null }]);
});

test('an AbortSignal aborted already: nothing started, ready rejected at once, nothing left', async () => {
  await desktop.activate(proTools);
  const before = childrenOf(process.pid).length;
  const reason = new Error('closed before it opened');
  const { shortcut, transcript } = start({ signal: AbortSignal.abort(reason) });
  assert.equal(shortcut.pid, undefined);
  assert.equal(childrenOf(process.pid).length, before, 'no chordwatch started');
  const args = [String(process.pid), '40', '768'];
  const command = [`${helpers}/chordwatch`, ...args].join(' ');
  await assert.rejects(shortcut.ready, { name: 'AbortError', code: 'ABORT_ERR', cause: reason, args, command });
  assert.deepEqual(await transcript.next(), ['end', { error: null }]);
  assert.ok(await transcript.quiet(), transcript.describe());
  assert.deepEqual(await desktop.hotkeys(), []);
  assert.equal(shortcut.activate(), false);
});

test('the agent has a process group of its own, so a Ctrl-C meant for the owner passes it by', async () => {
  const { shortcut, transcript } = start();
  await expectNames(transcript, 'ready');
  const groupOf = (/** @type {number} */ pid) => Number(execFileSync('ps', ['-o', 'pgid=', '-p', String(pid)]));
  assert.equal(groupOf(/** @type {number} */ (shortcut.pid)), shortcut.pid);
  assert.notEqual(groupOf(process.pid), shortcut.pid);
});

test('the shortcut rides on none of its own listeners: removeAllListeners() breaks nothing', async () => {
  await desktop.activate(proTools);
  const { shortcut } = start();
  shortcut.removeAllListeners();
  await withDeadline(shortcut.ready, 'the first READY');
  await shortcut.returnToProTools({ timeout: 5000 });
  assert.deepEqual(await withDeadline(shortcut.stop(), 'the end'), { error: null });

  const controller = new AbortController();
  const aborted = start({ signal: controller.signal });
  aborted.shortcut.removeAllListeners();
  controller.abort();
  await assert.rejects(withDeadline(aborted.shortcut.ready, 'the rejection'), { name: 'AbortError' });
  assert.deepEqual(await withDeadline(aborted.shortcut.stop(), 'the end'), { error: null });
});

test('returnToProTools() through the shortcut: a signal aborted already sends nothing', async () => {
  await desktop.activate(proTools);
  const { shortcut } = start();
  await shortcut.ready;
  await assert.rejects(shortcut.returnToProTools({ signal: AbortSignal.abort() }), { name: 'AbortError' });
  await assert.rejects(shortcut.returnToProTools({ timeout: 2 ** 31 }), { name: 'RangeError', code: 'ERR_OUT_OF_RANGE' });
  assert.deepEqual(await desktop.launches(), []);
});
