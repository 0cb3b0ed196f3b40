//! The sessions driven with lines, ends and time alone: no process, no thread, no clock but the
//! one the test moves.

use std::time::{Duration, Instant};

use chordwatch_owner::{
    Action, KeyCombination, ProgramEnd, RestartPolicy, ShortcutEvent, ShortcutSession,
    WorkAreaEvent, WorkAreaSession, RESTART_POLICY,
};

const KILLED: ProgramEnd = ProgramEnd {
    exit_code: None,
    signal: Some(9),
    owner_alive: true,
};
const EXITED: ProgramEnd = ProgramEnd {
    exit_code: Some(0),
    signal: None,
    owner_alive: true,
};

/// Every action asked for so far, in a few words each.
fn actions<E>(next: impl FnMut() -> Option<Action<E>>, tell: impl Fn(&E) -> String) -> Vec<String> {
    std::iter::from_fn(next)
        .map(|action| match action {
            Action::Start => "start".to_string(),
            Action::Write(command) => format!("write {command:?}"),
            Action::CloseInput => "close".to_string(),
            Action::Kill => "kill".to_string(),
            Action::Tell(event) => tell(&event),
            Action::Answer { result, .. } => format!("answer {:?}", result.err().map(|e| e.code())),
            _ => "another action".to_string(),
        })
        .collect()
}

fn told(event: &ShortcutEvent) -> String {
    match event {
        ShortcutEvent::Status(line) => format!("tell {line:?}"),
        ShortcutEvent::Restart {
            error,
            restarts,
            delay,
        } => format!("restart {} {restarts} {delay:?}", error.code()),
        ShortcutEvent::End { error } => format!("end {:?}", error.as_ref().map(|e| e.code())),
        _ => "another event".to_string(),
    }
}

fn shortcut_actions(session: &mut ShortcutSession) -> Vec<String> {
    actions(|| session.next_action(), told)
}

fn new_session() -> ShortcutSession {
    let combination = KeyCombination::parse("Command+Shift+K").unwrap();
    ShortcutSession::new(combination, 4242, "/helpers/chordwatch", RESTART_POLICY)
}

#[test]
fn a_shortcut_s_day_through_a_restart_a_pause_a_return_and_a_stop() {
    let mut session = new_session();
    let mut now = Instant::now();
    assert_eq!(shortcut_actions(&mut session), ["start"]);
    assert_eq!(session.arguments(), ["4242", "40", "768"]);
    session.started(now);
    assert_eq!(session.deadline(), Some(now + Duration::from_secs(15)));
    session.line(b"ACTIVE", true);
    session.line(b"READY", true);
    assert_eq!(
        shortcut_actions(&mut session),
        ["tell Active", "tell Ready"]
    );
    assert!(session.is_registered());
    assert_eq!(session.deadline(), None, "a ready run has no limit");

    session.pause();
    assert_eq!(shortcut_actions(&mut session), ["write Pause"]);
    assert!(!session.is_registered());

    // Killed from outside: restarted after the policy's first delay, still paused.
    now += Duration::from_secs(2);
    session.ended(KILLED, now);
    assert_eq!(shortcut_actions(&mut session), Vec::<String>::new());
    assert!(!session.activate(), "no run takes commands while it waits");
    let restart_at = now + Duration::from_secs(1);
    assert_eq!(session.deadline(), Some(restart_at));
    session.tick(restart_at - Duration::from_millis(1));
    assert_eq!(shortcut_actions(&mut session), Vec::<String>::new());
    session.tick(restart_at);
    assert_eq!(shortcut_actions(&mut session), ["start"]);
    now = restart_at;
    session.started(now);
    assert_eq!(
        shortcut_actions(&mut session),
        ["restart ERR_UNEXPECTED_END 1 1s", "write Pause"]
    );
    // The restarted run's own ACTIVE, before its READY, is no news.
    session.line(b"ACTIVE", true);
    session.line(b"READY", true);
    assert_eq!(shortcut_actions(&mut session), ["tell Ready"]);
    assert!(!session.is_registered());

    session.resume();
    session.line(b"ACTIVE", true);
    assert_eq!(
        shortcut_actions(&mut session),
        ["write Resume", "tell Active"]
    );

    // Two RETURNs, answered oldest first; a line that answers none is told alone.
    let first = session.request_return().unwrap();
    let second = session.request_return().unwrap();
    assert_ne!(first, second);
    assert_eq!(
        shortcut_actions(&mut session),
        ["write Return", "write Return"]
    );
    session.line(b"RETURN_REQUESTED", true);
    session.line(
        b"ERROR: Pro Tools is no longer running; focus was not returned.",
        true,
    );
    let mut answered = Vec::new();
    while let Some(action) = session.next_action() {
        match action {
            Action::Answer { request, result } => answered.push((request, result.is_ok())),
            Action::Tell(ShortcutEvent::Status(_)) => {}
            other => panic!("{other:?}"),
        }
    }
    assert_eq!(answered, [(first, true), (second, false)]);

    // A stop whose grace passes: the input closed, then a kill, and the end says so.
    let pending = session.request_return().unwrap();
    let _ = shortcut_actions(&mut session);
    session.stop(Duration::from_secs(2), now);
    assert_eq!(shortcut_actions(&mut session), ["close"]);
    assert!(!session.activate());
    session.line(b"REGISTER", true);
    assert_eq!(
        shortcut_actions(&mut session),
        Vec::<String>::new(),
        "no news once asked"
    );
    session.tick(now + Duration::from_secs(2));
    assert_eq!(shortcut_actions(&mut session), ["kill"]);
    session.ended(KILLED, now + Duration::from_secs(2));
    let mut rest = Vec::new();
    while let Some(action) = session.next_action() {
        match action {
            Action::Answer { request, result } => {
                assert_eq!(request, pending);
                rest.push(format!("answer {}", result.unwrap_err().code()));
            }
            Action::Tell(event) => rest.push(told(&event)),
            other => panic!("{other:?}"),
        }
    }
    assert_eq!(
        rest,
        ["answer ERR_NOT_RUNNING", "end Some(\"ERR_STOP_TIMEOUT\")"]
    );
    assert!(session.is_finished());
    assert_eq!(session.deadline(), None);
}

#[test]
fn each_end_of_a_session_in_its_time() {
    let quick = RestartPolicy {
        first_delay: Duration::from_millis(10),
        longest_delay: Duration::from_millis(10),
        steady: Duration::from_secs(60),
        restarts_in_a_row: 1,
    };
    let combination = KeyCombination::parse("Command+K").unwrap();
    type Steps = fn(&mut ShortcutSession, Instant);
    // What happens after the start, and what the session asks for from then on.
    let cases: &[(&str, Steps, &[&str])] = &[
        (
            "no READY within the start limit",
            |session, now| {
                session.tick(now + Duration::from_secs(15));
                session.ended(KILLED, now + Duration::from_secs(15));
                session.tick(now + Duration::from_secs(16));
                session.started(now + Duration::from_secs(16));
                session.ended(EXITED, now + Duration::from_secs(17));
            },
            &[
                "kill",
                "start",
                "restart ERR_START_TIMEOUT 1 10ms",
                "end Some(\"ERR_CRASH_LOOP\")",
            ],
        ),
        (
            "a stop that it obeys",
            |session, now| {
                session.line(b"READY", true);
                session.stop(Duration::from_secs(2), now);
                session.ended(EXITED, now + Duration::from_secs(1));
                session.tick(now + Duration::from_secs(5));
            },
            &["tell Ready", "close", "end None"],
        ),
        (
            "a stop during a restart's wait",
            |session, now| {
                session.ended(EXITED, now);
                session.stop(Duration::from_secs(2), now);
                session.tick(now + Duration::from_secs(5));
            },
            &["end None"],
        ),
        (
            "a stop between a restart's wait and its start",
            |session, now| {
                session.ended(EXITED, now);
                // The wait is over and the start asked for; the owner's stop lands first.
                session.tick(now + Duration::from_millis(10));
                session.stop(Duration::from_secs(2), now + Duration::from_millis(10));
                session.tick(now + Duration::from_secs(5));
            },
            &["end None"],
        ),
        (
            "a stop answered with status 1",
            |session, now| {
                session.line(b"READY", true);
                session.stop(Duration::from_secs(2), now);
                session.ended(
                    ProgramEnd {
                        exit_code: Some(1),
                        ..EXITED
                    },
                    now,
                );
            },
            &["tell Ready", "close", "end Some(\"ERR_UNEXPECTED_END\")"],
        ),
        (
            "a stop at once",
            |session, now| {
                session.line(b"READY", true);
                session.stop(Duration::ZERO, now);
                session.ended(KILLED, now);
            },
            &["tell Ready", "close", "kill", "end None"],
        ),
        (
            "the owner gone",
            |session, now| {
                let end = ProgramEnd {
                    owner_alive: false,
                    ..EXITED
                };
                session.ended(end, now);
            },
            &["end Some(\"ERR_OWNER_GONE\")"],
        ),
    ];
    for (name, steps, expected) in cases {
        let mut session = ShortcutSession::new(combination, 4242, "/helpers/chordwatch", quick);
        let now = Instant::now();
        assert_eq!(shortcut_actions(&mut session), ["start"], "{name}");
        session.started(now);
        steps(&mut session, now);
        assert_eq!(shortcut_actions(&mut session), *expected, "{name}");
    }
}

#[test]
fn a_stop_before_a_start_is_carried_out_starts_nothing() {
    // The first start, not yet taken: withdrawn.
    let mut session = new_session();
    session.stop(Duration::from_secs(2), Instant::now());
    assert_eq!(shortcut_actions(&mut session), ["end None"]);
    assert!(session.is_finished());

    // A start already taken is under way: the run it makes ends at once.
    let mut session = new_session();
    let now = Instant::now();
    assert_eq!(shortcut_actions(&mut session), ["start"]);
    session.stop(Duration::from_secs(2), now);
    assert_eq!(shortcut_actions(&mut session), Vec::<String>::new());
    session.started(now);
    assert_eq!(shortcut_actions(&mut session), ["close"]);
    session.ended(EXITED, now);
    assert_eq!(shortcut_actions(&mut session), ["end None"]);
}

#[test]
fn a_work_area_session_tells_each_new_layout_once() {
    let mut session = WorkAreaSession::new("/helpers/screenfeed", RESTART_POLICY);
    let now = Instant::now();
    let tell = |event: &WorkAreaEvent| match event {
        WorkAreaEvent::Changed(areas) => format!("changed {}", areas.len()),
        WorkAreaEvent::BadLine(error) => format!("bad {}", error.code()),
        WorkAreaEvent::Restart { restarts, .. } => format!("restart {restarts}"),
        WorkAreaEvent::End { error } => format!("end {:?}", error.as_ref().map(|e| e.code())),
        _ => "another event".to_string(),
    };
    assert_eq!(actions(|| session.next_action(), tell), ["start"]);
    session.started(now);
    assert_eq!(session.deadline(), None, "screenfeed has no start limit");
    session.line(b"[[0,25,1440,805]]", true);
    session.line(b"[[0,25,1440,805]]", true);
    session.line(b"[[0,25,1440,805]]", false);
    session.ended(EXITED, now);
    session.tick(now + Duration::from_secs(1));
    session.started(now + Duration::from_secs(1));
    session.line(b"[[0,25,1440,805]]", true);
    session.line(b"[[0,25,1440,805],[1440,0,1920,1080]]", true);
    assert_eq!(
        actions(|| session.next_action(), tell),
        [
            "changed 1",
            "bad ERR_BAD_OUTPUT",
            "start",
            "restart 1",
            "changed 2"
        ]
    );
    assert_eq!(session.current().map(<[_]>::len), Some(2));
}
