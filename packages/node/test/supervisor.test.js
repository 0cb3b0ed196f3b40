'use strict';

// The restart policy, on a clock of the test's own and runs that end when the test says.

const assert = require('node:assert/strict');
const { EventEmitter } = require('node:events');
const { test } = require('node:test');
const { restartPolicy, UnexpectedEndError, StartTimeoutError, BadCommandLineError, StartError, KilledAtStartError, OwnerGoneError } = require('@chordwatch/node');
const { Supervisor } = require('../lib/supervisor');

// A clock whose time moves only when the test says, and whose timers fire then.
class TestClock {
  constructor() {
    this.time = 0;
    /** @type {{ at: number, callback: () => void }[]} */
    this.timers = [];
  }
  now() {
    return this.time;
  }
  /** @param {() => void} callback @param {number} ms */
  setTimeout(callback, ms) {
    const timer = { at: this.time + ms, callback };
    this.timers.push(timer);
    return timer;
  }
  /** @param {unknown} timer */
  clearTimeout(timer) {
    this.timers = this.timers.filter((pending) => pending !== timer);
  }
  /** Moves time on, firing each timer at its own time, in order. @param {number} ms */
  advance(ms) {
    const until = this.time + ms;
    for (;;) {
      const due = this.timers.filter((timer) => timer.at <= until).sort((a, b) => a.at - b.at)[0];
      if (!due) {
        break;
      }
      this.clearTimeout(due);
      this.time = due.at;
      due.callback();
    }
    this.time = until;
  }
}

const details = { program: 'chordwatch', path: '/Helpers/chordwatch', exitCode: null, signal: 'SIGSEGV' };

// A run that ends when the test says.
class FakeRun extends EventEmitter {
  async stop() {
    this.emit('end', { exitCode: 0, signal: null, asked: true, error: null });
  }
  /** @param {Error} [error] */
  crash(error = new UnexpectedEndError('chordwatch ended by SIGSEGV unasked', details)) {
    this.emit('error', error);
    this.emit('end', { exitCode: null, signal: 'SIGSEGV', asked: false, error });
  }
}

/** A supervisor of fake runs on a test clock, and what it reported. */
function fakeSupervision() {
  const clock = new TestClock();
  /** @type {FakeRun[]} */
  const runs = [];
  /** @type {string[]} */
  const reports = [];
  const supervisor = new Supervisor(() => new FakeRun(), { clock });
  supervisor.on('run', (run) => runs.push(run));
  supervisor.on('restart', ({ restarts, delayMs }) => reports.push(`restart ${restarts} after ${delayMs}`));
  supervisor.on('end', ({ error }) => {
    const cause = error?.cause ? `, cause ${error.cause.code}` : '';
    reports.push(`end: ${error ? error.code : 'null'}${cause}`);
  });
  supervisor.begin();
  return { clock, runs, reports, supervisor };
}

test('the policy is the guide\'s: 1 s, doubling, at most 30 s, steady after 60 s, 6 in a row', () => {
  assert.deepEqual({ ...restartPolicy }, { firstDelayMs: 1000, longestDelayMs: 30000, steadyMs: 60000, restartsInARow: 6 });
  assert.ok(Object.isFrozen(restartPolicy));
});

test('the wait doubles with each end in a row up to 30 s; the seventh end gives up', () => {
  const { clock, runs, reports } = fakeSupervision();
  const waits = [1000, 2000, 4000, 8000, 16000, 30000];
  for (const [index, wait] of waits.entries()) {
    runs[index].crash();
    clock.advance(wait - 1);
    assert.equal(runs.length, index + 1, `no start before ${wait} ms have passed`);
    clock.advance(1);
    assert.equal(runs.length, index + 2, `a start once ${wait} ms have passed`);
    assert.equal(reports.at(-1), `restart ${index + 1} after ${wait}`);
  }
  runs[6].crash();
  assert.equal(reports.at(-1), 'end: ERR_CRASH_LOOP, cause ERR_UNEXPECTED_END');
  clock.advance(600000);
  assert.equal(runs.length, 7);
});

test('a run that lasted 60 s starts the count over; a shorter one does not', () => {
  const { clock, runs, reports } = fakeSupervision();
  runs[0].crash();
  clock.advance(1000);
  clock.advance(59999);
  runs[1].crash();
  assert.equal(clock.timers.length, 1);
  clock.advance(2000);
  assert.equal(reports.at(-1), 'restart 2 after 2000', 'lasted 59.999 s: still in a row');
  clock.advance(60000);
  runs[2].crash();
  clock.advance(1000);
  assert.equal(reports.at(-1), 'restart 1 after 1000', 'lasted 60 s: the count starts over');
});

test('ends that no restart mends end the supervision at once; a time-out is restarted', () => {
  const final = [
    new BadCommandLineError('bad', details),
    new StartError('missing', details),
    new KilledAtStartError('killed', details),
    new OwnerGoneError('gone', { ...details, ownerPid: 4 }),
  ];
  for (const error of final) {
    const { clock, runs, supervisor } = fakeSupervision();
    /** @type {unknown[]} */
    const ends = [];
    supervisor.on('end', (end) => ends.push(end.error));
    runs[0].crash(error);
    clock.advance(600000);
    assert.deepEqual([runs.length, ends], [1, [error]], error.name);
  }
  const { clock, runs, reports } = fakeSupervision();
  runs[0].crash(new StartTimeoutError('slow', details));
  clock.advance(1000);
  assert.deepEqual([runs.length, reports], [2, ['restart 1 after 1000']]);
});

test('stop() in a restart wait cancels the restart and ends without an error', async () => {
  const { clock, runs, reports, supervisor } = fakeSupervision();
  runs[0].crash();
  await supervisor.stop();
  clock.advance(600000);
  assert.deepEqual([runs.length, reports], [1, ['end: null']]);

  const running = fakeSupervision();
  await running.supervisor.stop();
  running.clock.advance(600000);
  assert.deepEqual([running.runs.length, running.reports], [1, ['end: null']]);
});
