'use strict';

// Every row of the table of chordwatch's commands that names a call of this package: the call, on
// an agent and on a shortcut, writes exactly the row's command and one line feed, nothing else.

const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { test } = require('node:test');
const { startChordwatch, startShortcut } = require('@chordwatch/node');
const { standIns, temporaryFolder, withDeadline } = require('./support');
const { fieldBytes, tableRows } = require('./tables');

// Writes READY, then keeps all it reads.
const helpers = standIns({ chordwatch: 'echo READY\nexec cat > "$COMMANDS_READ"' });
const readFolder = temporaryFolder('commands-');

/** The rows whose node column names a call: the call's name and the bytes it must write. */
function nodeCalls() {
  return tableRows('commands.tsv').flatMap(({ fields, where }) => {
    assert.equal(fields.length, 6, `${where}: six fields`);
    const [line, command, , , node] = fields;
    if (node === '-') {
      return [];
    }
    const call = /^(\w+)\(/.exec(node);
    assert.ok(call, `${where}: a call, or "-": ${node}`);
    // A package writes a command as the command's own text.
    assert.equal(line, command, `${where}: the line a call writes is its command`);
    return [{ where, method: call[1], bytes: Buffer.concat([fieldBytes(line), Buffer.from('\n')]) }];
  });
}

// The calls of an agent and a shortcut that write to chordwatch (stop() only closes its input).
const commandCalls = ['activate', 'pause', 'resume', 'returnToProTools'];

const kinds = [
  { kind: 'agent', start: startChordwatch },
  { kind: 'shortcut', start: startShortcut },
];

test('each call that the commands table names writes exactly its command and a line feed', async () => {
  const calls = nodeCalls();
  assert.deepEqual(calls.map(({ method }) => method).sort(), commandCalls, 'the table names each command call once');
  for (const { kind, start } of kinds) {
    for (const [index, { where, method, bytes }] of calls.entries()) {
      const file = path.join(readFolder, `${kind}-${index}`);
      const supervised = start({ accelerator: 'Command+K', helpers, env: { ...process.env, COMMANDS_READ: file } });
      await withDeadline(supervised.ready, `${kind}: READY`);
      const call = /** @type {any} */ (supervised)[method];
      assert.equal(typeof call, 'function', `${where}: ${kind}.${method}`);
      // A RETURN's promise is answered by nothing here, and rejects at the end.
      Promise.resolve(call.call(supervised)).catch(() => {});
      await withDeadline(supervised.stop(), `${kind}: the end`);
      assert.deepEqual(fs.readFileSync(file), bytes, `${where}: ${kind}.${method}()`);
    }
  }
});
