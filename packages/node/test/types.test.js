'use strict';

// The package's declarations as an owner's TypeScript compiler reads them, through the exports
// map: a consumer that must compile, and mistakes that must not, each on the line marked for it.

const assert = require('node:assert/strict');
const { execFile } = require('node:child_process');
const fs = require('node:fs');
const path = require('node:path');
const { test } = require('node:test');

const folder = path.join(__dirname, 'types');
const tsc = require.resolve('typescript/bin/tsc');

/**
 * Runs tsc with these arguments, in the types folder unless told.
 * @param {string[]} args
 * @param {string} [cwd]
 * @returns {Promise<{ status: number, output: string }>}
 */
function compile(args, cwd = folder) {
  return new Promise((resolve) => {
    execFile(process.execPath, [tsc, ...args], { cwd }, (error, stdout, stderr) => {
      resolve({ status: error ? Number(error.code) : 0, output: stdout + stderr });
    });
  });
}

test('a consumer that uses the package as documented compiles, for every target Electron\'s templates use', async () => {
  for (const target of ['es2022', 'es2020']) {
    const { status, output } = await compile(['-p', 'tsconfig.json', '--target', target]);
    assert.equal(status, 0, `--target ${target}: ${output}`);
  }
});

test('each mistake is a compile error on its own line, and nothing else is', async () => {
  const source = fs.readFileSync(path.join(folder, 'misuse.ts'), 'utf8').split('\n');
  const expected = source.flatMap((line, index) => (line.endsWith('// fails') ? [index + 1] : []));
  assert.ok(expected.length > 10);
  const settings = JSON.parse(fs.readFileSync(path.join(folder, 'tsconfig.json'), 'utf8')).compilerOptions;
  const flags = Object.entries(settings).flatMap(([name, value]) => [`--${name}`, Array.isArray(value) ? value.join(',') : String(value)]);
  const { status, output } = await compile([...flags, 'misuse.ts']);
  assert.notEqual(status, 0, output);
  const errorLines = [...output.matchAll(/^misuse\.ts\((\d+),\d+\): error/gm)].map((match) => Number(match[1]));
  assert.deepEqual([...new Set(errorLines)], expected, output);
});

test('the package\'s own code agrees with the types its comments give', async () => {
  const flags = ['--allowJs', '--checkJs', '--noEmit', '--strict', '--module', 'node16', '--moduleResolution', 'node16', '--target', 'es2022', '--types', 'node'];
  const { status, output } = await compile([...flags, 'index.js', 'testing/index.js'], path.join(__dirname, '..'));
  assert.equal(status, 0, output);
});
