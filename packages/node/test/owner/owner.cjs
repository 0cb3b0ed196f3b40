// An owner's main process in CommonJS that handles every failure of a helper as the package's
// README says, and must run on to its last line: no unhandled rejection, no uncaught error.
// It prints one JSON line of what it saw.

'use strict';

const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const chordwatch = require('@chordwatch/node');
const { VirtualDesktop } = require('@chordwatch/node/testing');

const { startShortcut, startChordwatch, watchWorkAreas, readWorkAreasOnce, stampIcon } = chordwatch;
const scratch = fs.mkdtempSync(path.join(os.tmpdir(), 'owner-'));
const programs = process.env.CHORDWATCH_HELPERS;

/** A folder of the helpers that the test can spoil. */
function helpersCopy(name) {
  const folder = path.join(scratch, name);
  fs.mkdirSync(folder);
  for (const program of ['chordwatch', 'screenfeed', 'badgestamp']) {
    fs.symlinkSync(path.join(programs, program), path.join(folder, program));
  }
  return folder;
}

/** A helper that writes what it is told and never ends by itself, nor reads its input. */
function stuckHelper(name, line) {
  const folder = path.join(scratch, name);
  fs.mkdirSync(folder);
  const script = `#!/bin/sh\n[ -z '${line}' ] || echo '${line}'\nwhile :; do sleep 1; done\n`;
  for (const program of ['chordwatch', 'screenfeed', 'badgestamp']) {
    fs.writeFileSync(path.join(folder, program), script, { mode: 0o755 });
  }
  return folder;
}

async function main() {
  const desktop = await VirtualDesktop.start();
  const env = desktop.env;
  const seen = { scratch };
  try {
    await desktop.launch(502, 'com.avid.ProTools', '/Applications/Pro Tools.app');
    await desktop.activate(502);

    // A start that fails, with ready awaited and caught: that is the whole report.
    try {
      await startShortcut({ accelerator: 'Command+K', env, helpers: path.join(scratch, 'none') }).ready;
    } catch (error) {
      seen.caughtReady = error.code;
    }

    // The helpers' folder replaced by a file while the shortcut runs: the restart fails to start,
    // told to the error listener.
    const spoilt = helpersCopy('spoilt');
    const shortcut = startShortcut({ accelerator: 'Command+K', env, helpers: spoilt, restartPolicy: { firstDelayMs: 10 } });
    const failed = new Promise((resolve) => shortcut.on('error', (error) => resolve(`${error.code} ${error.cause?.code}`)));
    await shortcut.ready;
    fs.rmSync(spoilt, { recursive: true });
    fs.writeFileSync(spoilt, '');
    process.kill(shortcut.pid, 'SIGKILL');
    seen.restartFailure = await failed;

    // A RETURN with no Pro Tools, caught.
    const agent = startChordwatch({ accelerator: 'Command+J', env });
    await agent.ready;
    await desktop.quit(502);
    await agent.returnToProTools().catch((error) => (seen.returned = error.code));
    await agent.stop();
    seen.activateAfterStop = agent.activate();

    // A helper that outlives its input: stop() ends it all the same, and says so.
    const stuck = startChordwatch({ accelerator: 'Command+J', env, helpers: stuckHelper('stuck', 'READY'), stopTimeout: 300 });
    await stuck.ready;
    // It answers no RETURN either: the time limit ends the wait.
    seen.returnTimeout = await stuck.returnToProTools({ timeout: 200 }).catch((error) => error.code);
    seen.stuckEnd = (await stuck.stop()).error.code;

    // Aborted already: nothing starts; the rejections are caught.
    const aborted = AbortSignal.abort();
    seen.aborted = [
      await startShortcut({ accelerator: 'Command+K', env, signal: aborted }).ready.catch((error) => error.code),
      await watchWorkAreas({ env, signal: aborted }).ready.catch((error) => error.code),
      await readWorkAreasOnce({ env, signal: aborted }).catch((error) => error.code),
      await stampIcon('a.png', 'b', { env, signal: aborted }).catch((error) => error.code),
    ];

    // One-shot calls past their time limits.
    const slow = stuckHelper('slow', '');
    seen.timeouts = [
      await readWorkAreasOnce({ helpers: slow, timeout: 200 }).catch((error) => error.code),
      await stampIcon('a.png', 'b', { helpers: slow, timeout: 200 }).catch((error) => error.code),
    ];

    // A watch and a shortcut the owner never stops, let go with unref() once ready (an unref'd
    // wait holds nothing alive): they end with the owner.
    const watch = watchWorkAreas({ env });
    await watch.ready;
    watch.unref();
    const forgotten = startShortcut({ accelerator: 'Command+L', env });
    await forgotten.ready;
    forgotten.unref();
    seen.forgottenPid = forgotten.pid;
  } finally {
    fs.rmSync(scratch, { recursive: true, force: true });
  }
  console.log(JSON.stringify(seen));
  // The desktop is left running too: the testing kit ends it with this process.
}

main().catch((error) => {
  console.error(error);
  process.exit(1);
});
