// An Electron main process's use of the package, as its compiler checks it: this must compile.

import {
  AbortError,
  ChordwatchError,
  CrashLoopError,
  Ending,
  ErrorCode,
  KeyCombination,
  OwnerGoneError,
  ReturnFailedError,
  WorkArea,
  helpersPath,
  parseAccelerator,
  readWorkAreasOnce,
  restartPolicy,
  stampIcon,
  startChordwatch,
  startShortcut,
  watchWorkAreas,
} from '@chordwatch/node';
import { VirtualDesktop } from '@chordwatch/node/testing';

async function main(): Promise<void> {
  const helpers: string = helpersPath();
  const controller = new AbortController();
  const shortcut = startShortcut({
    accelerator: 'CommandOrControl+Shift+K',
    helpers,
    signal: controller.signal,
    startTimeout: 5000,
  });
  shortcut.on('register', () => {
    const sent: boolean = shortcut.activate();
    console.log(sent, shortcut.isPaused, shortcut.isRegistered, shortcut.pid);
  });
  shortcut.on('shortcutUnavailable', (status) => {
    const code: number = status;
    console.log(code);
  });
  shortcut.on('returnFailed', (description) => console.log(description.trim()));
  shortcut.on('restart', ({ error, restarts, delayMs }) => console.log(error.code, restarts, delayMs));
  shortcut.once('error', (error) => {
    const code: ErrorCode = error.code;
    if (error instanceof CrashLoopError) {
      console.log(error.restarts, error.cause);
    } else if (error instanceof OwnerGoneError) {
      console.log(error.ownerPid);
    }
    console.log(code, error.program, error.exitCode, error.signal, error.path);
  });
  shortcut.on('end', ({ error }) => console.log(error === null ? 'stopped' : error.message));
  await shortcut.ready;
  shortcut.pause();
  shortcut.resume();
  try {
    await shortcut.returnToProTools();
  } catch (error) {
    if (error instanceof ReturnFailedError) {
      console.log(error.description);
    }
  }

  const combination: KeyCombination = parseAccelerator('Control+Option+F5');
  const agent = startChordwatch({ accelerator: combination, ownerPid: process.pid });
  agent.on('end', (ending: Ending) => console.log(ending.asked, ending.exitCode, ending.error?.code));
  const ending: Ending = await agent.stop();
  console.log(ending.signal);

  const screens = watchWorkAreas({ helpers });
  screens.on('workAreas', (areas) => console.log(areas[0]?.width));
  const latest: WorkArea[] | null = screens.current;
  const once: WorkArea[] | null = await readWorkAreasOnce({ helpers });
  console.log(latest, once, restartPolicy.longestDelayMs);
  await screens.stop();

  await stampIcon('/tmp/badge.png', '/tmp/Session', { signal: AbortSignal.timeout(30000) }).catch(
    (error: unknown) => error instanceof AbortError || error instanceof ChordwatchError,
  );

  const desktop = await VirtualDesktop.start({ helpers });
  await desktop.launch(502, 'com.avid.ProTools', '/Applications/Pro Tools.app');
  await desktop.activate(502);
  const answer: 'delivered' | 'unclaimed' = await desktop.press('Command+Shift+K');
  await desktop.press(40, 768);
  const front = await desktop.frontmost();
  const keys = await desktop.hotkeys();
  await desktop.screens([{ frame: { x: 0, y: 0, width: 1440, height: 900 }, visibleFrame: { x: 0, y: 70, width: 1440, height: 805 } }]);
  console.log(answer, front?.pid, keys[0]?.keyCode, desktop.env.VIRTUAL_DESKTOP);
  await desktop.stop();
}

main().catch(console.error);
