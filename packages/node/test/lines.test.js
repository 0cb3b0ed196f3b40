'use strict';

// Output cut into lines, each at most 64 KiB, however the pipe cuts it into chunks.

const assert = require('node:assert/strict');
const { test } = require('node:test');
const { LineSplitter, longestLine } = require('../lib/lines');

/** The lines of these chunks and the end, each as [text, whole]. @param {(string | Buffer)[]} chunks */
function linesOf(chunks) {
  /** @type {[string, boolean][]} */
  const lines = [];
  const splitter = new LineSplitter((line, whole) => lines.push([line, whole]));
  for (const chunk of chunks) {
    splitter.push(Buffer.isBuffer(chunk) ? chunk : Buffer.from(chunk));
  }
  splitter.end();
  return lines;
}

test('lines across chunks, at the bound and past it, and at the end', () => {
  const longest = 'x'.repeat(longestLine);
  const euro = Buffer.from('€');
  const cases = [
    { what: 'two lines in one chunk', chunks: ['READY\nACTIVE\n'], lines: [['READY', true], ['ACTIVE', true]] },
    { what: 'a line in three chunks', chunks: ['RE', 'AD', 'Y\nREGISTER\n'], lines: [['READY', true], ['REGISTER', true]] },
    { what: 'an empty line', chunks: ['\n\nREADY\n'], lines: [['', true], ['', true], ['READY', true]] },
    { what: 'a character split between chunks', chunks: [euro.subarray(0, 1), Buffer.concat([euro.subarray(1), Buffer.from('\n')])], lines: [['€', true]] },
    { what: 'a line of the longest length, whole', chunks: [`${longest}\nREADY\n`], lines: [[longest, true], ['READY', true]] },
    { what: 'the longest, in pieces', chunks: [longest.slice(0, 100), `${longest.slice(100)}\n`], lines: [[longest, true]] },
    { what: 'one byte more: cut, and the next read as usual', chunks: [`${longest}y\nREADY\n`], lines: [[longest, false], ['READY', true]] },
    { what: 'cut across chunks', chunks: [longest, 'yyy', 'yyy\nREADY\n'], lines: [[longest, false], ['READY', true]] },
    { what: 'a line the end cut off', chunks: ['READY\nACT'], lines: [['READY', true], ['ACT', false]] },
    { what: 'nothing', chunks: [], lines: [] },
  ];
  for (const { what, chunks, lines } of cases) {
    assert.deepEqual(linesOf(chunks), lines, what);
  }
});

test('a line without end holds no more than the bound', () => {
  const lines = [];
  const splitter = new LineSplitter((line, whole) => lines.push([line.length, whole]));
  const chunk = Buffer.alloc(65536, 'x');
  for (let count = 0; count < 64; count += 1) {
    splitter.push(chunk);
    assert.ok(splitter.length <= longestLine, `${splitter.length} bytes held`);
  }
  splitter.push(Buffer.from('\nREADY\n'));
  assert.deepEqual(lines, [[longestLine, false], [5, true]]);
});
