'use strict';

// The owner days of the contract's scenarios, each run through the package's public API against
// stand-in programs written from the scenario's script: what the owner sees, in order, is what
// the scenario expects, and nothing else comes first.

const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { test } = require('node:test');
const { ChordwatchError, readWorkAreasOnce, startShortcut, watchWorkAreas } = require('@chordwatch/node');
const { temporaryFolder } = require('./support');
const { tableRows } = require('./tables');

// How long a runner waits for each thing it expects.
const expectWithinMs = 20000;

/**
 * @typedef {object} Scenario
 * @property {string} name
 * @property {string} where
 * @property {Partial<import('@chordwatch/node').RestartPolicy>} [restartPolicy]
 * @property {Record<string, number>} options
 * @property {Map<string, string[]>} scripts each program's lines
 * @property {{ kind: string, fields: string[], where: string }[]} steps the "do" and "expect" rows
 */

/** The scenarios, in the table's order. @returns {Scenario[]} */
function scenarios() {
  /** @type {Scenario[]} */
  const all = [];
  for (const { fields, where } of tableRows('scenarios.tsv')) {
    const [kind, ...rest] = fields;
    if (kind === 'scenario') {
      assert.equal(rest.length, 2, `${where}: a name and a description`);
      all.push({ name: rest[0], where, options: {}, scripts: new Map(), steps: [] });
      continue;
    }
    const scenario = all.at(-1);
    assert.ok(scenario, `${where}: a row before the first scenario`);
    if (kind === 'policy') {
      assert.equal(rest.length, 4, `${where}: the policy's four numbers`);
      const [firstDelayMs, longestDelayMs, steadyMs, restartsInARow] = rest.map(Number);
      scenario.restartPolicy = { firstDelayMs, longestDelayMs, steadyMs, restartsInARow };
    } else if (kind === 'option') {
      assert.equal(rest.length, 2, `${where}: a name and a value`);
      scenario.options[rest[0]] = Number(rest[1]);
    } else if (kind === 'script') {
      assert.equal(rest.length, 2, `${where}: a program and a line`);
      scenario.scripts.set(rest[0], [...(scenario.scripts.get(rest[0]) ?? []), rest[1]]);
    } else {
      assert.ok(kind === 'do' || kind === 'expect', `${where}: a row of the table's kinds, not ${kind}`);
      scenario.steps.push({ kind, fields: rest, where });
    }
  }
  return all;
}

/** Work areas as the tables write them: x,y,width,height, separated by ";". */
function areasText(/** @type {import('@chordwatch/node').WorkArea[]} */ areas) {
  return areas.map(({ x, y, width, height }) => [x, y, width, height].join(',')).join(';');
}

/** An error as an observation names it: its code. */
function codeOf(/** @type {unknown} */ error) {
  return /** @type {{ code?: string }} */ (error)?.code ?? String(error);
}

/** What the owner sees, in order, as the table's observations, each waited for in turn. */
class Observations {
  constructor() {
    /** @type {string[]} */
    this.seen = [];
    this.taken = 0;
    /** @type {(() => void) | null} */
    this.wake = null;
  }

  /** @param {string} observation */
  push(observation) {
    this.seen.push(observation);
    this.wake?.();
  }

  /** The next observation, or null when none came within the time. @param {number} ms */
  async next(ms) {
    const until = Date.now() + ms;
    while (this.taken === this.seen.length) {
      const left = until - Date.now();
      if (left <= 0) {
        return null;
      }
      await new Promise((resolve) => {
        const timer = setTimeout(resolve, left);
        this.wake = () => {
          clearTimeout(timer);
          resolve(undefined);
        };
      });
      this.wake = null;
    }
    return this.seen[this.taken++];
  }

  /**
   * A supervised shortcut's or watch's reports as observations. An 'error' just before the 'end'
   * tells the same end, and counts as it.
   * @param {import('node:events').EventEmitter} supervised
   */
  follow(supervised) {
    /** @type {unknown} */
    let told = null;
    const line = (/** @type {string} */ text) => () => this.push(`line ${text}`);
    supervised.on('ready', line('ready'));
    supervised.on('active', line('active'));
    supervised.on('register', line('register'));
    supervised.on('shortcutUnavailable', (status) => this.push(`line unavailable ${status}`));
    supervised.on('workAreas', (areas) => this.push(`areas ${areasText(areas)}`));
    supervised.on('badLine', () => this.push('bad-line'));
    supervised.on('restart', ({ restarts, delayMs, error }) => this.push(`restart ${restarts} ${delayMs} ${codeOf(error)}`));
    supervised.on('error', (error) => (told = error));
    supervised.on('end', ({ error }) => {
      if (told !== null && told !== error) {
        this.push(`error ${codeOf(told)} before another end`);
      }
      const cause = error?.cause instanceof ChordwatchError ? ` ${error.cause.code}` : '';
      this.push(`end ${error === null ? 'none' : codeOf(error)}${cause}`);
    });
  }

  /** @param {string} what @param {Promise<unknown>} outcome @param {(value: any) => string} shown */
  settle(what, outcome, shown) {
    outcome.then(
      (value) => this.push(`${what} ${shown(value)}`),
      (error) => this.push(`${what} ${codeOf(error)}`),
    );
  }
}

/**
 * Runs one scenario: its stand-ins in a folder of their own, its steps in order.
 * @param {Scenario} scenario
 */
async function play(scenario) {
  const helpers = temporaryFolder(`scenario-${scenario.name}-`);
  for (const [program, lines] of scenario.scripts) {
    assert.ok(program === 'chordwatch' || program === 'screenfeed', `${scenario.where}: a stand-in for ${program}`);
    fs.writeFileSync(path.join(helpers, program), `#!/bin/sh\n${lines.map((line) => `${line}\n`).join('')}`, { mode: 0o755 });
  }
  const settings = {
    helpers,
    restartPolicy: scenario.restartPolicy,
    startTimeout: scenario.options.start_limit_ms ?? 10000,
    stopTimeout: scenario.options.stop_grace_ms ?? 5000,
  };
  const observations = new Observations();
  /** @type {import('@chordwatch/node').Shortcut | import('@chordwatch/node').WorkAreas | null} */
  let supervised = null;
  /** @type {string[]} */
  const transcript = [];
  try {
    for (const { kind, fields, where } of scenario.steps) {
      const [step, argument] = fields;
      if (kind === 'expect' && step === 'quiet') {
        const next = await observations.next(Number(argument));
        assert.equal(next, null, `${where}: nothing for ${argument} ms, after ${JSON.stringify(transcript)}`);
        continue;
      }
      if (kind === 'expect') {
        const next = await observations.next(expectWithinMs);
        transcript.push(next ?? '(nothing)');
        assert.equal(next, fields.join(' '), `${where}: after ${JSON.stringify(transcript.slice(0, -1))}`);
        continue;
      }
      transcript.push(`do ${fields.join(' ')}`);
      if (step === 'start-shortcut') {
        supervised = startShortcut({ accelerator: 'Command+Shift+K', ...settings });
        observations.follow(supervised);
      } else if (step === 'start-watch') {
        const { startTimeout, ...watchSettings } = settings;
        supervised = watchWorkAreas(watchSettings);
        observations.follow(supervised);
      } else if (step === 'return') {
        const shortcut = /** @type {import('@chordwatch/node').Shortcut} */ (supervised);
        observations.settle('returned', shortcut.returnToProTools({ timeout: Number(argument) }), () => 'ok');
      } else if (step === 'look') {
        const look = readWorkAreasOnce({ helpers, timeout: Number(argument) });
        observations.settle('looked', look, (areas) => (areas === null ? 'no-screen' : areasText(areas)));
      } else if (step === 'stop') {
        assert.ok(supervised, `${where}: a stop of something started`);
        supervised.stop();
      } else {
        assert.fail(`${where}: a step of the table's, not ${step}`);
      }
    }
  } finally {
    await supervised?.stop();
  }
}

for (const scenario of scenarios()) {
  test(`scenario ${scenario.name}`, () => play(scenario));
}
