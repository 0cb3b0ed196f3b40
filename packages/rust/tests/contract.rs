//! The crate against the owner's contract in packages/tables, row by row: chordwatch's lines and
//! commands, screenfeed's lines and every end of a program, each through the core's functions
//! and through the crate's calls on stand-ins that write or read the row's bytes.

mod support;

use std::path::Path;
use std::sync::Arc;
use std::thread;
use std::time::Duration;

use chordwatch_owner::{
    end_error, parse_work_areas, read_work_areas_once, stamp_icon, Command, EndFacts, Error,
    ProgramOptions, Shortcut, ShortcutEvent, ShortcutOptions, StatusLine, WorkArea, WorkAreaEvent,
    WorkAreaWatch,
};
use support::{meant_line, status, table, unescape, Folder, Transcript, DEADLINE, GRACE};

/// The variant's name alone, as the rust column writes a line that holds bytes or text.
fn variant(line: &StatusLine) -> String {
    let shown = format!("{line:?}");
    shown
        .split(|c: char| !c.is_ascii_alphanumeric())
        .next()
        .unwrap()
        .to_string()
}

/// The rust column's parts: the event, and the outcome of the oldest pending return, if any.
fn rust_column(row: &[String]) -> (String, Option<String>) {
    let mut event = None;
    let mut outcome = None;
    for part in row[4].split("; ") {
        match part.strip_prefix("return_to_pro_tools() is ") {
            Some(answer) => outcome = Some(answer.to_string()),
            None => event = Some(part.to_string()),
        }
    }
    (event.expect("an event in the rust column"), outcome)
}

/// How the rust column writes a line event: whole, or by its variant's name.
fn is_event_of(column: &str, line: &StatusLine) -> bool {
    column == format!("Status({line:?})") || column == format!("Status({})", variant(line))
}

/// How the rust column writes a return's outcome.
fn outcome_text(outcome: &Result<(), Error>) -> String {
    match outcome {
        Ok(()) => "Ok(())".to_string(),
        Err(Error::ReturnFailed { .. }) => "Err(ReturnFailed { description: VALUE })".to_string(),
        Err(error) => format!("Err({error:?})"),
    }
}

#[test]
fn every_status_line_of_the_table_means_its_row() {
    for row in table("status-lines.tsv") {
        let line = StatusLine::parse(&unescape(&row[0]));
        assert_eq!(line, meant_line(&row), "{row:?}");
        let (event, outcome) = rust_column(&row);
        assert!(is_event_of(&event, &line), "{row:?}: {line:?}");
        assert_eq!(line.answers_return(), outcome.is_some(), "{row:?}");
    }
}

#[test]
fn every_status_line_of_the_table_reaches_the_owner_as_its_row_says() {
    let rows = table("status-lines.tsv");
    let answers: Vec<&Vec<String>> = rows
        .iter()
        .filter(|row| rust_column(row).1.is_some())
        .collect();
    let folder = Folder::new("status-lines");
    let mut written = Vec::new();
    for row in &rows {
        written.extend(unescape(&row[0]));
        written.push(b'\n');
    }
    std::fs::write(folder.0.join("lines"), written).unwrap();
    // READY, then an answer to each RETURN once every one is pending: the table's lines.
    folder.script(
        "chordwatch",
        &format!(
            "echo READY; for answer in {}; do read -r command; echo \"READ $command\"; done
cat {}; exec cat >/dev/null",
            vec!["x"; answers.len()].join(" "),
            folder.quoted("lines")
        ),
    );
    let (mut transcript, sink) = Transcript::new();
    let options = ShortcutOptions::new("Command+K").helpers(&folder.0);
    let shortcut = Arc::new(Shortcut::start(options, sink).unwrap());
    transcript.expect("READY", status(StatusLine::Ready));
    // Each call's RETURN read before the next call: their order is the order of the answers.
    let calls: Vec<_> = answers
        .iter()
        .map(|_| {
            let shortcut = Arc::clone(&shortcut);
            let call = thread::spawn(move || shortcut.return_to_pro_tools(DEADLINE));
            transcript.expect(
                "a RETURN read",
                status(StatusLine::Unknown(b"READ RETURN".to_vec())),
            );
            call
        })
        .collect();
    for row in &rows {
        let event = transcript.next(&row[0]);
        let (column, _) = rust_column(row);
        match event {
            ShortcutEvent::Status(line) => {
                assert_eq!(line, meant_line(row), "{row:?}");
                assert!(is_event_of(&column, &line), "{row:?}");
            }
            other => panic!("{row:?}: {other:?}"),
        }
    }
    for (row, call) in answers.iter().zip(calls) {
        let outcome = call.join().unwrap();
        assert_eq!(Some(outcome_text(&outcome)), rust_column(row).1, "{row:?}");
        if let (
            Err(Error::ReturnFailed { description }),
            StatusLine::ReturnFailed { description: meant },
        ) = (&outcome, meant_line(row))
        {
            assert_eq!(*description, meant, "{row:?}");
        }
    }
    shortcut.stop(GRACE);
}

/// Every command of the crate's core.
const COMMANDS: [Command; 5] = [
    Command::Activate,
    Command::Return,
    Command::Pause,
    Command::Resume,
    Command::Quit,
];

#[test]
fn the_commands_are_the_table_s_each_its_text_and_a_line_feed() {
    // A command's own row: its text alone, nothing dropped; written with one line feed.
    let own: Vec<Vec<u8>> = table("commands.tsv")
        .iter()
        .filter(|row| row[1] != "ignored" && unescape(&row[0]) == row[1].as_bytes())
        .map(|row| format!("{}\n", row[1]).into_bytes())
        .collect();
    let written: Vec<Vec<u8>> = COMMANDS
        .iter()
        .map(|command| command.as_bytes().to_vec())
        .collect();
    assert_eq!(written, own);
}

#[test]
fn each_call_writes_its_row_s_command() {
    let rows = table("commands.tsv");
    let calls: Vec<&Vec<String>> = rows.iter().filter(|row| row[5] != "-").collect();
    let folder = Folder::new("commands");
    folder.script(
        "chordwatch",
        &format!("echo READY; exec cat >{}", folder.quoted("read")),
    );
    let (mut transcript, sink) = Transcript::new();
    let options = ShortcutOptions::new("Command+K").helpers(&folder.0);
    let shortcut = Shortcut::start(options, sink).unwrap();
    transcript.expect("READY", status(StatusLine::Ready));
    let mut expected = Vec::new();
    for row in calls {
        match row[5].as_str() {
            "activate()" => assert!(shortcut.activate()),
            // Not answered: only what it writes counts here.
            "return_to_pro_tools(limit)" => {
                let outcome = shortcut.return_to_pro_tools(Duration::from_millis(100));
                assert_eq!(outcome.unwrap_err().code(), "ERR_TIMEOUT");
            }
            "pause()" => assert!(shortcut.pause()),
            "resume()" => assert!(shortcut.resume()),
            call => panic!("no call {call:?} in the crate"),
        }
        expected.extend(unescape(&row[0]));
        expected.push(b'\n');
        let read = folder.0.join("read");
        support::eventually(&format!("{} written", row[5]), || {
            std::fs::read(&read).unwrap_or_default().len() >= expected.len()
        });
        assert_eq!(std::fs::read(&read).unwrap(), expected, "{row:?}");
    }
    shortcut.stop(GRACE);
}

/// The areas of an accepted row of work-area-lines.tsv.
fn areas_of(field: &str) -> Vec<WorkArea> {
    field
        .split(';')
        .map(|area| {
            let values: Vec<i64> = area
                .split(',')
                .map(|value| value.parse().unwrap())
                .collect();
            match values[..] {
                [x, y, width, height] => WorkArea {
                    x,
                    y,
                    width,
                    height,
                },
                _ => panic!("four values: {area:?}"),
            }
        })
        .collect()
}

/// A row's verdict: its areas, or None for a refused line.
fn verdict(row: &[String]) -> Option<Vec<WorkArea>> {
    match row[1].as_str() {
        "accept" => Some(areas_of(&row[2])),
        "refuse" => None,
        other => panic!("no verdict {other:?}"),
    }
}

#[test]
fn every_work_area_line_of_the_table_is_taken_or_refused_as_its_row_says() {
    for row in table("work-area-lines.tsv") {
        let parsed = parse_work_areas(&unescape(&row[0])).ok();
        assert_eq!(parsed, verdict(&row), "{row:?}");
    }
}

#[test]
fn a_look_at_every_work_area_line_of_the_table_is_its_layout_or_bad_output() {
    let folder = Folder::new("looks");
    folder.script("screenfeed", "cat \"$LINE\"");
    for (number, row) in table("work-area-lines.tsv").iter().enumerate() {
        let line = folder.0.join(number.to_string());
        let mut written = unescape(&row[0]);
        written.push(b'\n');
        std::fs::write(&line, written).unwrap();
        let options = ProgramOptions::default()
            .helpers(&folder.0)
            .env("LINE", &line);
        let look = read_work_areas_once(&options, DEADLINE);
        match (look, verdict(row)) {
            (Ok(Some(areas)), Some(expected)) => assert_eq!(areas, expected, "{row:?}"),
            (Err(error), None) => assert_eq!(error.code(), "ERR_BAD_OUTPUT", "{row:?}"),
            (other, _) => panic!("{row:?}: {other:?}"),
        }
    }
}

/// A case row of endings.tsv, by its columns.
struct Ending<'a> {
    program: &'a str,
    how: &'a str,
    asked: bool,
    lines: bool,
    lasted: Duration,
    owner_gone: bool,
    error: Option<&'a str>,
    restarted: &'a str,
}

fn endings() -> Vec<Vec<String>> {
    table("endings.tsv")
}

fn ending(row: &[String]) -> Ending<'_> {
    let yes = |field: &str| match field {
        "yes" | "some" | "gone" => true,
        "no" | "none" | "alive" | "-" => false,
        other => panic!("{other:?} in {row:?}"),
    };
    Ending {
        program: &row[1],
        how: &row[2],
        asked: yes(&row[3]),
        lines: yes(&row[4]),
        lasted: Duration::from_millis(row[5].parse().unwrap()),
        owner_gone: yes(&row[6]),
        error: Some(row[7].as_str()).filter(|code| *code != "none"),
        restarted: &row[8],
    }
}

/// The codes the crate has: error-codes.tsv names a variant for each, or says why it has none.
fn crate_has(code: &str) -> bool {
    let rows = table("error-codes.tsv");
    let row = rows.iter().find(|row| row[0] == code);
    !row.unwrap_or_else(|| panic!("no code {code}"))[3].starts_with("none")
}

fn signal_number(name: &str) -> i32 {
    let numbers = [
        ("SIGHUP", 1),
        ("SIGINT", 2),
        ("SIGKILL", 9),
        ("SIGSEGV", 11),
        ("SIGTERM", 15),
    ];
    let found = numbers.iter().find(|(known, _)| *known == name);
    found.unwrap_or_else(|| panic!("no signal {name}")).1
}

/// The facts of a supervised program's end, as the driver gathers them.
fn facts(case: &Ending) -> EndFacts {
    let limit = Duration::from_secs(15);
    let (exit_code, signal) = match case.how.split_once(' ') {
        Some(("exit", status)) => (Some(status.parse().unwrap()), None),
        Some(("signal", name)) => (None, Some(signal_number(name))),
        // The package's own kill, at the start limit or after the grace.
        _ => (None, Some(9)),
    };
    EndFacts {
        program: if case.program == "chordwatch" {
            "chordwatch"
        } else {
            "screenfeed"
        },
        path: "/helpers/program".into(),
        exit_code,
        signal,
        asked: case.asked,
        timed_out: (case.how == "start-limit").then_some(limit),
        stop_timed_out: (case.how == "stop-grace").then_some(limit),
        wrote_line: case.lines,
        lasted: case.lasted,
        owner_gone: case.owner_gone.then_some(77),
        one_shot: false,
    }
}

#[test]
fn every_end_of_a_supervised_program_means_its_row() {
    for row in endings().iter().filter(|row| row[0] == "case") {
        let case = ending(row);
        let supervised = matches!(case.program, "chordwatch" | "screenfeed");
        // A start that fails is the start's own error: the calls below show it.
        if !supervised || case.how == "not-started" {
            continue;
        }
        let error = end_error(&facts(&case));
        assert_eq!(error.as_ref().map(Error::code), case.error, "{row:?}");
        // The driver starts nothing after an end it was asked for.
        let restarted = !case.asked && error.as_ref().map_or(false, Error::is_restarted);
        assert_eq!(
            if restarted { "yes" } else { "no" },
            case.restarted,
            "{row:?}"
        );
    }
}

#[test]
fn the_bound_of_a_kill_at_start_is_the_table_s() {
    let bound = killed_at_start_within();
    // SIGKILL, unasked, before any line.
    let killed = |lasted| {
        let case = Ending {
            program: "chordwatch",
            how: "signal SIGKILL",
            asked: false,
            lines: false,
            lasted,
            owner_gone: false,
            error: None,
            restarted: "-",
        };
        end_error(&facts(&case)).map(|error| error.code())
    };
    assert_eq!(
        killed(bound - Duration::from_millis(1)),
        Some("ERR_KILLED_AT_START")
    );
    assert_eq!(killed(bound), Some("ERR_UNEXPECTED_END"));
}

/// What a stand-in writes before its end, when its row says it wrote lines: for chordwatch,
/// READY, or at the start limit a line that is not READY.
fn first_line(case: &Ending) -> &'static str {
    match (case.lines, case.program, case.how) {
        (false, _, _) => "",
        (true, "chordwatch", "start-limit") => "echo ACTIVE; ",
        (true, "chordwatch", _) => "echo READY; ",
        (true, _, _) => "echo '[[0,25,1440,805]]'; ",
    }
}

/// A stand-in's body for an end that comes by itself: its lines, how long it runs, how it ends
/// (or none: it runs on until the crate kills it).
fn ending_body(case: &Ending) -> String {
    let line = first_line(case);
    let lasted = format!("sleep {}; ", case.lasted.as_secs_f64());
    match case.how.split_once(' ') {
        Some(("exit", status)) => format!("{line}{lasted}exit {status}"),
        Some(("signal", name)) => format!("{line}{lasted}kill -{} $$", &name[3..]),
        _ => format!("{line}exec sleep 600"),
    }
}

/// A pid that names no process: one that has just ended and been reaped.
fn gone_pid() -> u32 {
    let mut ended = std::process::Command::new("true").spawn().unwrap();
    ended.wait().unwrap();
    ended.id()
}

/// The bound of a kill at start, from its number row.
fn killed_at_start_within() -> Duration {
    endings()
        .iter()
        .find(|row| row[0] == "number" && row[1] == "killed_at_start_within_ms")
        .map(|row| Duration::from_millis(row[2].parse().unwrap()))
        .expect("killed_at_start_within_ms")
}

#[test]
fn every_end_nobody_asked_for_is_told_and_restarted_as_its_row_says() {
    let gone = gone_pid();
    // A process takes a moment to start: a run meant to end just under the bound of a kill at
    // start cannot be placed there. The classification above holds those rows exactly.
    let bound = killed_at_start_within();
    let placeable = |row: &Vec<String>| {
        let lasted = ending(row).lasted;
        lasted >= bound || lasted + Duration::from_millis(250) < bound
    };
    let runs: Vec<_> = endings()
        .into_iter()
        .filter(|row| row[0] == "case" && row[3] == "no" && row[2] != "not-started")
        .filter(|row| matches!(row[1].as_str(), "chordwatch" | "screenfeed"))
        .filter(placeable)
        .enumerate()
        .map(|(number, row)| {
            thread::spawn(move || {
                let case = ending(&row);
                let folder = Folder::new(&format!("unasked-{number}"));
                folder.script(case.program, &ending_body(&case));
                let policy = support::quick_policy(6);
                // The first restart or the end, past the lines.
                let (error, restarted) = if case.program == "chordwatch" {
                    let (mut transcript, sink) = Transcript::new();
                    let owner = if case.owner_gone {
                        gone
                    } else {
                        std::process::id()
                    };
                    let limit = if case.how == "start-limit" {
                        Duration::from_millis(500)
                    } else {
                        DEADLINE
                    };
                    let options = ShortcutOptions::new("Command+K")
                        .helpers(&folder.0)
                        .owner_pid(owner)
                        .start_timeout(limit)
                        .restart_policy(policy);
                    let _shortcut = Shortcut::start(options, sink).unwrap();
                    loop {
                        match transcript.next("the end") {
                            ShortcutEvent::Restart { error, .. } => break (Some(error), "yes"),
                            ShortcutEvent::End { error } => break (error, "no"),
                            _ => {}
                        }
                    }
                } else {
                    let (mut transcript, sink) = Transcript::new();
                    let options = ProgramOptions::default()
                        .helpers(&folder.0)
                        .restart_policy(policy);
                    let _watch = WorkAreaWatch::start(options, sink).unwrap();
                    loop {
                        match transcript.next("the end") {
                            WorkAreaEvent::Restart { error, .. } => break (Some(error), "yes"),
                            WorkAreaEvent::End { error } => break (error, "no"),
                            _ => {}
                        }
                    }
                };
                let code = error.as_ref().map(Error::code);
                assert_eq!((code, restarted), (case.error, case.restarted), "{row:?}");
            })
        })
        .collect();
    for run in runs {
        run.join().unwrap();
    }
}

#[test]
fn every_end_of_a_look_and_a_stamp_is_its_call_s_outcome() {
    let runs: Vec<_> = endings()
        .into_iter()
        .filter(|row| {
            row[0] == "case" && matches!(row[1].as_str(), "screenfeed --once" | "badgestamp")
        })
        .filter(|row| {
            let case = ending(row);
            case.error.map_or(true, crate_has)
        })
        .enumerate()
        .map(|(number, row)| {
            thread::spawn(move || {
                let case = ending(&row);
                let folder = Folder::new(&format!("ending-{number}"));
                let program = if case.program == "badgestamp" {
                    "badgestamp"
                } else {
                    "screenfeed"
                };
                folder.script(program, &ending_body(&case));
                if case.how == "not-started" {
                    let path = folder.0.join(program);
                    let mode = std::os::unix::fs::PermissionsExt::from_mode(0o644);
                    std::fs::set_permissions(path, mode).unwrap();
                }
                let options = ProgramOptions::default().helpers(&folder.0);
                // A call's limit far below a run of 600 s, far above every other run.
                let limit = if case.how == "call-limit" {
                    Duration::from_millis(300)
                } else {
                    DEADLINE
                };
                let outcome = if program == "badgestamp" {
                    stamp_icon(Path::new("a.png"), Path::new("b"), &options, limit)
                } else {
                    read_work_areas_once(&options, limit).map(drop)
                };
                let code = outcome.err().map(|error| error.code());
                assert_eq!(code, case.error, "{row:?}");
            })
        })
        .collect();
    for run in runs {
        run.join().unwrap();
    }
}

#[test]
fn a_supervised_program_that_cannot_start_is_the_start_s_error() {
    for row in endings()
        .iter()
        .filter(|row| row[0] == "case" && row[2] == "not-started")
    {
        let case = ending(row);
        if !matches!(case.program, "chordwatch" | "screenfeed") {
            continue;
        }
        let folder = Folder::new("unstartable");
        folder.script(case.program, "exit 0");
        let mode = std::os::unix::fs::PermissionsExt::from_mode(0o644);
        std::fs::set_permissions(folder.0.join(case.program), mode).unwrap();
        let error = if case.program == "chordwatch" {
            let options = ShortcutOptions::new("Command+K").helpers(&folder.0);
            Shortcut::start(options, |_| {}).err()
        } else {
            let options = ProgramOptions::default().helpers(&folder.0);
            WorkAreaWatch::start(options, |_| {}).err()
        };
        assert_eq!(error.map(|error| error.code()), case.error, "{row:?}");
    }
}

/// A supervised stand-in's body for an end the owner asks for: its lines, then its end once its
/// input has closed (or none: it outlives the grace).
fn asked_body(case: &Ending) -> String {
    let line = first_line(case);
    match case.how.split_once(' ') {
        Some(("exit", status)) => format!("{line}cat >/dev/null; exit {status}"),
        Some(("signal", name)) => format!("{line}cat >/dev/null; kill -{} $$", &name[3..]),
        _ => format!("{line}exec sleep 600 </dev/null"),
    }
}

#[test]
fn every_end_the_owner_asked_for_is_the_stop_s_end() {
    let gone = gone_pid();
    for row in endings()
        .iter()
        .filter(|row| row[0] == "case" && row[3] == "yes")
    {
        let case = ending(row);
        let folder = Folder::new("asked");
        folder.script(case.program, &asked_body(&case));
        let grace = if case.how == "stop-grace" {
            Duration::from_millis(300)
        } else {
            GRACE
        };
        let code = if case.program == "chordwatch" {
            let (mut transcript, sink) = Transcript::new();
            let owner = if case.owner_gone {
                gone
            } else {
                std::process::id()
            };
            let options = ShortcutOptions::new("Command+K")
                .helpers(&folder.0)
                .owner_pid(owner);
            let shortcut = Shortcut::start(options, sink).unwrap();
            if case.lines {
                transcript.expect("READY", status(StatusLine::Ready));
            }
            shortcut.stop(grace);
            match transcript.events.try_iter().last() {
                Some(ShortcutEvent::End { error }) => error.map(|error| error.code()),
                other => panic!("{row:?}: {other:?}"),
            }
        } else {
            let (mut transcript, sink) = Transcript::new();
            let options = ProgramOptions::default().helpers(&folder.0);
            let watch = WorkAreaWatch::start(options, sink).unwrap();
            if case.lines {
                transcript.next("the layout");
            }
            watch.stop(grace);
            match transcript.events.try_iter().last() {
                Some(WorkAreaEvent::End { error }) => error.map(|error| error.code()),
                other => panic!("{row:?}: {other:?}"),
            }
        };
        assert_eq!(code, case.error, "{row:?}");
    }
}
