'use strict';

// Every row of the table of chordwatch's lines, written by a stand-in chordwatch to the package's
// own reader, line splitting included: what the agent makes of the line is the row's node column,
// and the lines that settle a pending RETURN are those the commands table says answer one.

const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { test } = require('node:test');
const { startChordwatch } = require('@chordwatch/node');
const { standIns, temporaryFolder, withDeadline } = require('./support');
const { fieldBytes, fieldText, tableRows } = require('./tables');

const lineEvents = ['ready', 'active', 'register', 'shortcutUnavailable'];

// Waits for the owner's first command, writes the row's bytes, and ends.
const helpers = standIns({ chordwatch: 'read -r command\ncat "$ROW_BYTES"\nexit 0' });
const rowsFolder = temporaryFolder('status-lines-');

/** The meanings that answer a RETURN, as the commands table's row of RETURN lists them. */
function returnAnswers() {
  const row = tableRows('commands.tsv').find(({ fields }) => fields[0] === 'RETURN');
  const follows = /^one-of:(.*)$/.exec(row?.fields[2] ?? '');
  assert.ok(follows, `commands.tsv: RETURN is answered by one line of a list: ${row?.fields}`);
  return follows[1].split(',');
}

/**
 * What Node makes of each meaning, in the words of the table's node column.
 * @param {string} meaning
 * @param {string} value
 */
function nodeWords(meaning, value) {
  const words = {
    ready: 'event ready()',
    active: 'event active()',
    register: 'event register()',
    unavailable: `event shortcutUnavailable(${value})`,
    'return-requested': 'returnToProTools() resolves',
    'pro-tools-gone': 'returnToProTools() rejects with ERR_PRO_TOOLS_GONE',
    'return-failed': 'returnToProTools() rejects with ERR_RETURN_FAILED, description VALUE',
    other: 'passed over',
  };
  return words[/** @type {keyof typeof words} */ (meaning)];
}

/**
 * Runs one line through an agent with a RETURN pending: the line events it emitted, the RETURN's
 * outcome, and whether it counted as READY.
 * @param {Buffer} bytes the line without its line feed
 * @param {number} index
 */
async function agentReading(bytes, index) {
  const file = path.join(rowsFolder, `row-${index}`);
  fs.writeFileSync(file, Buffer.concat([bytes, Buffer.from('\n')]));
  const agent = startChordwatch({ accelerator: 'Command+K', helpers, env: { ...process.env, ROW_BYTES: file } });
  /** @type {string[]} */
  const events = [];
  for (const name of lineEvents) {
    agent.on(name, (...values) => events.push(`event ${name}(${values.join(', ')})`));
  }
  agent.on('error', () => {});
  const returned = agent.returnToProTools().then(
    () => ({ outcome: 'resolves' }),
    (/** @type {any} */ error) => ({ outcome: `rejects with ${error.code}`, description: error.description }),
  );
  const readied = agent.ready.then(() => true, () => false);
  await withDeadline(agent.ending, 'the stand-in\'s end');
  return { events, returned: await returned, readied: await readied, registered: agent.isRegistered };
}

test('every row of chordwatch\'s lines: what the agent makes of it is the row\'s node column', async () => {
  const answers = returnAnswers();
  const rows = tableRows('status-lines.tsv');
  for (const [index, { fields, where }] of rows.entries()) {
    assert.equal(fields.length, 5, `${where}: five fields`);
    const [line, meaning, value, node] = fields;
    const expected = nodeWords(meaning, value);
    assert.ok(expected !== undefined, `${where}: a meaning of the table's, not ${meaning}`);
    // The column as a check reads it: VALUE stands for the value, in the line's escapes.
    assert.equal(node, expected, `${where}: the node column is what Node makes of ${meaning}`);
    const { events, returned, readied } = await agentReading(fieldBytes(line), index);

    /** @type {string[]} */
    const seen = [...events];
    if (returned.outcome !== 'rejects with ERR_NOT_RUNNING') {
      const description = returned.description === undefined ? '' : `, description ${returned.description}`;
      seen.push(`returnToProTools() ${returned.outcome}${description}`);
    }
    const told = node.replace(/VALUE$/, fieldText(value));
    assert.deepEqual(seen, told === 'passed over' ? [] : [told], `${where}: ${JSON.stringify(line)}`);
    assert.equal(returned.outcome !== 'rejects with ERR_NOT_RUNNING', answers.includes(meaning), `${where}: a RETURN's answer, or none`);
    assert.equal(readied, meaning === 'ready', `${where}: READY, or not`);
  }
});
