'use strict';

// Every row of the table of endings: the error the package makes of each end, and, for the
// supervised programs, whether the supervisor starts the program again after it; and the ends of
// a look and a stamp made by stand-ins, as the calls report them.

const assert = require('node:assert/strict');
const { EventEmitter } = require('node:events');
const { test } = require('node:test');
const { readWorkAreasOnce, stampIcon } = require('@chordwatch/node');
const { endingError, killedAtStartMs } = require('../lib/run');
const { Supervisor } = require('../lib/supervisor');
const { TestClock, standIns } = require('./support');
const { tableRows } = require('./tables');

const ownerPid = 4242;

/** Each program of the table: how it is run, and whether a supervisor keeps it. */
const programs = new Map([
  ['chordwatch', { program: 'chordwatch', args: [String(ownerPid), '40', '768'], oneShot: false }],
  ['screenfeed', { program: 'screenfeed', args: [], oneShot: false }],
  ['screenfeed --once', { program: 'screenfeed', args: ['--once'], oneShot: true }],
  ['badgestamp', { program: 'badgestamp', args: ['/tmp/icon.png', '/tmp/Target'], oneShot: true }],
]);

/**
 * The facts of an end as the package gathers them, from a row's fields.
 * @param {string[]} fields PROGRAM HOW ASKED LINES LASTED_MS OWNER
 * @param {string} where
 * @returns {import('../lib/run').EndFacts}
 */
function endFacts(fields, where) {
  const [program, how, asked, lines, lasted, owner] = fields;
  const run = programs.get(program);
  assert.ok(run, `${where}: a program of the table's, not ${program}`);
  assert.ok(['yes', 'no'].includes(asked) && ['some', 'none'].includes(lines), `${where}: ${fields}`);
  assert.ok(/^\d+$/.test(lasted), `${where}: milliseconds, not ${lasted}`);
  assert.ok((program === 'chordwatch' ? ['alive', 'gone'] : ['-']).includes(owner), `${where}: owner ${owner}`);
  const [word, value] = how.split(' ');
  const killed = { exitCode: null, signal: 'SIGKILL' };
  /** @type {Record<string, object>} */
  const ends = {
    exit: { exitCode: Number(value), signal: null },
    signal: { exitCode: null, signal: value },
    'not-started': { exitCode: null, signal: null, startFailure: Object.assign(new Error('spawn ENOENT'), { code: 'ENOENT' }) },
    'start-limit': { ...killed, timedOut: true },
    'stop-grace': { ...killed, stopTimedOut: 5000 },
    'call-limit': { ...killed, callLimit: 5000 },
    aborted: { ...killed, aborted: AbortSignal.abort() },
  };
  const end = ends[word];
  assert.ok(end !== undefined && (value === undefined) === !['exit', 'signal'].includes(word), `${where}: an end of the table's, not ${how}`);
  return {
    ...run,
    path: `/Helpers/${run.program}`,
    asked: asked === 'yes',
    startFailure: null,
    timedOut: false,
    stopTimedOut: null,
    wroteLine: lines === 'some',
    lastedMs: Number(lasted),
    ownerGone: owner === 'gone' ? ownerPid : null,
    callLimit: null,
    aborted: null,
    exitCode: null,
    signal: null,
    ...end,
  };
}

/** A run of the supervisor's that ends as the test says, asked for or not. */
class EndingRun extends EventEmitter {
  /** @param {import('../lib/run').Ending} ending */
  constructor(ending) {
    super();
    this.ending = ending;
  }
  async stop() {
    this.emit('end', this.ending);
    return this.ending;
  }
  unref() {}
}

/**
 * Whether a supervisor starts the program again after this end.
 * @param {import('../lib/run').Ending} ending
 */
async function restartedAfter(ending) {
  const clock = new TestClock();
  let starts = 0;
  const run = new EndingRun(ending);
  const supervisor = new Supervisor(() => {
    starts += 1;
    return run;
  }, { clock });
  supervisor.begin();
  if (ending.asked) {
    await supervisor.stop();
  } else {
    run.emit('end', ending);
  }
  clock.advance(10 * 60 * 1000);
  return starts > 1;
}

test('the bound of a kill at start is the table\'s', () => {
  const numbers = tableRows('endings.tsv').filter(({ fields }) => fields[0] === 'number');
  assert.deepEqual(numbers.map(({ fields }) => fields.slice(1)), [['killed_at_start_within_ms', String(killedAtStartMs)]]);
});

test('every row of the endings: the error each end is reported as, and whether it is restarted', async () => {
  const rows = tableRows('endings.tsv').filter(({ fields }) => fields[0] === 'case');
  assert.ok(rows.length > 0, 'the table has cases');
  for (const { fields, where } of rows) {
    assert.equal(fields.length, 9, `${where}: a case and eight fields`);
    const facts = endFacts(fields.slice(1, 7), where);
    const [code, restarted] = fields.slice(7);
    const error = endingError(facts);
    assert.equal(error?.code ?? 'none', code, `${where}: ${fields.slice(1, 7).join(' ')}`);
    if (facts.oneShot) {
      assert.equal(restarted, '-', `${where}: a look or a stamp is never restarted`);
      continue;
    }
    assert.ok(['yes', 'no'].includes(restarted), `${where}: restarted ${restarted}`);
    const ending = { exitCode: facts.exitCode, signal: facts.signal, asked: facts.asked, error };
    assert.equal(await restartedAfter(ending), restarted === 'yes', `${where}: restarted`);
  }
});

/** The one-shot calls, by the table's name of their program, each with the caller's options. */
const oneShotCalls = new Map([
  ['screenfeed --once', { program: 'screenfeed', call: (/** @type {object} */ options) => readWorkAreasOnce(options) }],
  ['badgestamp', { program: 'badgestamp', call: (/** @type {object} */ options) => stampIcon('icon.png', 'Target', options) }],
]);

/**
 * A stand-in's script that ends as the row says: its line first when it wrote one, past the bound
 * of a kill at start when the row lasted that long, then its end.
 * @param {string} how
 * @param {boolean} wroteLine
 * @param {number} lastedMs
 */
function endingScript(how, wroteLine, lastedMs) {
  const [word, value] = how.split(' ');
  const ends = {
    exit: `exit ${value}`,
    signal: `kill -${value?.replace(/^SIG/, '')} $$`,
    'call-limit': 'exec sleep 600',
    aborted: 'exec sleep 600',
  };
  const end = ends[/** @type {keyof typeof ends} */ (word)];
  assert.ok(end !== undefined, `an end a stand-in makes, not ${how}`);
  const line = wroteLine ? "echo '[[0,25,1440,805]]'\n" : '';
  const waits = word === 'exit' || word === 'signal';
  const wait = waits && lastedMs >= killedAtStartMs ? `sleep ${Math.ceil(killedAtStartMs / 1000)}\n` : '';
  return `${line}${wait}${end}`;
}

test('every end of a look and a stamp, made by a stand-in, is what the call reports', async () => {
  const rows = tableRows('endings.tsv').filter(({ fields }) => fields[0] === 'case' && oneShotCalls.has(fields[1]));
  assert.ok(rows.length > 0, 'the table has ends of one-shot calls');
  for (const { fields, where } of rows) {
    const [, name, how, , lines, lasted, , code] = fields;
    const { program, call } = /** @type {{ program: string, call: (options: object) => Promise<unknown> }} */ (oneShotCalls.get(name));
    const controller = new AbortController();
    /** @type {Record<string, unknown>} */
    const options = { signal: controller.signal };
    if (how === 'not-started') {
      options.helpers = '/nonexistent';
    } else {
      options.helpers = standIns({ [program]: endingScript(how, lines === 'some', Number(lasted)) });
    }
    if (how === 'call-limit') {
      options.timeout = 300;
    }
    const outcome = call(options).then(() => 'none', (/** @type {any} */ error) => error.code);
    if (how === 'aborted') {
      setTimeout(() => controller.abort(), 300);
    }
    assert.equal(await outcome, code, `${where}: ${fields.slice(1, 7).join(' ')}`);
  }
});
