//! The Rust crate's figures beside the same work done by hand with `std::process`, in this one
//! process, turn about, on the desktop of VIRTUAL_DESKTOP with the programs in
//! CHORDWATCH_HELPERS. Presses and layouts go over one connection to desktopd for the whole run.
//! Writes each figure as bench/owner_rows.h reads it, then `end`. Only the crate's public API.

// A stop's answer is taken with `let _`, whether it is nothing or, later, an error: what is timed
// is its end, and a stop that had to kill shows as its grace.
#![allow(clippy::let_unit_value)]

use std::env;
use std::io::{BufRead, BufReader, Write};
use std::os::unix::net::UnixStream;
use std::path::PathBuf;
use std::process::{Child, Command, Stdio};
use std::sync::mpsc::{self, Receiver, Sender};
use std::thread;
use std::time::{Duration, Instant};

use chordwatch_owner::{
    ProgramOptions, Shortcut, ShortcutEvent, ShortcutOptions, StatusLine, WorkAreaEvent,
    WorkAreaWatch,
};

const LATENCY_ROUNDS: usize = 400;
const START_ROUNDS: usize = 200;
/// Far beyond any figure: only a program that hangs meets it.
const DEADLINE: Duration = Duration::from_secs(10);
const GRACE: Duration = Duration::from_secs(5);
/// Two combinations, so that a press reaches one of the two agents: the crate's and the one
/// started by hand.
const CRATE_ACCELERATOR: &str = "Command+S";
const CRATE_KEY: [&str; 2] = ["1", "256"];
const HAND_KEY: [&str; 2] = ["2", "256"];
const LAYOUTS: [[&str; 9]; 2] = [
    ["1", "0", "0", "1440", "900", "0", "70", "1440", "805"],
    ["1", "0", "0", "1440", "900", "70", "0", "1370", "875"],
];

type Result<T> = std::result::Result<T, Box<dyn std::error::Error>>;

/// A moment something was seen, and what.
type Seen = (String, Instant);

/// desktopd's requests over one connection, each answered before the next goes.
struct Desktop {
    socket: UnixStream,
    replies: BufReader<UnixStream>,
}

impl Desktop {
    fn connect() -> Result<Desktop> {
        let socket =
            UnixStream::connect(env::var_os("VIRTUAL_DESKTOP").ok_or("no VIRTUAL_DESKTOP")?)?;
        let replies = BufReader::new(socket.try_clone()?);
        Ok(Desktop { socket, replies })
    }

    fn send(&mut self, fields: &[&str]) -> Result<()> {
        self.socket
            .write_all((fields.join("\t") + "\n").as_bytes())?;
        Ok(())
    }

    fn reply(&mut self) -> Result<()> {
        let mut line = String::new();
        self.replies.read_line(&mut line)?;
        if !line.starts_with("ok") {
            return Err(format!("desktopd answered {}", line.trim_end()).into());
        }
        Ok(())
    }
}

/// A program started by hand, its lines read on a thread of their own as an owner would.
struct ByHand {
    child: Child,
    lines: Receiver<Seen>,
}

impl ByHand {
    fn start(program: &str, args: &[&str]) -> Result<ByHand> {
        let helpers =
            PathBuf::from(env::var_os("CHORDWATCH_HELPERS").ok_or("no CHORDWATCH_HELPERS")?);
        let mut child = Command::new(helpers.join(program))
            .args(args)
            .stdin(Stdio::piped())
            .stdout(Stdio::piped())
            .spawn()?;
        let output = BufReader::new(child.stdout.take().ok_or("no output")?);
        let (seen, lines) = mpsc::channel();
        thread::spawn(move || {
            for line in output.lines() {
                let sent = match line {
                    Ok(line) => seen.send((line, Instant::now())),
                    Err(_) => break,
                };
                if sent.is_err() {
                    break;
                }
            }
        });
        Ok(ByHand { child, lines })
    }

    fn agent() -> Result<ByHand> {
        let owner = std::process::id().to_string();
        ByHand::start("chordwatch", &[owner.as_str(), HAND_KEY[0], HAND_KEY[1]])
    }

    fn write(&mut self, bytes: &[u8]) -> Result<()> {
        self.child
            .stdin
            .as_mut()
            .ok_or("no input")?
            .write_all(bytes)?;
        Ok(())
    }

    fn end(mut self) -> Result<()> {
        drop(self.child.stdin.take());
        self.child.wait()?;
        Ok(())
    }
}

/// Waits for the line and returns when it was seen; what comes before it is passed over.
fn until(lines: &Receiver<Seen>, expected: &str) -> Result<Instant> {
    loop {
        let (line, when) = lines.recv_timeout(DEADLINE)?;
        if line == expected {
            return Ok(when);
        }
    }
}

/// The crate's events as the lines they stand for, seen in the events callback.
fn shortcut_events(seen: Sender<Seen>) -> impl FnMut(ShortcutEvent) + Send + 'static {
    move |event| {
        let name = match event {
            ShortcutEvent::Status(StatusLine::Ready) => "READY",
            ShortcutEvent::Status(StatusLine::Active) => "ACTIVE",
            ShortcutEvent::Status(StatusLine::Register) => "REGISTER",
            _ => "other",
        };
        let _ = seen.send((name.to_string(), Instant::now()));
    }
}

fn start_shortcut() -> Result<(Shortcut, Receiver<Seen>)> {
    let (seen, events) = mpsc::channel();
    let shortcut = Shortcut::start(
        ShortcutOptions::new(CRATE_ACCELERATOR),
        shortcut_events(seen),
    )?;
    Ok((shortcut, events))
}

fn milliseconds(from: Instant, to: Instant) -> f64 {
    to.duration_since(from).as_secs_f64() * 1000.0
}

fn row(figure: &str, samples: &[Vec<f64>; 2]) {
    let text = |values: &Vec<f64>| {
        values
            .iter()
            .map(|value| format!("{:.4}", value))
            .collect::<Vec<_>>()
            .join(" ")
    };
    println!(
        "row\t{}\tthe same by hand in Rust\t{}\t{}",
        figure,
        text(&samples[0]),
        text(&samples[1])
    );
}

/// Each round takes one sample of each, the crate first in even rounds, by hand first in odd;
/// each step, given what both share, returns the moment its effect was seen.
fn turn_about<Shared>(
    rounds: usize,
    shared: &mut Shared,
    mut through_crate: impl FnMut(&mut Shared) -> Result<Instant>,
    mut by_hand: impl FnMut(&mut Shared) -> Result<Instant>,
) -> Result<[Vec<f64>; 2]> {
    let mut samples = [Vec::new(), Vec::new()];
    for round in 0..rounds {
        let order = if round % 2 == 0 { [0, 1] } else { [1, 0] };
        for which in order {
            let start = Instant::now();
            let seen = if which == 0 {
                through_crate(shared)?
            } else {
                by_hand(shared)?
            };
            samples[which].push(milliseconds(start, seen));
        }
    }
    Ok(samples)
}

fn shortcut_figures(desktop: &mut Desktop) -> Result<()> {
    let (shortcut, events) = start_shortcut()?;
    until(&events, "READY")?;
    let mut agent = ByHand::agent()?;
    until(&agent.lines, "READY")?;

    let presses = turn_about(
        LATENCY_ROUNDS,
        desktop,
        |desktop| {
            desktop.send(&["press", CRATE_KEY[0], CRATE_KEY[1]])?;
            let seen = until(&events, "REGISTER")?;
            desktop.reply()?;
            Ok(seen)
        },
        |desktop| {
            desktop.send(&["press", HAND_KEY[0], HAND_KEY[1]])?;
            let seen = until(&agent.lines, "REGISTER")?;
            desktop.reply()?;
            Ok(seen)
        },
    )?;
    row("press to event", &presses);

    let commands = turn_about(
        LATENCY_ROUNDS,
        &mut agent,
        |_| {
            shortcut.pause();
            shortcut.resume();
            until(&events, "ACTIVE")
        },
        |agent| {
            agent.write(b"PAUSE\nRESUME\n")?;
            until(&agent.lines, "ACTIVE")
        },
    )?;
    row("PAUSE + RESUME to ACTIVE", &commands);
    let _ = shortcut.stop(GRACE);
    agent.end()
}

/// One change reaches both screenfeeds at once: each is timed from the same request to its own
/// line, the crate's through its event. desktopd tells its subscribers in the order they
/// subscribed, so each half of the rounds starts the two the other way round.
fn screen_figures(desktop: &mut Desktop) -> Result<()> {
    let mut samples = [Vec::new(), Vec::new()];
    for crate_first in [true, false] {
        let (seen, events) = mpsc::channel::<Instant>();
        let start_watch = || -> Result<WorkAreaWatch> {
            let seen = seen.clone();
            let watch = WorkAreaWatch::start(ProgramOptions::default(), move |event| {
                if let WorkAreaEvent::Changed(_) = event {
                    let _ = seen.send(Instant::now());
                }
            })?;
            events.recv_timeout(DEADLINE)?;
            Ok(watch)
        };
        let start_feed = || -> Result<ByHand> {
            let feed = ByHand::start("screenfeed", &[])?;
            feed.lines.recv_timeout(DEADLINE)?;
            Ok(feed)
        };
        let (watch, feed) = if crate_first {
            let watch = start_watch()?;
            (watch, start_feed()?)
        } else {
            let feed = start_feed()?;
            (start_watch()?, feed)
        };
        for round in 0..LATENCY_ROUNDS / 2 {
            // The layout in place at the start is the first: each request changes it.
            let mut request = vec!["screens", "0"];
            request.extend(LAYOUTS[(round + 1) % 2]);
            let start = Instant::now();
            desktop.send(&request)?;
            samples[0].push(milliseconds(start, events.recv_timeout(DEADLINE)?));
            samples[1].push(milliseconds(start, feed.lines.recv_timeout(DEADLINE)?.1));
            desktop.reply()?;
        }
        let _ = watch.stop(GRACE);
        feed.end()?;
    }
    row("screens to work areas", &samples);
    Ok(())
}

fn start_and_stop_figures() -> Result<()> {
    let mut starts = [Vec::new(), Vec::new()];
    let mut stops = [Vec::new(), Vec::new()];
    for round in 0..START_ROUNDS {
        let order = if round % 2 == 0 { [0, 1] } else { [1, 0] };
        for which in order {
            let start = Instant::now();
            if which == 0 {
                let (shortcut, events) = start_shortcut()?;
                starts[0].push(milliseconds(start, until(&events, "READY")?));
                let stop = Instant::now();
                let _ = shortcut.stop(GRACE);
                stops[0].push(milliseconds(stop, Instant::now()));
            } else {
                let agent = ByHand::agent()?;
                starts[1].push(milliseconds(start, until(&agent.lines, "READY")?));
                let stop = Instant::now();
                agent.end()?;
                stops[1].push(milliseconds(stop, Instant::now()));
            }
        }
    }
    row("start to READY", &starts);
    row("stop to ended", &stops);
    Ok(())
}

fn main() -> Result<()> {
    let mut desktop = Desktop::connect()?;
    shortcut_figures(&mut desktop)?;
    screen_figures(&mut desktop)?;
    start_and_stop_figures()?;
    println!("end");
    Ok(())
}
