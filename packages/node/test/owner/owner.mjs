// An owner's main process as an ES module, using every export of the package by name against a
// virtual desktop of its own. It prints one JSON line of what it saw; any failure ends it with 1.

import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import {
  AbortError,
  Agent,
  BadCommandLineError,
  ChordwatchError,
  CrashLoopError,
  HelpersNotFoundError,
  IconNotSetError,
  KilledAtStartError,
  NotRunningError,
  OwnerGoneError,
  ProToolsGoneError,
  ReturnFailedError,
  Shortcut,
  StartError,
  StartTimeoutError,
  StopTimeoutError,
  TimeoutError,
  UnexpectedEndError,
  WorkAreas,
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

const errorClasses = [
  AbortError, BadCommandLineError, CrashLoopError, HelpersNotFoundError, IconNotSetError,
  KilledAtStartError, NotRunningError, OwnerGoneError, ProToolsGoneError, ReturnFailedError,
  StartError, StartTimeoutError, StopTimeoutError, TimeoutError, UnexpectedEndError,
];

const desktop = await VirtualDesktop.start();
const seen = {};
try {
  await desktop.launch(502, 'com.avid.ProTools', '/Applications/Pro Tools.app');
  await desktop.launch(process.pid, 'com.example.owner', '/Applications/Owner.app');
  await desktop.activate(502);
  const env = desktop.env;

  const shortcut = startShortcut({ accelerator: 'Command+Shift+K', env, restartPolicy: { firstDelayMs: 10 } });
  const pressed = new Promise((resolve) => shortcut.once('register', resolve));
  await shortcut.ready;
  seen.press = await desktop.press('Command+Shift+K');
  await pressed;
  seen.activated = shortcut.activate();
  await desktop.activate(502);
  try {
    await desktop.quit(502);
    await shortcut.returnToProTools();
  } catch (error) {
    seen.returned = error instanceof ProToolsGoneError ? error.code : String(error);
  }
  seen.shortcutEnd = await shortcut.stop();
  seen.shortcutIs = shortcut instanceof Shortcut;

  const agent = startChordwatch({ accelerator: parseAccelerator('Command+A'), env });
  await agent.ready;
  seen.agentEnd = await agent.stop();
  seen.agentIs = agent instanceof Agent;

  const watch = watchWorkAreas({ env });
  seen.first = await watch.ready;
  seen.once = await readWorkAreasOnce({ env, timeout: 10000 });
  await watch.stop();
  seen.watchIs = watch instanceof WorkAreas;

  const folder = fs.mkdtempSync(path.join(os.tmpdir(), 'owner-'));
  const target = path.join(folder, 'Session');
  fs.writeFileSync(target, '');
  try {
    await stampIcon(path.join(folder, 'missing.png'), target, { env });
  } catch (error) {
    seen.stamp = error instanceof IconNotSetError && error instanceof ChordwatchError ? error.code : String(error);
  }
  fs.rmSync(folder, { recursive: true });

  seen.helpers = helpersPath() === path.resolve(process.env.CHORDWATCH_HELPERS);
  seen.policy = restartPolicy.firstDelayMs;
  seen.errors = errorClasses.every((ErrorClass) => ErrorClass.prototype instanceof ChordwatchError);
} finally {
  await desktop.stop();
}
console.log(JSON.stringify(seen));
