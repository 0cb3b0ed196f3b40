'use strict';

// What an end means, as a table: the error each kind of end is, or none.

const assert = require('node:assert/strict');
const { test } = require('node:test');
const { endingError } = require('../lib/run');

const base = {
  program: 'chordwatch',
  path: '/Helpers/chordwatch',
  args: ['501', '40', '768'],
  exitCode: 0,
  signal: null,
  asked: false,
  startFailure: null,
  timedOut: false,
  stopTimedOut: null,
  wroteLine: true,
  lastedMs: 5000,
  ownerGone: null,
  oneShot: false,
  callLimit: null,
  aborted: null,
};

test('each end, the error it means', () => {
  const enoent = Object.assign(new Error('spawn /Helpers/chordwatch ENOENT'), { code: 'ENOENT' });
  const cases = [
    { what: 'asked, status 0', facts: { asked: true }, error: null },
    { what: 'the start failed', facts: { exitCode: null, startFailure: enoent, wroteLine: false }, error: 'StartError' },
    { what: 'no READY in time', facts: { exitCode: null, signal: 'SIGKILL', timedOut: true, wroteLine: false }, error: 'StartTimeoutError' },
    { what: 'killed at the stop time limit', facts: { exitCode: null, signal: 'SIGKILL', asked: true, stopTimedOut: 5000 }, error: 'StopTimeoutError' },
    { what: 'status 2', facts: { exitCode: 2, wroteLine: false }, error: 'BadCommandLineError' },
    { what: 'status 2, even asked', facts: { exitCode: 2, asked: true }, error: 'BadCommandLineError' },
    { what: 'SIGKILL at once, no line', facts: { exitCode: null, signal: 'SIGKILL', wroteLine: false, lastedMs: 30 }, error: 'KilledAtStartError' },
    { what: 'SIGKILL after a line', facts: { exitCode: null, signal: 'SIGKILL', lastedMs: 30 }, error: 'UnexpectedEndError' },
    { what: 'SIGKILL later, no line', facts: { exitCode: null, signal: 'SIGKILL', wroteLine: false, lastedMs: 1000 }, error: 'UnexpectedEndError' },
    { what: 'SIGSEGV at once', facts: { exitCode: null, signal: 'SIGSEGV', wroteLine: false, lastedMs: 30 }, error: 'UnexpectedEndError' },
    { what: 'status 0 unasked, owner gone', facts: { ownerGone: 4242 }, error: 'OwnerGoneError' },
    { what: 'status 0 asked, owner gone', facts: { asked: true, ownerGone: 4242 }, error: null },
    { what: 'status 0 unasked, owner alive', facts: {}, error: 'UnexpectedEndError' },
    { what: 'status 1 unasked, owner gone', facts: { exitCode: 1, ownerGone: 4242 }, error: 'UnexpectedEndError' },
    { what: 'a signal, asked', facts: { exitCode: null, signal: 'SIGTERM', asked: true }, error: 'UnexpectedEndError' },
  ];
  for (const { what, facts, error } of cases) {
    const found = endingError({ ...base, ...facts });
    assert.equal(found?.name ?? null, error, what);
  }
});

test('the error says what happened and carries what a log needs', () => {
  const killed = endingError({ ...base, exitCode: null, signal: 'SIGKILL', wroteLine: false, lastedMs: 30 });
  assert.match(String(killed?.message), /signature or Gatekeeper.*codesign --verify/);
  assert.deepEqual([killed?.program, killed?.path, killed?.signal, killed?.exitCode], ['chordwatch', '/Helpers/chordwatch', 'SIGKILL', null]);
  // The command that was run, as execa's errors carry it.
  assert.deepEqual([killed?.args, killed?.command], [['501', '40', '768'], '/Helpers/chordwatch 501 40 768']);
  const stuck = endingError({ ...base, exitCode: null, signal: 'SIGKILL', asked: true, stopTimedOut: 5000 });
  assert.equal(stuck?.message, 'chordwatch did not end within 5000 ms of its input closing and was killed');
  const gone = /** @type {any} */ (endingError({ ...base, ownerGone: 4242 }));
  assert.match(gone.message, /owner pid 4242 names no process/);
  assert.equal(gone.ownerPid, 4242);
  const crashed = endingError({ ...base, exitCode: null, signal: 'SIGSEGV' });
  assert.equal(crashed?.message, 'chordwatch ended by SIGSEGV unasked');
  const enoent = new Error('spawn ENOENT');
  assert.equal(endingError({ ...base, exitCode: null, startFailure: enoent })?.cause, enoent);
});

test('the command reads back as a shell would read it: a path with a blank stays one word', () => {
  const cases = [
    { path: '/Helpers/chordwatch', args: ['501', '40', '768'], command: '/Helpers/chordwatch 501 40 768' },
    { path: '/Applications/Owner Tools.app/Contents/Helpers/screenfeed', args: ['--once'], command: "'/Applications/Owner Tools.app/Contents/Helpers/screenfeed' --once" },
    { path: '/Helpers/badgestamp', args: ["/Users/me/Bob's Badge.png", '/tmp/a"b', ''], command: `/Helpers/badgestamp '/Users/me/Bob'\\''s Badge.png' '/tmp/a"b' ''` },
    { path: '/Helpers/badgestamp', args: ['/tmp/$HOME', '/tmp/x;rm'], command: "/Helpers/badgestamp '/tmp/$HOME' '/tmp/x;rm'" },
  ];
  for (const { path, args, command } of cases) {
    const error = endingError({ ...base, path, args, exitCode: 1 });
    assert.equal(error?.command, command, path);
  }
});
