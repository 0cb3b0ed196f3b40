'use strict';

// Reading the owner's contract in packages/tables: each table's rows as fields, and the escapes of
// the fields that hold a program's bytes.

const fs = require('node:fs');
const path = require('node:path');
const { repositoryRoot } = require('./support');

const tablesFolder = path.join(repositoryRoot, 'packages', 'tables');

/**
 * The rows of a table: fields split at tabs and never trimmed; lines starting with "#" and empty
 * lines are not rows. Each row keeps its line number, for a failure to name it.
 * @param {string} name the table's file name
 * @returns {{ line: number, fields: string[], where: string }[]}
 */
function tableRows(name) {
  const text = fs.readFileSync(path.join(tablesFolder, name), 'utf8');
  return text.split('\n').flatMap((row, index) => {
    if (row === '' || row.startsWith('#')) {
      return [];
    }
    return [{ line: index + 1, fields: row.split('\t'), where: `${name} line ${index + 1}` }];
  });
}

const escapes = new Map([
  ['\\', 0x5c],
  ['t', 0x09],
  ['r', 0x0d],
]);

/**
 * The bytes a field stands for: \\ \t \r and \xHH, every other byte itself. Any other escape is a
 * fault of the table, and throws.
 * @param {string} field
 */
function fieldBytes(field) {
  const text = Buffer.from(field, 'utf8');
  /** @type {number[]} */
  const bytes = [];
  for (let at = 0; at < text.length; at += 1) {
    if (text[at] !== 0x5c) {
      bytes.push(text[at]);
      continue;
    }
    const letter = String.fromCharCode(text[at + 1]);
    const escaped = escapes.get(letter);
    if (escaped !== undefined) {
      bytes.push(escaped);
      at += 1;
    } else if (letter === 'x' && /^[0-9a-fA-F]{2}$/.test(text.subarray(at + 2, at + 4).toString('latin1'))) {
      bytes.push(Number.parseInt(text.subarray(at + 2, at + 4).toString('latin1'), 16));
      at += 3;
    } else {
      throw new Error(`an escape the tables do not have, in ${JSON.stringify(field)}`);
    }
  }
  return Buffer.from(bytes);
}

/** The text a field stands for, its bytes read as UTF-8 (an invalid sequence as U+FFFD). */
function fieldText(/** @type {string} */ field) {
  return fieldBytes(field).toString('utf8');
}

module.exports = { tableRows, fieldBytes, fieldText };
