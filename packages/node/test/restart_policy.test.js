// @ts-check
'use strict';

// The restart policy's back-off, on a clock of the test's own and runs that end when the test says.

const assert = require('node:assert/strict');
const { EventEmitter } = require('node:events');
const { test } = require('node:test');
const { supervise, UnexpectedEndError } = require('..');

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
  /** @param {number} ms */
  advance(ms) {
    const until = this.time + ms;
    // Each timer fires at its own time, in order, so that what it starts sees that time.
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

// A run that ends when the test says.
class FakeRun extends EventEmitter {
  stop() {
    this.emit('end', { status: 0, signal: null, asked: true, error: null });
  }
  crash() {
    const error = new UnexpectedEndError('crashed');
    this.emit('end', { status: null, signal: 'SIGSEGV', asked: false, error });
  }
}

/** A supervisor of fake runs on a test clock, and what it reported. */
function fakeSupervision(policy = {}) {
  const clock = new TestClock();
  /** @type {FakeRun[]} */
  const runs = [];
  /** @type {string[]} */
  const reports = [];
  const supervisor = supervise(() => new FakeRun(), policy, clock);
  supervisor.on('run', (run) => runs.push(run));
  supervisor.on('restart', ({ delayMs }) => reports.push(`restart in ${delayMs}`));
  supervisor.on('giveUp', () => reports.push('give up'));
  clock.advance(0);
  return { clock, runs, reports, supervisor };
}

test('the wait doubles with each crash in a row up to its ceiling, then it gives up', () => {
  const policy = { firstDelayMs: 1000, longestDelayMs: 5000, steadyMs: 60000, restartsAllowed: 5 };
  const { clock, runs, reports } = fakeSupervision(policy);
  const expected = [1000, 2000, 4000, 5000, 5000];
  for (const [index, delay] of expected.entries()) {
    runs[index].crash();
    assert.equal(reports.at(-1), `restart in ${delay}`);
    clock.advance(delay - 1);
    assert.equal(runs.length, index + 1, `no start before ${delay} ms have passed`);
    clock.advance(1);
    assert.equal(runs.length, index + 2, `a start once ${delay} ms have passed`);
  }
  runs[5].crash();
  assert.equal(reports.at(-1), 'give up');
  clock.advance(600000);
  assert.equal(runs.length, 6);
});

test('a run that lasted starts the wait over', () => {
  const { clock, runs, reports } = fakeSupervision({ firstDelayMs: 1000, steadyMs: 60000 });
  runs[0].crash();
  clock.advance(1000);
  runs[1].crash();
  assert.equal(reports.at(-1), 'restart in 2000');
  clock.advance(2000 + 60000);
  runs[2].crash();
  assert.equal(reports.at(-1), 'restart in 1000');
});

test('an end the owner asked for, and any end after stop(), starts nothing', () => {
  const { clock, runs, reports, supervisor } = fakeSupervision();
  runs[0].stop();
  clock.advance(600000);
  assert.deepEqual([runs.length, reports], [1, []]);

  const second = fakeSupervision();
  second.runs[0].crash();
  second.supervisor.stop();
  second.clock.advance(600000);
  assert.equal(second.runs.length, 1, 'the pending restart is cancelled');
  supervisor.stop();
});
