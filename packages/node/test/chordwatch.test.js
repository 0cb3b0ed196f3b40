'use strict';

// One run of chordwatch through the package, against the real program on a virtual desktop: the
// owner's day, as named events, promises and typed errors.

const assert = require('node:assert/strict');
const { spawn } = require('node:child_process');
const fs = require('node:fs');
const path = require('node:path');
const { afterEach, beforeEach, test } = require('node:test');
const { startChordwatch } = require('@chordwatch/node');
const { VirtualDesktop } = require('@chordwatch/node/testing');
const { Transcript, eventually, isRunning, standIns, temporaryFolder, withDeadline } = require('./support');

const finder = 501;
const proTools = 502;
const proToolsPath = '/Applications/Avid/Pro Tools.app';
const owner = process.pid;
const ownerPath = '/Applications/Owner Tools.app';
const lineEvents = ['ready', 'active', 'register', 'shortcutUnavailable'];
// A RETURN's outcome is its promise's alone: events by these names would tell it twice.
const outcomeEvents = ['returnRequested', 'proToolsGone', 'returnFailed'];
const askedEnd = { exitCode: 0, signal: null, asked: true, error: null };

/** @type {VirtualDesktop} */
let desktop;
/** @type {import('@chordwatch/node').Agent[]} */
let agents = [];

// Each test has a desktop of its own, the demo's: Finder in front, Pro Tools and the owner running.
beforeEach(async () => {
  desktop = await VirtualDesktop.start();
  await desktop.launch(finder, 'com.apple.finder', '/System/Library/CoreServices/Finder.app');
  await desktop.launch(proTools, 'com.avid.ProTools', proToolsPath);
  await desktop.launch(owner, 'com.example.owner', ownerPath);
  await desktop.activate(finder);
});

afterEach(async () => {
  await Promise.all(agents.map((agent) => agent.stop()));
  agents = [];
  await desktop.stop();
});

/**
 * Starts chordwatch with Command-A, or the given options, and records what it reports.
 * @param {Partial<import('@chordwatch/node').ShortcutOptions>} [options]
 */
function start(options = {}) {
  const agent = startChordwatch({ accelerator: 'Command+A', env: desktop.env, ...options });
  agents.push(agent);
  const transcript = new Transcript(agent, [...lineEvents, ...outcomeEvents, 'error', 'end']);
  return { agent, transcript };
}

/** @param {Transcript} transcript @param {...unknown[]} expected */
async function expectReports(transcript, ...expected) {
  for (const item of expected) {
    assert.deepEqual(await transcript.next(), item, transcript.describe());
  }
}

/** @param {Transcript} transcript */
async function expectQuiet(transcript) {
  assert.ok(await transcript.quiet(), `more than expected: ${transcript.describe()}`);
}

test('the typical road: armed with Pro Tools, a press, to the owner and back', async () => {
  const { agent, transcript } = start();
  const pid = agent.pid;
  await agent.ready;
  await expectReports(transcript, ['ready']);
  assert.deepEqual(await desktop.hotkeys(), []);
  assert.equal(agent.isRegistered, false);

  await desktop.activate(proTools);
  await expectReports(transcript, ['active']);
  assert.equal(agent.isRegistered, true);
  assert.deepEqual(await desktop.hotkeys(), [
    { pid: agent.pid, keyCode: 0, modifiers: 256, signature: 'CHRD', id: 1 },
  ]);

  assert.equal(await desktop.press('Command+A'), 'delivered');
  await expectReports(transcript, ['register']);

  assert.equal(agent.activate(), true);
  assert.equal(agent.isRegistered, false);
  const ownerInFront = async () => (await desktop.frontmost())?.pid === owner;
  await eventually(ownerInFront, 'the owner in front');
  await eventually(async () => (await desktop.hotkeys()).length === 0, 'the shortcut gone');
  assert.deepEqual(await desktop.activations(), [{ requesterPid: agent.pid, targetPid: owner, options: 2 }]);
  await expectQuiet(transcript);

  // The RETURN's outcome is its promise alone: no event tells it again.
  await agent.returnToProTools();
  await expectReports(transcript, ['active']);
  assert.deepEqual(await desktop.launches(), [['/usr/bin/open', '-a', proToolsPath]]);
  assert.deepEqual(await desktop.frontmost(), { pid: proTools, bundleId: 'com.avid.ProTools' });

  const stopping = agent.stop();
  assert.equal(agent.activate(), false, 'nothing is sent to an agent whose input has closed');
  await assert.rejects(agent.returnToProTools(), { code: 'ERR_NOT_RUNNING' });
  assert.deepEqual(await stopping, askedEnd);
  await expectReports(transcript, ['end', askedEnd]);
  assert.equal(agent.isRegistered, false);
  assert.equal(agent.activate(), false, 'nothing to send to an ended agent');
  assert.equal(agent.pid, undefined, 'an ended agent names no process: its pid may be another\'s by now');
  assert.deepEqual(await desktop.activations(), [{ requesterPid: /** @type {number} */ (pid), targetPid: owner, options: 2 }]);
});

// A system that refuses the activation, as macOS may refuse a helper that is never active: the
// agent has the owner's bundle opened instead, which brings the owner forward all the same.
test('a refused activation: the owner comes forward through its bundle, silently', async () => {
  await desktop.activate(proTools);
  await desktop.refuseActivations(true);
  const { agent, transcript } = start();
  await agent.ready;
  await expectReports(transcript, ['active'], ['ready']);

  assert.equal(agent.activate(), true);
  await eventually(async () => (await desktop.frontmost())?.pid === owner, 'the owner in front');
  assert.deepEqual(await desktop.opens(), [{ requesterPid: agent.pid, bundlePath: ownerPath }]);
  assert.deepEqual(await desktop.activations(), [{ requesterPid: agent.pid, targetPid: owner, options: 2 }]);
  await eventually(async () => (await desktop.hotkeys()).length === 0, 'the shortcut gone');
  await expectQuiet(transcript);
});

test('Pro Tools already in front: active comes before ready', async () => {
  await desktop.activate(proTools);
  const { transcript } = start();
  await expectReports(transcript, ['active'], ['ready']);
  await expectQuiet(transcript);
});

test('pause takes the shortcut away in silence and resume gives it back', async () => {
  await desktop.activate(proTools);
  const { agent, transcript } = start();
  await expectReports(transcript, ['active'], ['ready']);
  agent.pause();
  assert.deepEqual([agent.isPaused, agent.isRegistered], [true, false]);
  await eventually(async () => (await desktop.hotkeys()).length === 0, 'the shortcut gone');
  assert.equal(await desktop.press(0, 256), 'unclaimed');
  agent.resume();
  assert.equal(agent.isPaused, false);
  await expectReports(transcript, ['active']);
  assert.equal(agent.isRegistered, true);
  await expectQuiet(transcript);
});

test('each RETURN is a promise of its one outcome line, in the order sent', async () => {
  await desktop.reserve('Command+A');
  await desktop.activate(proTools);
  const { agent, transcript } = start();
  await expectReports(transcript, ['shortcutUnavailable', -9878], ['ready']);
  assert.equal(agent.isRegistered, false);

  const description = 'The file “open” doesn’t exist.';
  await desktop.failLaunches(description);
  const failed = assert.rejects(agent.returnToProTools(), {
    name: 'ReturnFailedError',
    code: 'ERR_RETURN_FAILED',
    description,
    message: `Could not return to Pro Tools: ${description}`,
  });
  await desktop.quit(proTools);
  const gone = assert.rejects(agent.returnToProTools(), {
    name: 'ProToolsGoneError',
    code: 'ERR_PRO_TOOLS_GONE',
  });
  await Promise.all([failed, gone]);
  await expectQuiet(transcript);

  // A RETURN still unanswered when the agent ends is rejected, not left pending.
  await desktop.launch(proTools, 'com.avid.ProTools', proToolsPath);
  await desktop.failLaunches();
  const unanswered = agent.returnToProTools();
  process.kill(/** @type {number} */ (agent.pid), 'SIGKILL');
  const error = await withDeadline(unanswered.then(() => null, (failure) => failure), 'the rejection');
  // The agent may have answered just before it died.
  if (error !== null) {
    assert.equal(error.code, 'ERR_NOT_RUNNING');
    assert.equal(error.cause.code, 'ERR_UNEXPECTED_END');
  }
});

test('RETURNs sent together are answered oldest first', async () => {
  // A stand-in that reads three commands and then answers them, so that all three are pending.
  const gone = 'ERROR: Pro Tools is no longer running; focus was not returned.';
  const failed = 'ERROR: Could not return to Pro Tools: no open';
  const script = `echo READY; read a; read b; read c; printf '%s\\n' '${gone}' '${failed}' RETURN_REQUESTED; cat >/dev/null`;
  const { agent } = start({ helpers: standIns({ chordwatch: script }) });
  await agent.ready;
  const outcomes = [agent.returnToProTools(), agent.returnToProTools(), agent.returnToProTools()];
  const settled = await Promise.allSettled(outcomes);
  const codes = settled.map((outcome) => (outcome.status === 'fulfilled' ? 'requested' : outcome.reason.code));
  assert.deepEqual(codes, ['ERR_PRO_TOOLS_GONE', 'ERR_RETURN_FAILED', 'requested']);
});

test('an end nobody asked for is an error event before the end, with its signal', async () => {
  const { agent, transcript } = start();
  await expectReports(transcript, ['ready']);
  process.kill(/** @type {number} */ (agent.pid), 'SIGKILL');
  const [name, error] = /** @type {[string, any]} */ (await transcript.next());
  assert.equal(name, 'error', transcript.describe());
  const args = [String(owner), '0', '256'];
  const expected = { name: 'UnexpectedEndError', code: 'ERR_UNEXPECTED_END', program: 'chordwatch', signal: 'SIGKILL', exitCode: null, args, stderr: '' };
  assert.deepEqual({ ...error, name: error.name }, { ...expected, path: error.path, command: [error.path, ...args].join(' ') });
  await expectReports(transcript, ['end', { exitCode: null, signal: 'SIGKILL', asked: false, error }]);
});

test('a wrong owner pid: the agent ends a second after start, reported as OwnerGoneError', async () => {
  const standIn = spawn('true');
  await new Promise((resolve) => standIn.once('exit', resolve));
  const { agent, transcript } = start({ ownerPid: standIn.pid });
  await agent.ready;
  await expectReports(transcript, ['ready']);
  const [name, error] = await transcript.next();
  assert.equal(name, 'error');
  assert.equal(/** @type {any} */ (error).code, 'ERR_OWNER_GONE');
  assert.equal(/** @type {any} */ (error).ownerPid, standIn.pid);
  assert.equal(/** @type {any} */ (error).exitCode, 0);
});

test('an AbortSignal ends the agent as stop() does; one aborted already ends it at once', async () => {
  const controller = new AbortController();
  const { agent, transcript } = start({ signal: controller.signal });
  await agent.ready;
  controller.abort();
  await expectReports(transcript, ['ready'], ['end', askedEnd]);

  // Aborted already: nothing is started, and ready rejects at once.
  const reason = new Error('the window closed');
  const early = start({ signal: AbortSignal.abort(reason) });
  assert.equal(early.agent.pid, undefined);
  await assert.rejects(early.agent.ready, { name: 'AbortError', code: 'ABORT_ERR', cause: reason });
  const notStarted = { exitCode: null, signal: null, asked: true, error: null };
  await expectReports(early.transcript, ['end', notStarted]);
  assert.equal(early.agent.activate(), false);
  assert.deepEqual(await desktop.hotkeys(), []);
});

test('an agent that wrote READY outlives its start time limit', async () => {
  // A stand-in that writes READY at once and then runs until its input ends, so that a limit of
  // two seconds is far beyond its READY even on a loaded machine.
  const startTimeout = 2000;
  const helpers = standIns({ chordwatch: 'echo READY; exec cat >/dev/null' });
  const startedAt = Date.now();
  const { agent, transcript } = start({ helpers, startTimeout });
  await expectReports(transcript, ['ready']);
  // Nothing to wait for but time: listened to until twice the limit has passed.
  while (Date.now() - startedAt < 2 * startTimeout) {
    await expectQuiet(transcript);
  }
  assert.ok(isRunning(/** @type {number} */ (agent.pid)), transcript.describe());
  assert.deepEqual(await agent.stop(), askedEnd);
});

test('stop() kills an agent that outlives its input by the stop time limit, and says so', async () => {
  const helpers = standIns({ chordwatch: 'echo READY; exec sleep 60' });
  const { agent, transcript } = start({ helpers, stopTimeout: 300 });
  await agent.ready;
  const ending = await withDeadline(agent.stop(), 'the end of a stuck agent');
  assert.deepEqual([ending.signal, ending.asked, ending.error?.name, ending.error?.code], ['SIGKILL', true, 'StopTimeoutError', 'ERR_STOP_TIMEOUT']);
  // Asked for, so told by stop()'s promise and the end, not as an error event.
  await expectReports(transcript, ['ready'], ['end', ending]);
  assert.ok(!isRunning(/** @type {number} */ (agent.pid)));
});

test('no READY within the time limit: StartTimeoutError, once, and the process ended', async () => {
  const helpers = standIns({ chordwatch: 'exec sleep 60' });
  // Awaited: the rejection of ready is the report, and no error event repeats it.
  const awaited = start({ helpers, startTimeout: 300 });
  await assert.rejects(awaited.agent.ready, { name: 'StartTimeoutError', code: 'ERR_START_TIMEOUT' });
  const [name, ending] = /** @type {[string, any]} */ (await awaited.transcript.next());
  assert.deepEqual([name, ending.signal, ending.error.code], ['end', 'SIGKILL', 'ERR_START_TIMEOUT'], awaited.transcript.describe());
  assert.ok(!isRunning(/** @type {number} */ (awaited.agent.pid)));
  // Not awaited: the error event is the report.
  const heard = start({ helpers, startTimeout: 300 });
  const [errorName, error] = /** @type {[string, any]} */ (await heard.transcript.next());
  assert.deepEqual([errorName, error.code], ['error', 'ERR_START_TIMEOUT']);
  assert.deepEqual(await heard.transcript.next(), ['end', { exitCode: null, signal: 'SIGKILL', asked: false, error }]);
});

test('starts that cannot work: a missing program, status 2, killed as it starts', async () => {
  const file = path.join(temporaryFolder('helpers-file-'), 'not-a-folder');
  fs.writeFileSync(file, '');
  const cases = [
    { options: { helpers: '/nonexistent' }, code: 'ERR_START_FAILED', cause: 'ENOENT' },
    // Node throws this one at the call rather than reporting it.
    { options: { helpers: file }, code: 'ERR_START_FAILED', cause: 'ENOTDIR' },
    { options: { helpers: standIns({ chordwatch: 'exit 2' }) }, code: 'ERR_BAD_COMMAND_LINE', exitCode: 2 },
    { options: { helpers: standIns({ chordwatch: 'kill -KILL $$' }) }, code: 'ERR_KILLED_AT_START' },
  ];
  for (const { options, code, exitCode, cause } of cases) {
    const { agent } = start(options);
    const error = await agent.ready.then(() => null, (failure) => failure);
    assert.equal(error?.code, code, JSON.stringify(options));
    if (exitCode !== undefined) {
      assert.equal(error.exitCode, exitCode);
    }
    if (cause !== undefined) {
      assert.equal(error.cause.code, cause);
    }
  }
});

test('the agent rides on none of its own listeners: removeAllListeners() breaks nothing', async () => {
  // READY at once, then running until its input ends: a start limit far past READY.
  const helpers = standIns({ chordwatch: 'echo READY; exec cat >/dev/null' });
  const startTimeout = 1000;
  const startedAt = Date.now();
  const { agent } = start({ helpers, startTimeout });
  agent.removeAllListeners();
  await withDeadline(agent.ready, 'READY');
  // Nothing to wait for but time: past the start limit, the agent must run on.
  await new Promise((resolve) => setTimeout(resolve, Math.max(0, 2 * startTimeout - (Date.now() - startedAt))));
  assert.ok(isRunning(/** @type {number} */ (agent.pid)), 'killed at the start limit after READY');
  assert.deepEqual(await withDeadline(agent.stop(), 'the end'), askedEnd);

  // Aborted already: its end is told once the caller has it, and stop() resolves with it.
  const early = start({ signal: AbortSignal.abort() });
  early.agent.removeAllListeners();
  assert.deepEqual(await withDeadline(early.agent.stop(), 'the end'), { exitCode: null, signal: null, asked: true, error: null });
});

test('a line without end is cut: the owner\'s memory stays flat and the next line is read', async () => {
  // READY, then 150 MB with no line feed, then a whole line.
  const flood = 'head -c 157286400 /dev/zero | tr "\\0" x';
  const helpers = standIns({ chordwatch: `echo READY; ${flood}; echo; echo REGISTER; exec cat >/dev/null` });
  const { agent, transcript } = start({ helpers });
  const before = process.resourceUsage().maxRSS;
  await expectReports(transcript, ['ready']);
  await withDeadline(new Promise((resolve) => agent.once('register', resolve)), 'the line after the flood', 60000);
  // The pipe's chunks are garbage until a collection, some tens of MiB; the line itself would
  // be all 150 MiB, and more as it is joined.
  const grownMiB = (process.resourceUsage().maxRSS - before) / 1024;
  assert.ok(grownMiB < 100, `the owner grew by ${grownMiB.toFixed(0)} MiB`);
  await expectReports(transcript, ['register']);
  assert.ok(isRunning(/** @type {number} */ (agent.pid)));
});

test('returnToProTools() takes a time limit and a signal; a late answer is not the next caller\'s', async () => {
  // Answers the first two RETURNs only once both have come: the first, that Pro Tools is gone;
  // the second, that it was requested. Then each later one at once.
  const gone = 'ERROR: Pro Tools is no longer running; focus was not returned.';
  const script = `echo READY; read a; read b; printf '%s\\n' '${gone}' RETURN_REQUESTED; while read c; do echo RETURN_REQUESTED; done`;
  const { agent } = start({ helpers: standIns({ chordwatch: script }) });
  await agent.ready;
  await assert.rejects(withDeadline(agent.returnToProTools({ timeout: 200 }), 'the time limit', 5000), {
    name: 'TimeoutError',
    code: 'ERR_TIMEOUT',
    message: 'chordwatch did not answer RETURN within 200 ms',
  });
  // The late answer to the first, that Pro Tools is gone, is not this one's.
  await withDeadline(agent.returnToProTools(), 'the answer to the second');

  const reason = new Error('the window closed');
  const controller = new AbortController();
  const aborted = agent.returnToProTools({ signal: controller.signal });
  controller.abort(reason);
  await assert.rejects(aborted, { name: 'AbortError', code: 'ABORT_ERR', cause: reason });
  await withDeadline(agent.returnToProTools({ timeout: 5000, signal: new AbortController().signal }), 'the answer after an abort');
  await assert.rejects(agent.returnToProTools({ timeout: Infinity }), { name: 'RangeError', code: 'ERR_OUT_OF_RANGE' });
  await assert.rejects(agent.returnToProTools({ signal: 'abort' }), { name: 'TypeError', code: 'ERR_INVALID_ARG_TYPE' });
});

test('returnToProTools() with a signal aborted already sends nothing', async () => {
  await desktop.activate(proTools);
  const { agent } = start();
  await agent.ready;
  const reason = new Error('closed before it opened');
  await assert.rejects(agent.returnToProTools({ signal: AbortSignal.abort(reason) }), { name: 'AbortError', cause: reason });
  await agent.returnToProTools();
  assert.deepEqual(await desktop.launches(), [['/usr/bin/open', '-a', proToolsPath]], 'one RETURN sent');
});

test('an end\'s error keeps the last of standard error, which is read to its end', async () => {
  const loader = 'dyld[4242]: Library not loaded: @rpath/Missing.framework/Missing';
  const cases = [
    { what: 'a crash after a line on standard error', script: `echo READY; echo '${loader}' >&2; kill -SEGV $$`, stderr: `${loader}\n`, code: 'ERR_UNEXPECTED_END' },
    // 1 MiB before READY: a standard error that nobody read would have stopped it.
    { what: 'more than is kept', script: `head -c 1048576 /dev/zero | tr "\\0" e >&2; echo READY; printf 'the end\\n' >&2; exit 1`, tail: 'the end\n', code: 'ERR_UNEXPECTED_END' },
    { what: 'nothing on standard error', script: 'echo READY; exit 3', stderr: '', code: 'ERR_UNEXPECTED_END' },
  ];
  for (const { what, script, stderr, tail, code } of cases) {
    const { agent, transcript } = start({ helpers: standIns({ chordwatch: script }) });
    await withDeadline(agent.ready, `${what}: READY`);
    await expectReports(transcript, ['ready']);
    const [name, error] = /** @type {[string, any]} */ (await transcript.next());
    assert.deepEqual([name, error.code], ['error', code], `${what}: ${transcript.describe()}`);
    if (stderr !== undefined) {
      assert.equal(error.stderr, stderr, what);
    } else {
      assert.equal(error.stderr.length, 4096, what);
      assert.ok(error.stderr.endsWith(`ee${tail}`), what);
    }
    const [first, ...rest] = error.message.split('\n');
    assert.match(first, /^chordwatch ended (by SIGSEGV|with exit status \d) unasked$/, what);
    assert.equal(rest.join('\n'), error.stderr.trimEnd(), what);
  }
});

/**
 * The wakes of an owner process's main thread from a moment past its own last work until past
 * `limit`, when it has nothing to wait for but time.
 * @param {number} pid
 * @param {number} limit the moment, in Date.now() terms
 */
async function idleWakesPast(pid, limit) {
  // Each wake of a thread that sleeps in the event loop is one voluntary switch.
  const wakes = () => Number(/voluntary_ctxt_switches:\s+(\d+)/.exec(fs.readFileSync(`/proc/${pid}/task/${pid}/status`, 'utf8'))?.[1]);
  const sleep = (/** @type {number} */ ms) => new Promise((resolve) => setTimeout(resolve, ms));
  await sleep(300);
  const before = wakes();
  await sleep(Math.max(0, limit + 500 - Date.now()));
  return wakes() - before;
}

test('once READY has come, the start limit wakes the owner\'s main thread no more', async (context) => {
  if (!fs.existsSync('/proc/self/task')) {
    context.skip('no per-thread counts in /proc here');
    return;
  }
  const startTimeout = 1000;
  const cases = [
    { what: 'READY at once', chordwatch: 'echo READY; exec cat >/dev/null' },
    { what: 'READY after 200 ms', chordwatch: 'sleep 0.2; echo READY; exec cat >/dev/null' },
  ];
  for (const { what, chordwatch } of cases) {
    const helpers = standIns({ chordwatch });
    const owner = [
      "const { startChordwatch } = require('@chordwatch/node');",
      `const agent = startChordwatch({ accelerator: 'Command+K', helpers: ${JSON.stringify(helpers)}, startTimeout: ${startTimeout} });`,
      "agent.on('error', (error) => console.error(error));",
      "agent.ready.then(() => console.log('ready'));",
    ].join('\n');
    const child = spawn(process.execPath, ['-e', owner], { cwd: __dirname, stdio: ['ignore', 'pipe', 'inherit'] });
    try {
      const ready = await withDeadline(new Promise((resolve) => child.stdout.once('data', resolve)), `${what}: the owner's ready`);
      assert.equal(String(ready), 'ready\n', what);
      // The agent started before its READY: its start limit falls before this one.
      const limit = Date.now() + startTimeout;
      assert.equal(await idleWakesPast(/** @type {number} */ (child.pid), limit), 0, `${what}: wakes of the idle owner`);
    } finally {
      child.kill('SIGKILL');
    }
  }
});

test('a stop within its limit ends unkilled, and the limit wakes the owner\'s main thread no more', async (context) => {
  if (!fs.existsSync('/proc/self/task')) {
    context.skip('no per-thread counts in /proc here');
    return;
  }
  const stopTimeout = 1000;
  const cases = [
    { what: 'an end at its input\'s end', chordwatch: 'echo READY; exec cat >/dev/null' },
    { what: 'an end 200 ms after its input\'s end', chordwatch: 'echo READY; cat >/dev/null; exec sleep 0.2' },
  ];
  for (const { what, chordwatch } of cases) {
    const helpers = standIns({ chordwatch });
    // The owner stays up on its standard input, which is never written, with no timer of its own.
    const owner = [
      "const { startChordwatch } = require('@chordwatch/node');",
      `const agent = startChordwatch({ accelerator: 'Command+K', helpers: ${JSON.stringify(helpers)}, stopTimeout: ${stopTimeout} });`,
      "agent.on('error', (error) => console.error(error));",
      'agent.ready.then(() => agent.stop()).then((ending) => console.log(JSON.stringify(ending)));',
      'process.stdin.resume();',
    ].join('\n');
    const child = spawn(process.execPath, ['-e', owner], { cwd: __dirname, stdio: ['pipe', 'pipe', 'inherit'] });
    try {
      const stopped = Date.now();
      const ended = await withDeadline(new Promise((resolve) => child.stdout.once('data', resolve)), `${what}: the owner's stop`);
      assert.deepEqual(JSON.parse(String(ended)), askedEnd, what);
      assert.equal(await idleWakesPast(/** @type {number} */ (child.pid), stopped + stopTimeout), 0, `${what}: wakes of the idle owner`);
    } finally {
      child.kill('SIGKILL');
    }
  }
});
