// An owner's main process whose listeners throw, handling 'uncaughtException' as Electron apps
// commonly do. Given one case as JSON: which kind of emitter to start on the helpers in
// CHORDWATCH_HELPERS, the events whose first listener throws, and how many reports to wait for.
// It prints one JSON line of what it saw, then ends by itself once nothing of the package runs.

'use strict';

const { startChordwatch, startShortcut, watchWorkAreas } = require('@chordwatch/node');

const reports = {
  shortcut: ['ready', 'active', 'register', 'shortcutUnavailable', 'restart', 'error', 'end'],
  agent: ['ready', 'active', 'register', 'shortcutUnavailable', 'error', 'end'],
  watch: ['workAreas', 'badLine', 'restart', 'error', 'end'],
};
const restartPolicy = { firstDelayMs: 10 };
const starts = {
  shortcut: () => startShortcut({ accelerator: 'Command+K', restartPolicy }),
  agent: () => startChordwatch({ accelerator: 'Command+K' }),
  watch: () => watchWorkAreas({ restartPolicy }),
};

const testCase = JSON.parse(process.argv[2]);
const seen = { heard: [], uncaught: [], pids: [] };
const emitter = starts[testCase.kind]();
process.on('uncaughtException', (error) => seen.uncaught.push(error.message));
// An owner that ends with a report still awaited was left with nothing running to bring it.
let printed = false;
process.on('exit', () => printed || process.stdout.write(`${JSON.stringify({ unfinished: seen })}\n`));
// Generous, for a loaded machine; unref'd, so that it keeps nothing running itself.
const deadlineMs = Number(process.env.OWNER_DEADLINE_MS);
setTimeout(() => process.exit(1), deadlineMs).unref();
for (const name of testCase.throwOn) {
  emitter.on(name, () => {
    throw new Error(`the owner's ${name} listener`);
  });
}
/** @type {() => void} */
let heardEnough = () => {};
const enough = new Promise((resolve) => (heardEnough = resolve));
for (const name of reports[testCase.kind]) {
  emitter.on(name, () => {
    seen.heard.push(name);
    if (emitter.pid !== undefined && !seen.pids.includes(emitter.pid)) {
      seen.pids.push(emitter.pid);
    }
    if (seen.heard.length === testCase.reports) {
      heardEnough();
    }
  });
}

async function main() {
  if (testCase.awaitReady) {
    seen.ready = await emitter.ready.then(
      (value) => value ?? 'resolved',
      (error) => error.code,
    );
  }
  await enough;
  if (testCase.kind === 'watch') {
    seen.current = emitter.current;
  } else {
    seen.isRegistered = emitter.isRegistered;
  }
  if (!seen.heard.includes('end')) {
    // A stop that had to kill at its time limit ends with ERR_STOP_TIMEOUT.
    const end = await emitter.stop();
    seen.stop = end.error?.code ?? end.error;
  }
  // Whatever a listener threw has reached Node by the next turn of the loop.
  await new Promise((resolve) => setImmediate(resolve));
  process.stdout.write(`${JSON.stringify(seen)}\n`);
  printed = true;
}

main().catch((error) => {
  process.stdout.write(`${JSON.stringify({ failed: String(error?.stack ?? error) })}\n`);
  printed = true;
  process.exitCode = 1;
});
