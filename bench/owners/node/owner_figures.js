'use strict';
// The Node package's figures beside the same work done by hand with node:child_process, in this
// one process, turn about, on the desktop of VIRTUAL_DESKTOP with the programs in
// CHORDWATCH_HELPERS. Presses and layouts go over one connection to desktopd for the whole run.
// Writes each figure as bench/owner_rows.h reads it, then `end`. Only the package's public API.

const { spawn } = require('node:child_process');
const net = require('node:net');
const path = require('node:path');
const { performance } = require('node:perf_hooks');
const { startShortcut, watchWorkAreas } = require('../../../packages/node');

const helpers = process.env.CHORDWATCH_HELPERS;
const latencyRounds = 400;
const startRounds = 200;
// Two combinations, so that a press reaches one of the two agents: the package's and the one
// started by hand.
const packageAccelerator = 'Command+S';
const packageKey = ['1', '256'];
const handKey = ['2', '256'];
const layouts = [
  ['1', '0', '0', '1440', '900', '0', '70', '1440', '805'],
  ['1', '0', '0', '1440', '900', '70', '0', '1370', '875'],
];

// Lines of a stream, each awaited in turn.
class Lines {
  constructor(stream) {
    this.waiting = [];
    this.lines = [];
    let rest = '';
    stream.setEncoding('utf8');
    stream.on('data', (chunk) => {
      const parts = (rest + chunk).split('\n');
      rest = parts.pop();
      for (const line of parts) {
        const waiter = this.waiting.shift();
        if (waiter) waiter(line);
        else this.lines.push(line);
      }
    });
  }

  next() {
    if (this.lines.length > 0) return Promise.resolve(this.lines.shift());
    return new Promise((resolve) => this.waiting.push(resolve));
  }

  async until(expected) {
    for (let line = await this.next(); line !== expected; line = await this.next()) {
      // Lines before it (ACTIVE before READY) are passed over.
    }
  }
}

// An emitter's events of one name, each awaited in turn, heard by one listener for the whole run
// as an owner's would be (events.once() per event would cost the package's side a listener and
// a promise of its own each time, which the hand's Lines does not).
class Heard {
  constructor(emitter, name) {
    this.waiting = [];
    this.count = 0;
    emitter.on(name, () => {
      const waiter = this.waiting.shift();
      if (waiter) waiter();
      else this.count += 1;
    });
  }

  next() {
    if (this.count > 0) {
      this.count -= 1;
      return Promise.resolve();
    }
    return new Promise((resolve) => this.waiting.push(resolve));
  }
}

// desktopd's requests over one connection: each resolves with its reply line.
class Desktop {
  constructor(socketPath) {
    this.socket = net.createConnection(socketPath);
    this.lines = new Lines(this.socket);
  }

  ask(fields) {
    this.socket.write(fields.join('\t') + '\n');
    return this.lines.next().then((line) => {
      if (!line.startsWith('ok')) throw new Error(`desktopd answered ${fields[0]} with ${line}`);
    });
  }
}

// By hand as the package must by its promises: in a process group of its own (a Ctrl-C meant for
// the owner passes it by), its standard error read with its last few KiB kept for an end's error.
const keptStderrBytes = 4096;

function startByHand(program, args) {
  const child = spawn(path.join(helpers, program), args, { stdio: 'pipe', detached: true });
  const byHand = { child, lines: new Lines(child.stdout), closed: new Heard(child, 'close'), stderrTail: Buffer.alloc(0) };
  child.stderr.on('data', (chunk) => {
    byHand.stderrTail = Buffer.concat([byHand.stderrTail, chunk]).subarray(-keptStderrBytes);
  });
  return byHand;
}

// Ended once every stream has been read to its end ('close'), not at the process's exit alone:
// the package reports an end only after the last line, as every line comes before the end.
async function endByHand({ child, closed }) {
  child.stdin.end();
  await closed.next();
}

function row(figure, floor, samples, floorSamples) {
  const text = (values) => values.map((value) => value.toFixed(4)).join(' ');
  process.stdout.write(`row\t${figure}\t${floor}\t${text(samples)}\t${text(floorSamples)}\n`);
}

async function timed(step) {
  const start = performance.now();
  await step();
  return performance.now() - start;
}

// Each round takes one sample of each, the package first in even rounds, by hand first in odd.
async function turnAbout(rounds, throughPackage, byHand) {
  const samples = [[], []];
  for (let round = 0; round < rounds; round++) {
    const order = round % 2 === 0 ? [0, 1] : [1, 0];
    for (const which of order) {
      samples[which].push(await timed(which === 0 ? throughPackage : byHand));
    }
  }
  return samples;
}

async function shortcutFigures(desktop) {
  const shortcut = startShortcut({ accelerator: packageAccelerator, helpers });
  await shortcut.ready;
  // Heard from here on: an ACTIVE before READY is no command's.
  const registers = new Heard(shortcut, 'register');
  const actives = new Heard(shortcut, 'active');
  const agent = startByHand('chordwatch', [String(process.pid), ...handKey]);
  await agent.lines.until('READY');

  const presses = await turnAbout(
    latencyRounds,
    async () => {
      await Promise.all([desktop.ask(['press', ...packageKey]), registers.next()]);
    },
    async () => {
      const replied = desktop.ask(['press', ...handKey]);
      await agent.lines.until('REGISTER');
      await replied;
    },
  );
  row('press to event', 'the same by hand in Node', ...presses);

  const commands = await turnAbout(
    latencyRounds,
    async () => {
      shortcut.pause();
      shortcut.resume();
      await actives.next();
    },
    async () => {
      agent.child.stdin.write('PAUSE\nRESUME\n');
      await agent.lines.until('ACTIVE');
    },
  );
  row('PAUSE + RESUME to ACTIVE', 'the same by hand in Node', ...commands);
  await shortcut.stop();
  await endByHand(agent);
}

// One change reaches both screenfeeds at once: each is timed from the same request to its own
// line, the package's through its event. desktopd tells its subscribers in the order they
// subscribed, so each half of the rounds starts the two the other way round.
async function screenFigures(desktop) {
  const samples = [[], []];
  for (const packageFirst of [true, false]) {
    const startWatch = async () => {
      const watch = watchWorkAreas({ helpers });
      await watch.ready;
      // Heard from here on: the first layout has been told.
      return { watch, layouts: new Heard(watch, 'workAreas') };
    };
    const startFeed = async () => {
      const feed = startByHand('screenfeed', []);
      await feed.lines.next();
      return feed;
    };
    let watched;
    let feed;
    if (packageFirst) {
      watched = await startWatch();
      feed = await startFeed();
    } else {
      feed = await startFeed();
      watched = await startWatch();
    }
    for (let round = 0; round < latencyRounds / 2; round++) {
      const start = performance.now();
      const since = (promise) => promise.then(() => performance.now() - start);
      const [throughPackage, byHand] = await Promise.all([
        since(watched.layouts.next()),
        since(feed.lines.next()),
        // The layout in place at the start is the first: each request changes it.
        desktop.ask(['screens', '0', ...layouts[(round + 1) % 2]]),
      ]);
      samples[0].push(throughPackage);
      samples[1].push(byHand);
    }
    await watched.watch.stop();
    await endByHand(feed);
  }
  row('screens to work areas', 'the same by hand in Node', ...samples);
}

async function startAndStopFigures() {
  const starts = [[], []];
  const stops = [[], []];
  for (let round = 0; round < startRounds; round++) {
    const order = round % 2 === 0 ? [0, 1] : [1, 0];
    for (const which of order) {
      if (which === 0) {
        let shortcut;
        starts[0].push(
          await timed(async () => {
            shortcut = startShortcut({ accelerator: packageAccelerator, helpers });
            await shortcut.ready;
          }),
        );
        stops[0].push(await timed(() => shortcut.stop()));
      } else {
        let agent;
        starts[1].push(
          await timed(async () => {
            agent = startByHand('chordwatch', [String(process.pid), ...handKey]);
            await agent.lines.until('READY');
          }),
        );
        stops[1].push(await timed(() => endByHand(agent)));
      }
    }
  }
  row('start to READY', 'the same by hand in Node', ...starts);
  row('stop to ended', 'by hand in Node, every stream to its end', ...stops);
}

async function main() {
  const desktop = new Desktop(process.env.VIRTUAL_DESKTOP);
  await shortcutFigures(desktop);
  await screenFigures(desktop);
  await startAndStopFigures();
  desktop.socket.end();
  process.stdout.write('end\n');
}

main().catch((error) => {
  process.stderr.write(`node owner figures: ${error.stack}\n`);
  process.exitCode = 1;
});
