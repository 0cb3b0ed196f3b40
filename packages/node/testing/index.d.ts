/// <reference types="node" />

import { KeyCombination } from '../index.js';

export interface DesktopOptions {
  /** A folder holding desktopd and desktopctl; helpersPath() by default. */
  helpers?: string;
  /** The path of desktopd itself. */
  desktopd?: string;
  /** The path of desktopctl itself. */
  desktopctl?: string;
  /** Milliseconds to wait for desktopd's "ready", at most 2147483647; 10000 by default. */
  startTimeout?: number;
}

export interface Rect {
  x: number;
  y: number;
  width: number;
  height: number;
}

/** A screen in points, y upward: frame and visible frame, or desktopctl's "X,Y,W,H/VX,VY,VW,VH". */
export type Screen = string | { frame: Rect; visibleFrame: Rect };

/** A virtual desktop of the test's own: desktopd on a socket in a fresh folder. */
export class VirtualDesktop {
  private constructor();
  /** Starts desktopd and waits for its "ready". */
  static start(options?: DesktopOptions): Promise<VirtualDesktop>;
  /** The temporary folder that holds the socket, removed by stop(). */
  readonly folder: string;
  readonly socketPath: string;
  /** The owner's environment with VIRTUAL_DESKTOP set: give it to the programs. */
  readonly env: NodeJS.ProcessEnv;

  /** Runs desktopctl with these arguments; its output, or a rejection that says why it failed. */
  ctl(...args: string[]): Promise<string>;
  launch(pid: number, bundleId: string | null, bundlePath?: string): Promise<void>;
  quit(pid: number): Promise<void>;
  activate(pid: number): Promise<void>;
  frontmost(): Promise<{ pid: number; bundleId: string | null } | null>;
  apps(): Promise<{ pid: number; bundleId: string | null; bundlePath: string | null }[]>;
  press(accelerator: string): Promise<'delivered' | 'unclaimed'>;
  press(keyCode: number, modifiers: number): Promise<'delivered' | 'unclaimed'>;
  reserve(accelerator: string): Promise<void>;
  reserve(keyCode: number, modifiers: number): Promise<void>;
  release(accelerator: string): Promise<void>;
  release(keyCode: number, modifiers: number): Promise<void>;
  /** Each registration, with the signature and id it was registered under (chordwatch's: 'CHRD', 1). */
  hotkeys(): Promise<({ pid: number; signature: string; id: number } & KeyCombination)[]>;
  screens(screens: Screen[], options?: { quiet?: boolean }): Promise<void>;
  icon(path: string): Promise<{ width: number; height: number } | null>;
  launches(): Promise<string[][]>;
  activations(): Promise<{ requesterPid: number; targetPid: number; options: number }[]>;
  failLaunches(description?: string): Promise<void>;
  refuseActivations(on: boolean): Promise<void>;
  opens(): Promise<{ requesterPid: number; bundlePath: string }[]>;
  /** Ends desktopd and removes its folder. */
  stop(): Promise<void>;
}
