// An Electron main process's use of the package, as its compiler checks it: this must compile.

import {
  AbortError,
  AcceleratorError,
  AcceleratorErrorKind,
  BadOutputError,
  ChordwatchError,
  CrashLoopError,
  Ending,
  ErrorCode,
  KeyCombination,
  OwnerGoneError,
  ReturnFailedError,
  StartError,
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
  shortcut.on('restart', ({ error, restarts, delayMs }) => console.log(error.code, restarts, delayMs, error.command));
  const onActive = (): void => console.log('active');
  shortcut.addListener('active', onActive).prependListener('ready', () => {}).prependOnceListener('shortcutUnavailable', (status) => console.log(status.toFixed()));
  shortcut.off('active', onActive).removeListener('active', onActive);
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
  shortcut.unref();
  await shortcut.ready;
  shortcut.pause();
  shortcut.resume();
  try {
    await shortcut.returnToProTools({ timeout: 5000, signal: controller.signal });
  } catch (error) {
    if (error instanceof ReturnFailedError) {
      console.log(error.description);
    }
  }
  shortcut.on('end', ({ error }) => {
    // Every error's cause and standard error, on any compile target.
    const cause: unknown = error?.cause;
    const stderr: string | null = error?.stderr ?? null;
    console.log(cause, stderr);
  });
  await shortcut.ready.catch((error: unknown) => {
    if (error instanceof StartError || error instanceof CrashLoopError) {
      console.log(error.cause, error.command);
    }
  });

  const combination: KeyCombination = parseAccelerator('Control+Option+F5');
  try {
    parseAccelerator('Command+F24');
  } catch (error) {
    const kind: AcceleratorErrorKind = (error as AcceleratorError).kind;
    console.log(kind);
  }
  const agent = startChordwatch({ accelerator: combination, ownerPid: process.pid, stopTimeout: 2000 });
  agent.prependOnceListener('error', (error) => console.log(error.args));
  agent.on('end', (ending: Ending) => console.log(ending.asked, ending.exitCode, ending.error?.code));
  await agent.returnToProTools();
  const ending: Ending = await agent.stop();
  console.log(ending.signal);

  const screens = watchWorkAreas({ helpers, restartPolicy: { firstDelayMs: 10, restartsInARow: 2 } });
  screens.on('workAreas', (areas) => console.log(areas[0]?.width));
  screens.on('badLine', (error: BadOutputError) => console.warn(error.code === 'ERR_BAD_OUTPUT', error.line));
  const first: WorkArea[] = await screens.ready;
  const latest: WorkArea[] | null = screens.current;
  const once: WorkArea[] | null = await readWorkAreasOnce({ helpers, timeout: 5000, signal: controller.signal });
  console.log(first);
  console.log(latest, once, restartPolicy.longestDelayMs);
  const { error: stopped } = await screens.stop();
  console.log(stopped?.code === 'ERR_STOP_TIMEOUT');

  await stampIcon('/tmp/badge.png', '/tmp/Session', { signal: AbortSignal.timeout(30000), timeout: 60000 }).catch(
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
