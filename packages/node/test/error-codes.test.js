'use strict';

// Every row of the table of error codes: the class the package names for it carries the code, in
// the code, in the declarations and in the README's table; the faults that are thrown as Node's
// own errors carry theirs; and no error of the package is missing from the table.

const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { test } = require('node:test');
const chordwatch = require('@chordwatch/node');
const { tableRows } = require('./tables');

const packageFolder = path.join(__dirname, '..');
const declarations = fs.readFileSync(path.join(packageFolder, 'index.d.ts'), 'utf8');
const readme = fs.readFileSync(path.join(packageFolder, 'README.md'), 'utf8');

// What each class needs beyond a message and the common details.
const extras = { ownerPid: 4242, restarts: 6, description: 'no such file (2)', searched: [], line: '[]' };

/** Faults that the package throws as Node's own errors, each as an owner makes it. */
const builtInFaults = new Map([
  ['ERR_BAD_ACCELERATOR', () => chordwatch.parseAccelerator('Command+')],
  ['ERR_OUT_OF_RANGE', () => chordwatch.startShortcut({ accelerator: { keyCode: 128, modifiers: 0 }, helpers: '/nonexistent' })],
  ['ERR_INVALID_ARG_TYPE', () => chordwatch.parseAccelerator(/** @type {any} */ (42))],
]);

/** The rows, each with what the node column names: a class, a built-in error, or none. */
function codeRows() {
  return tableRows('error-codes.tsv').map(({ fields, where }) => {
    assert.equal(fields.length, 4, `${where}: four fields`);
    const [code, , node] = fields;
    const builtIn = /^(RangeError|TypeError) with code (\S+)( and kind)?$/.exec(node);
    return { where, code, node, builtIn };
  });
}

/** The package's error classes, by name. */
function errorClasses() {
  return Object.entries(chordwatch).filter(
    ([, value]) => typeof value === 'function' && value.prototype instanceof chordwatch.ChordwatchError,
  );
}

test('every row of the error codes: its class, or the built-in error, carries the code', () => {
  for (const { where, code, node, builtIn } of codeRows()) {
    if (node.startsWith('none: ')) {
      const classes = errorClasses().filter(([, ErrorClass]) => new ErrorClass('', extras).code === code);
      assert.deepEqual(classes.map(([name]) => name), [], `${where}: no class of the package has ${code}`);
    } else if (builtIn) {
      const fault = builtInFaults.get(code);
      assert.ok(fault, `${where}: a fault of the package's for ${code}`);
      assert.equal(builtIn[2], code, where);
      const check = { name: builtIn[1], code, ...(builtIn[3] ? { kind: /./ } : {}) };
      assert.throws(fault, /** @type {any} */ (check), where);
    } else {
      const ErrorClass = /** @type {any} */ (chordwatch)[node];
      assert.ok(typeof ErrorClass === 'function' && ErrorClass.prototype instanceof chordwatch.ChordwatchError, `${where}: the package exports ${node}`);
      const error = new ErrorClass('a message', extras);
      assert.deepEqual([error.name, error.code], [node, code], where);
      const declared = new RegExp(`export class ${node} extends ChordwatchError \\{\\n  readonly code: '${code}';`);
      assert.match(declarations, declared, `${where}: index.d.ts declares ${node} with ${code}`);
      assert.ok(readme.includes(`| \`${node}\` | \`${code}\` |`), `${where}: the README's table of errors has ${node}, ${code}`);
    }
  }
});

test('every error class of the package, and every code it declares, is a row of the table', () => {
  const classRows = codeRows().filter(({ node, builtIn }) => !builtIn && !node.startsWith('none: '));
  const tableClasses = classRows.map(({ node }) => node).sort();
  assert.deepEqual(errorClasses().map(([name]) => name).sort(), tableClasses);
  const union = /export type ErrorCode =([^;]*);/.exec(declarations);
  assert.ok(union, 'index.d.ts declares ErrorCode');
  const declaredCodes = [...union[1].matchAll(/'([A-Z_]+)'/g)].map((match) => match[1]).sort();
  assert.deepEqual(declaredCodes, classRows.map(({ code }) => code).sort());
  const documented = [...readme.matchAll(/^\| `(\w+Error)` \| `([A-Z_]+)` \|/gm)].map((match) => match[1]).sort();
  assert.deepEqual(documented, tableClasses, 'the README\'s table of errors');
});
