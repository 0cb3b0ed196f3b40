//! The shortcut's own state against stand-ins for chordwatch: what it tells and what it starts
//! when the lines, the commands and the ends come in a given order.

mod support;

use std::sync::Arc;
use std::thread;
use std::time::{Duration, Instant};

use chordwatch_owner::{
    Error, RestartPolicy, Shortcut, ShortcutEvent, ShortcutOptions, StatusLine,
};
use support::{
    ended_with, eventually, quick_policy, status, Folder, Transcript, DEADLINE, GRACE, QUIET,
};

fn options_in(folder: &Folder) -> ShortcutOptions {
    ShortcutOptions::new("Command+K").helpers(&folder.0)
}

#[test]
fn a_ready_run_outlives_the_start_limit_whatever_lines_follow() {
    let limit = Duration::from_secs(2);
    // What the run writes after READY, and the event it makes.
    let cases: Vec<(&str, StatusLine)> = vec![
        ("echo ACTIVE", StatusLine::Active),
        ("echo REGISTER", StatusLine::Register),
        ("echo READY", StatusLine::Ready),
        ("echo HELLO", StatusLine::Unknown(b"HELLO".to_vec())),
        ("echo", StatusLine::Unknown(Vec::new())),
        (
            "echo 'ERROR: shortcut is unavailable (-9878)'",
            StatusLine::ShortcutUnavailable { status: -9878 },
        ),
        (
            "head -c 70000 /dev/zero | tr '\\0' x; echo",
            StatusLine::Unknown(vec![b'x'; 64 * 1024]),
        ),
    ];
    let runs: Vec<_> = cases
        .into_iter()
        .map(|(then, line)| {
            thread::spawn(move || {
                let folder = Folder::new("ready");
                folder.script(
                    "chordwatch",
                    &format!("echo READY; {then}; exec cat >/dev/null"),
                );
                let (mut transcript, sink) = Transcript::new();
                let options = options_in(&folder)
                    .start_timeout(limit)
                    .restart_policy(quick_policy(6));
                let started = Instant::now();
                let shortcut = Shortcut::start(options, sink).unwrap();
                let pid = shortcut.pid();
                transcript.expect("READY", status(StatusLine::Ready));
                transcript.expect(then, status(line));
                // Past the limit, the same run goes on and nothing more is said.
                transcript.quiet_until(started + limit + QUIET);
                assert_eq!(shortcut.pid(), pid, "after {then}");
                shortcut.stop(GRACE);
                transcript.expect("the end", ended_with(None));
            })
        })
        .collect();
    for run in runs {
        run.join().unwrap();
    }
}

/// A restart's wait long enough that a stop always lands inside it.
/// The shortcut on the folder's stand-in, a minute between its runs, once it has written READY.
fn ready_with_a_minute_between_runs(folder: &Folder) -> (Shortcut, Transcript<ShortcutEvent>) {
    let policy = RestartPolicy {
        first_delay: Duration::from_secs(60),
        longest_delay: Duration::from_secs(60),
        ..quick_policy(6)
    };
    let (mut transcript, sink) = Transcript::new();
    let shortcut = Shortcut::start(options_in(folder).restart_policy(policy), sink).unwrap();
    transcript.expect("READY", status(StatusLine::Ready));
    (shortcut, transcript)
}

#[test]
fn a_stop_during_a_restart_s_wait_starts_nothing() {
    let folder = Folder::new("waiting");
    let runs = folder.quoted("runs");
    folder.script(
        "chordwatch",
        &format!("echo run >>{runs}; echo READY; exit 1"),
    );
    let (shortcut, mut transcript) = ready_with_a_minute_between_runs(&folder);
    // Between runs: the first has ended and been reaped, the next waits for its minute.
    eventually("the run ended", || shortcut.pid().is_none());
    let asked = Instant::now();
    shortcut.stop(GRACE);
    assert!(asked.elapsed() < GRACE, "the stop waited for the restart");
    transcript.now("the end", ended_with(None));
    transcript.quiet();
    assert_eq!(folder.lines("runs"), ["run"]);
    assert_eq!(shortcut.pid(), None);
}

#[test]
fn a_stop_after_an_unasked_end_whose_last_lines_are_awaited_is_no_error() {
    let folder = Folder::new("awaited");
    let writer = folder.0.join("writer");
    // Ends at once, unasked, while a process of its own goes on writing to its output: the run
    // is reaped, and its end waits for the last lines.
    folder.script(
        "chordwatch",
        &format!(
            "echo READY; (i=0; while [ $i -lt 2000 ]; do echo more; sleep 0.01; i=$((i+1)); done) &
echo $! >{}; exit 1",
            folder.quoted("writer")
        ),
    );
    struct Writer(std::path::PathBuf);
    impl Drop for Writer {
        fn drop(&mut self) {
            if let Ok(pid) = std::fs::read_to_string(&self.0) {
                let _ = std::process::Command::new("kill").arg(pid.trim()).status();
            }
        }
    }
    let _writer = Writer(writer);
    let (shortcut, mut transcript) = ready_with_a_minute_between_runs(&folder);
    eventually("the run reaped", || shortcut.pid().is_none());
    // The run had ended before the stop: the stop ends the restart's wait, and that is no error.
    let error = shortcut.stop(GRACE);
    assert!(error.is_none(), "{error:?}");
    let more = status(StatusLine::Unknown(b"more".to_vec()));
    loop {
        match transcript.next("the end") {
            ShortcutEvent::End { error } => {
                assert!(error.is_none(), "{error:?}");
                break;
            }
            event => assert!(more(&event), "{event:?}"),
        }
    }
    transcript.quiet();
}

#[test]
fn two_returns_pending_at_once_are_answered_oldest_first() {
    let folder = Folder::new("returns");
    // Says when it has read the first RETURN, then answers both once it has the second.
    folder.script(
        "chordwatch",
        "echo READY; read first; echo FIRST_READ; read second
echo 'ERROR: Could not return to Pro Tools: the first'; echo RETURN_REQUESTED; exec cat >/dev/null",
    );
    let (mut transcript, sink) = Transcript::new();
    let shortcut = Arc::new(Shortcut::start(options_in(&folder), sink).unwrap());
    transcript.expect("READY", status(StatusLine::Ready));
    let call = |shortcut: &Arc<Shortcut>| {
        let shortcut = Arc::clone(shortcut);
        thread::spawn(move || shortcut.return_to_pro_tools(DEADLINE))
    };
    let older = call(&shortcut);
    transcript.expect(
        "the first RETURN read",
        status(StatusLine::Unknown(b"FIRST_READ".to_vec())),
    );
    let newer = call(&shortcut);
    match older.join().unwrap() {
        Err(Error::ReturnFailed { description }) => assert_eq!(description, "the first"),
        other => panic!("the older call: {other:?}"),
    }
    assert!(newer.join().unwrap().is_ok(), "the newer call");
}

#[test]
fn registered_and_paused_follow_the_commands_and_lines() {
    let folder = Folder::new("state");
    // Answers each command with a line: an ACTIVE in flight as PAUSE comes, ACTIVE after
    // RESUME, and then the unavailable line.
    folder.script(
        "chordwatch",
        "echo ACTIVE; echo READY; read pause; echo ACTIVE; read resume; echo ACTIVE
read resume; echo 'ERROR: shortcut is unavailable (-9878)'; exec cat >/dev/null",
    );
    let (mut transcript, sink) = Transcript::new();
    let shortcut = Shortcut::start(options_in(&folder), sink).unwrap();
    transcript.expect("ACTIVE", status(StatusLine::Active));
    transcript.expect("READY", status(StatusLine::Ready));
    assert!(shortcut.is_registered());
    shortcut.pause();
    assert!(!shortcut.is_registered(), "after pause()");
    assert!(shortcut.is_paused());
    // Written before the PAUSE was carried out: it registers nothing.
    transcript.expect("ACTIVE", status(StatusLine::Active));
    assert!(!shortcut.is_registered(), "after the ACTIVE in flight");
    shortcut.resume();
    assert!(!shortcut.is_paused(), "after resume()");
    transcript.expect("ACTIVE", status(StatusLine::Active));
    assert!(shortcut.is_registered(), "after resume() and ACTIVE");
    shortcut.resume();
    transcript.expect(
        "the unavailable line",
        status(StatusLine::ShortcutUnavailable { status: -9878 }),
    );
    assert!(!shortcut.is_registered(), "after the unavailable line");
}

#[test]
fn a_pause_ended_by_resume_stays_ended_across_a_restart() {
    let folder = Folder::new("resumed");
    let ran = folder.quoted("ran");
    // The first run ends at its third command; the next echoes every command it reads.
    folder.script(
        "chordwatch",
        &format!(
            "if [ -e {ran} ]; then echo ACTIVE; echo READY; while read command; do echo \"READ $command\"; done; fi
touch {ran}; echo READY; read pause; read resume; read next; exit 1"
        ),
    );
    let (mut transcript, sink) = Transcript::new();
    let options = options_in(&folder).restart_policy(quick_policy(6));
    let shortcut = Shortcut::start(options, sink).unwrap();
    transcript.expect("READY", status(StatusLine::Ready));
    shortcut.pause();
    shortcut.resume();
    shortcut.activate();
    transcript.expect("the restart", |event| {
        matches!(event, ShortcutEvent::Restart { restarts: 1, .. })
    });
    // Not held back as a paused run's start would be, and given no PAUSE.
    transcript.expect("ACTIVE", status(StatusLine::Active));
    transcript.expect("READY", status(StatusLine::Ready));
    assert!(!shortcut.is_paused());
    assert!(shortcut.is_registered());
    shortcut.activate();
    transcript.expect(
        "the first command it read",
        status(StatusLine::Unknown(b"READ ACTIVATE".to_vec())),
    );
}
