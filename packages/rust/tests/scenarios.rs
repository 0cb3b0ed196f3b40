//! The owner days of packages/tables/scenarios.tsv, each run through the crate's own calls: its
//! stand-in programs written from the scenario's script, its steps done, and what the owner sees
//! compared with the scenario's expectations, in order.

mod support;

use std::collections::BTreeMap;
use std::sync::mpsc::{self, Receiver, Sender};
use std::sync::Arc;
use std::thread::{self, JoinHandle};
use std::time::Duration;

use chordwatch_owner::{
    read_work_areas_once, Error, ProgramOptions, RestartPolicy, Shortcut, ShortcutEvent,
    ShortcutOptions, StatusLine, WorkArea, WorkAreaEvent, WorkAreaWatch, RESTART_POLICY,
};
use support::{table, Folder};

/// How long a runner waits for each expected observation.
const EXPECT_WITHIN: Duration = Duration::from_millis(20000);

/// One scenario: its name, its rows after the "scenario" row, in order.
struct Scenario {
    name: String,
    rows: Vec<Vec<String>>,
}

fn scenarios() -> Vec<Scenario> {
    let mut scenarios: Vec<Scenario> = Vec::new();
    for row in table("scenarios.tsv") {
        if row[0] == "scenario" {
            scenarios.push(Scenario {
                name: row[1].clone(),
                rows: Vec::new(),
            });
        } else {
            let scenario = scenarios
                .last_mut()
                .expect("a row before the first scenario");
            scenario.rows.push(row);
        }
    }
    scenarios
}

fn milliseconds(field: &str) -> Duration {
    Duration::from_millis(field.parse().expect("milliseconds"))
}

/// What the owner sees, as the scenarios' "expect" rows write it.
type Seen = Vec<String>;

fn code_of(error: Option<&Error>) -> String {
    error.map_or("none", Error::code).to_string()
}

fn areas_text(areas: &[WorkArea]) -> String {
    let areas: Vec<String> = areas
        .iter()
        .map(|area| format!("{},{},{},{}", area.x, area.y, area.width, area.height))
        .collect();
    areas.join(";")
}

fn restart_seen(error: &Error, restarts: u32, delay: Duration) -> Seen {
    let delay = delay.as_millis().to_string();
    vec![
        "restart".into(),
        restarts.to_string(),
        delay,
        error.code().into(),
    ]
}

fn end_seen(error: Option<&Error>) -> Seen {
    let mut seen = vec!["end".to_string(), code_of(error)];
    if let Some(Error::CrashLoop { last, .. }) = error {
        seen.push(last.code().to_string());
    }
    seen
}

/// A shortcut's event as an observation; None for what is none (other lines, and the lines
/// that answer a RETURN, which the call's outcome tells).
fn shortcut_seen(event: &ShortcutEvent) -> Option<Seen> {
    let line = |words: &[&str]| Some(words.iter().map(|word| word.to_string()).collect());
    match event {
        ShortcutEvent::Status(StatusLine::Ready) => line(&["line", "ready"]),
        ShortcutEvent::Status(StatusLine::Active) => line(&["line", "active"]),
        ShortcutEvent::Status(StatusLine::Register) => line(&["line", "register"]),
        ShortcutEvent::Status(StatusLine::ShortcutUnavailable { status }) => {
            line(&["line", "unavailable", &status.to_string()])
        }
        ShortcutEvent::Status(_) => None,
        ShortcutEvent::Restart {
            error,
            restarts,
            delay,
        } => Some(restart_seen(error, *restarts, *delay)),
        ShortcutEvent::End { error } => Some(end_seen(error.as_ref())),
        // The events may grow: one no scenario knows fails the scenario.
        #[allow(unreachable_patterns)]
        other => panic!("an event no scenario knows: {other:?}"),
    }
}

fn watch_seen(event: &WorkAreaEvent) -> Seen {
    match event {
        WorkAreaEvent::Changed(areas) => vec!["areas".into(), areas_text(areas)],
        WorkAreaEvent::BadLine(_) => vec!["bad-line".into()],
        WorkAreaEvent::Restart {
            error,
            restarts,
            delay,
        } => restart_seen(error, *restarts, *delay),
        WorkAreaEvent::End { error } => end_seen(error.as_ref()),
        #[allow(unreachable_patterns)]
        other => panic!("an event no scenario knows: {other:?}"),
    }
}

/// A scenario under way: its folder of stand-ins, what it started, and what the owner has seen.
struct Day {
    folder: Folder,
    policy: RestartPolicy,
    start_limit: Duration,
    stop_grace: Duration,
    seen: Sender<Seen>,
    heard: Receiver<Seen>,
    transcript: Vec<Seen>,
    shortcut: Option<Arc<Shortcut>>,
    watch: Option<Arc<WorkAreaWatch>>,
    calls: Vec<JoinHandle<()>>,
}

impl Day {
    fn new(name: &str) -> Day {
        let (seen, heard) = mpsc::channel();
        Day {
            folder: Folder::new(&format!("scenario-{name}")),
            policy: RESTART_POLICY,
            start_limit: Duration::from_millis(10000),
            stop_grace: Duration::from_millis(5000),
            seen,
            heard,
            transcript: Vec::new(),
            shortcut: None,
            watch: None,
            calls: Vec::new(),
        }
    }

    fn options(&self) -> ProgramOptions {
        ProgramOptions::default()
            .helpers(&self.folder.0)
            .restart_policy(self.policy)
    }

    fn set_policy(&mut self, fields: &[String]) {
        let numbers: Vec<Duration> = fields[..3]
            .iter()
            .map(|field| milliseconds(field))
            .collect();
        self.policy = RestartPolicy {
            first_delay: numbers[0],
            longest_delay: numbers[1],
            steady: numbers[2],
            restarts_in_a_row: fields[3].parse().unwrap(),
        };
    }

    fn set_option(&mut self, name: &str, value: &str) {
        match name {
            "start_limit_ms" => self.start_limit = milliseconds(value),
            "stop_grace_ms" => self.stop_grace = milliseconds(value),
            other => panic!("no option {other:?}"),
        }
    }

    /// A call on a thread of its own: the owner does not wait for it, and its outcome is seen.
    fn call(&mut self, outcome: impl FnOnce() -> Seen + Send + 'static) {
        let seen = self.seen.clone();
        self.calls.push(thread::spawn(move || {
            let _ = seen.send(outcome());
        }));
    }

    fn step(&mut self, step: &str, argument: Option<&String>) {
        match (step, argument) {
            ("start-shortcut", None) => {
                let seen = self.seen.clone();
                let options = ShortcutOptions::new("Command+Shift+K")
                    .helpers(&self.folder.0)
                    .restart_policy(self.policy)
                    .start_timeout(self.start_limit);
                let shortcut = Shortcut::start(options, move |event| {
                    if let Some(observation) = shortcut_seen(&event) {
                        let _ = seen.send(observation);
                    }
                });
                self.shortcut = Some(Arc::new(shortcut.expect("the shortcut started")));
            }
            ("start-watch", None) => {
                let seen = self.seen.clone();
                let watch = WorkAreaWatch::start(self.options(), move |event| {
                    let _ = seen.send(watch_seen(&event));
                });
                self.watch = Some(Arc::new(watch.expect("the watch started")));
            }
            ("return", Some(limit)) => {
                let shortcut = Arc::clone(self.shortcut.as_ref().expect("a shortcut"));
                let limit = milliseconds(limit);
                self.call(move || {
                    let outcome = shortcut.return_to_pro_tools(limit);
                    let answer = outcome
                        .err()
                        .map_or("ok".to_string(), |error| error.code().into());
                    vec!["returned".into(), answer]
                });
            }
            ("look", Some(limit)) => {
                let options = self.options();
                let limit = milliseconds(limit);
                self.call(move || {
                    let result = match read_work_areas_once(&options, limit) {
                        Ok(Some(areas)) => areas_text(&areas),
                        Ok(None) => "no-screen".to_string(),
                        Err(error) => error.code().to_string(),
                    };
                    vec!["looked".into(), result]
                });
            }
            ("stop", None) => {
                let grace = self.stop_grace;
                let shortcut = self.shortcut.clone();
                let watch = self.watch.clone();
                self.calls.push(thread::spawn(move || {
                    // What the stop returns is the end's error, which the End event tells.
                    let _ = match (shortcut, watch) {
                        (Some(shortcut), _) => shortcut.stop(grace),
                        (None, Some(watch)) => watch.stop(grace),
                        (None, None) => panic!("a stop of nothing started"),
                    };
                }));
            }
            other => panic!("no step {other:?}"),
        }
    }

    fn expect(&mut self, expected: &[String]) {
        if expected[0] == "quiet" {
            let quiet = milliseconds(&expected[1]);
            if let Ok(seen) = self.heard.recv_timeout(quiet) {
                panic!(
                    "{seen:?} where nothing was due; so far {:?}",
                    self.transcript
                );
            }
            return;
        }
        match self.heard.recv_timeout(EXPECT_WITHIN) {
            Ok(seen) => {
                self.transcript.push(seen.clone());
                assert_eq!(seen, expected, "so far {:?}", self.transcript);
            }
            Err(_) => panic!(
                "no {expected:?} within {EXPECT_WITHIN:?}; so far {:?}",
                self.transcript
            ),
        }
    }

    fn run(mut self, scenario: &Scenario) {
        let mut scripts: BTreeMap<&str, Vec<&str>> = BTreeMap::new();
        for row in &scenario.rows {
            if row[0] == "script" {
                scripts.entry(&row[1]).or_default().push(&row[2]);
            }
        }
        for (program, lines) in scripts {
            self.folder.script(program, &lines.join("\n"));
        }
        for row in &scenario.rows {
            match row[0].as_str() {
                "policy" => self.set_policy(&row[1..]),
                "option" => self.set_option(&row[1], &row[2]),
                "script" => {}
                "do" => self.step(&row[1], row.get(2)),
                "expect" => self.expect(&row[1..]),
                other => panic!("no row {other:?}"),
            }
        }
        // Ended as the owner's application would end: its handles dropped.
        self.shortcut.take();
        self.watch.take();
        for call in self.calls.drain(..) {
            call.join().unwrap();
        }
    }
}

#[test]
fn every_owner_day_of_the_scenarios_goes_as_written() {
    let days: Vec<(String, JoinHandle<()>)> = scenarios()
        .into_iter()
        .map(|scenario| {
            let name = scenario.name.clone();
            let day = thread::spawn(move || Day::new(&scenario.name).run(&scenario));
            (name, day)
        })
        .collect();
    let failed: Vec<String> = days
        .into_iter()
        .filter_map(|(name, day)| day.join().err().map(|_| name))
        .collect();
    assert!(failed.is_empty(), "the scenarios that failed: {failed:?}");
}
