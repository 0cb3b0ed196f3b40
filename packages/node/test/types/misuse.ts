// Mistakes the package's types must catch: each line marked "fails" is a compile error, and no
// other line is.

import { StartError, WorkArea, Shortcut, helpersPath, startShortcut, stampIcon, watchWorkAreas } from '@chordwatch/node';
import { VirtualDesktop } from '@chordwatch/node/testing';

declare const desktop: VirtualDesktop;
declare const startError: StartError;

const shortcut = startShortcut({ accelerator: 'Command+K' });
shortcut.on('shortcutUnavailable', (status: string) => console.log(status)); // fails
shortcut.on('returnFailed', (description: number) => console.log(description)); // fails
shortcut.on('regster', () => {}); // fails
shortcut.once('regster', () => {}); // fails
shortcut.addListener('regster', () => {}); // fails
shortcut.prependListener('regster', () => {}); // fails
shortcut.prependOnceListener('regster', () => {}); // fails
shortcut.off('regster', () => {}); // fails
shortcut.removeListener('regster', () => {}); // fails
shortcut.prependListener('shortcutUnavailable', (status: string) => console.log(status)); // fails
shortcut.on('proToolsGone', () => {}); // fails
watchWorkAreas().addListener('workArea', () => {}); // fails
shortcut.on('restart', (report) => console.log(report.delay)); // fails
shortcut.on('end', (end) => console.log(end.exitCode)); // fails
shortcut.isPaused = true; // fails
const returned: Promise<string> = shortcut.returnToProTools(); // fails
shortcut.returnToProTools({ timeout: '5s' }); // fails
shortcut.returnToProTools({ signal: true }); // fails
startShortcut({ keyCode: 0, modifiers: 256 }); // fails
startShortcut({ accelerator: 'Command+K', startTimeout: '5s' }); // fails
new Shortcut(); // fails
const areas: WorkArea[] = watchWorkAreas().current; // fails
watchWorkAreas().on('workAreas', (areas: string) => console.log(areas)); // fails
stampIcon('/tmp/badge.png'); // fails
stampIcon('/tmp/badge.png', '/tmp/target', { timeout: '5s' }); // fails
const first: Promise<WorkArea> = watchWorkAreas().ready; // fails
helpersPath({ folder: '/opt/helpers' }); // fails
const code: 'ERR_OWNER_GONE' = startError.code; // fails
desktop.press('Command+A', 256); // fails
console.log(returned, areas, code, first);
