'use strict';

// Every row of the table of screenfeed's lines: the parser takes an accepted line's work areas,
// each value exact, and refuses every other line; and the watch, reading them all from a
// stand-in, line splitting included, tells each accepted layout and each refused line in order.

const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { test } = require('node:test');
const { watchWorkAreas } = require('@chordwatch/node');
const { workAreasIn } = require('../lib/screenfeed');
const { Transcript, standIns, temporaryFolder } = require('./support');
const { fieldBytes, fieldText, tableRows } = require('./tables');

/** The rows: each line's bytes, and its work areas as exact integers, or null for a refusal. */
function workAreaRows() {
  return tableRows('work-area-lines.tsv').map(({ fields, where }) => {
    assert.equal(fields.length, 3, `${where}: three fields`);
    const [line, verdict, areas] = fields;
    assert.ok(verdict === 'accept' || verdict === 'refuse', `${where}: a verdict, not ${verdict}`);
    if (verdict === 'refuse') {
      assert.equal(areas, '', `${where}: a refusal holds no areas`);
      return { where, bytes: fieldBytes(line), areas: null };
    }
    const records = areas.split(';').map((record) => {
      const values = record.split(',');
      assert.equal(values.length, 4, `${where}: x,y,width,height`);
      return values.map(BigInt);
    });
    return { where, bytes: fieldBytes(line), areas: records };
  });
}

/** Work areas as exact integers, so that a value rounded to a neighbour shows. */
function exact(/** @type {import('@chordwatch/node').WorkArea[] | null} */ areas) {
  return areas?.map(({ x, y, width, height }) => [x, y, width, height].map((value) => {
    assert.ok(Number.isInteger(value), `an integer, not ${value}`);
    return BigInt(value);
  })) ?? null;
}

test('every row of screenfeed\'s lines: accepted with its exact work areas, or refused', () => {
  for (const { where, bytes, areas } of workAreaRows()) {
    assert.deepEqual(exact(workAreasIn(bytes.toString('utf8'))), areas, `${where}: ${JSON.stringify(bytes.toString('utf8'))}`);
  }
});

test('the watch reads every row from screenfeed: each layout told, each refused line a badLine', async () => {
  const rows = workAreaRows();
  const file = path.join(temporaryFolder('work-area-lines-'), 'lines');
  fs.writeFileSync(file, Buffer.concat(rows.flatMap(({ bytes }) => [bytes, Buffer.from('\n')])));
  // The one look at start fails, and so tells nothing; the run writes every row's line.
  const helpers = standIns({ screenfeed: `[ "$1" = --once ] && exit 1\ncat '${file}'\nexec cat >/dev/null` });
  const watch = watchWorkAreas({ helpers });
  const transcript = new Transcript(watch, ['workAreas', 'badLine', 'restart', 'error', 'end']);
  try {
    let lastLayout = null;
    for (const { where, bytes, areas } of rows) {
      // A layout written again is no news.
      if (areas !== null && bytes.equals(lastLayout ?? Buffer.alloc(0))) {
        continue;
      }
      lastLayout = areas === null ? lastLayout : bytes;
      const [name, value] = /** @type {[string, any]} */ (await transcript.next());
      if (areas === null) {
        assert.deepEqual([name, value?.code, value?.line], ['badLine', 'ERR_BAD_OUTPUT', bytes.toString('utf8').slice(0, 200)], where);
      } else {
        assert.deepEqual([name, exact(value)], ['workAreas', areas], where);
      }
    }
    assert.ok(await transcript.quiet(), transcript.describe());
  } finally {
    await watch.stop();
  }
});
