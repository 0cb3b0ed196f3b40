'use strict';

// The restart policy, on a clock of the test's own and runs that end when the test says.

const assert = require('node:assert/strict');
const { EventEmitter } = require('node:events');
const fs = require('node:fs');
const path = require('node:path');
const { test } = require('node:test');
const { restartPolicy, UnexpectedEndError, StartTimeoutError, BadCommandLineError, StartError, KilledAtStartError, OwnerGoneError } = require('@chordwatch/node');
const { Supervisor, policyWith } = require('../lib/supervisor');
const { TestClock, repositoryRoot } = require('./support');

const tablePath = path.join(repositoryRoot, 'packages', 'tables', 'restart-policy.tsv');

/** The policy table: its numbers by name, and its cases. */
function policyTable() {
  /** @type {Record<string, number>} */
  const numbers = {};
  /** @type {{ line: number, lasted: number[], then: number | 'give-up' }[]} */
  const cases = [];
  fs.readFileSync(tablePath, 'utf8').split('\n').forEach((row, index) => {
    if (row === '' || row.startsWith('#')) {
      return;
    }
    const fields = row.split('\t');
    if (fields[0] === 'case') {
      assert.equal(fields.length, 3, `line ${index + 1}`);
      const then = fields[2] === 'give-up' ? 'give-up' : Number(fields[2]);
      cases.push({ line: index + 1, lasted: fields[1].split(',').map(Number), then });
    } else {
      assert.equal(fields.length, 2, `line ${index + 1}`);
      numbers[fields[0]] = Number(fields[1]);
    }
  });
  return { numbers, cases };
}

const details = { program: 'chordwatch', path: '/Helpers/chordwatch', exitCode: null, signal: 'SIGSEGV' };

// A run that ends when the test says.
class FakeRun extends EventEmitter {
  async stop() {
    const ending = { exitCode: 0, signal: null, asked: true, error: null };
    this.emit('end', ending);
    return ending;
  }
  unref() {}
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

test('the policy\'s numbers are the table\'s', () => {
  const { numbers } = policyTable();
  const fromTable = {
    firstDelayMs: numbers.first_delay_ms,
    longestDelayMs: numbers.longest_delay_ms,
    steadyMs: numbers.steady_ms,
    restartsInARow: numbers.restarts_in_a_row,
  };
  assert.equal(Object.keys(numbers).length, 4, JSON.stringify(numbers));
  assert.deepEqual({ ...restartPolicy }, fromTable);
  assert.ok(Object.isFrozen(restartPolicy));
});

test('every case of the policy table: runs that lasted so long, then the wait or the give-up', () => {
  const { cases } = policyTable();
  assert.ok(cases.length >= 10, `${cases.length} cases read from ${tablePath}`);
  for (const { line, lasted, then } of cases) {
    const { clock, runs, reports } = fakeSupervision();
    const what = `line ${line}: ${lasted.join(',')}`;
    for (const [index, ms] of lasted.entries()) {
      if (index > 0) {
        // The wait before this run: the next due timer, whatever it is.
        clock.advance(clock.timers[0].at - clock.time);
      }
      assert.equal(runs.length, index + 1, `${what}: run ${index + 1} started`);
      clock.advance(ms);
      runs[index].crash();
    }
    if (then === 'give-up') {
      assert.equal(reports.at(-1), 'end: ERR_CRASH_LOOP, cause ERR_UNEXPECTED_END', what);
      assert.equal(clock.timers.length, 0, what);
      continue;
    }
    assert.equal(clock.timers.length, 1, `${what}: ${reports.join('; ')}`);
    clock.advance(then - 1);
    assert.equal(runs.length, lasted.length, `${what}: no start before ${then} ms`);
    clock.advance(1);
    assert.equal(runs.length, lasted.length + 1, `${what}: a start at ${then} ms`);
    assert.match(reports.at(-1) ?? '', new RegExp(` after ${then}$`), what);
  }
});

test('an owner\'s policy: the guide\'s with the numbers it changes, checked at the call', () => {
  assert.deepEqual(policyWith({ firstDelayMs: 10, restartsInARow: 2 }), { ...restartPolicy, firstDelayMs: 10, restartsInARow: 2 });
  assert.deepEqual(policyWith(undefined), { ...restartPolicy });
  for (const changes of [{ firstDelayMs: -1 }, { steadyMs: 1.5 }, { delay: 10 }, { longestDelayMs: 2 ** 31 }, { firstDelayMs: Infinity }]) {
    assert.throws(() => policyWith(/** @type {any} */ (changes)), { name: 'RangeError', code: 'ERR_OUT_OF_RANGE' }, JSON.stringify(changes));
  }
  for (const changes of [{ restartsInARow: '3' }, { firstDelayMs: '10' }, 'fast', null]) {
    assert.throws(() => policyWith(/** @type {any} */ (changes)), { name: 'TypeError', code: 'ERR_INVALID_ARG_TYPE' }, JSON.stringify(changes));
  }
  assert.equal(policyWith({ longestDelayMs: 2 ** 31 - 1 }).longestDelayMs, 2 ** 31 - 1, 'what a timer holds');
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
