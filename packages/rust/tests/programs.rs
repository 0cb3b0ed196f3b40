//! The crate against the real programs on a virtual desktop of each test's own, and against
//! stand-ins (small shell scripts) for the ends the real programs do not make on demand.
//!
//! The programs come from CHORDWATCH_HELPERS when set, else from the build folder
//! CHORDWATCH_BUILD (the repository's build/plain by default, relative to its root).

mod support;

use std::fs;
use std::os::unix::fs::PermissionsExt;
use std::path::{Path, PathBuf};
use std::process::{Command, Stdio};
use std::sync::{mpsc, Arc};
use std::thread;
use std::time::{Duration, Instant};

use chordwatch_owner::testing::VirtualDesktop;
use chordwatch_owner::{
    read_work_areas_once, stamp_icon, Error, ProgramOptions, RestartPolicy, Shortcut,
    ShortcutEvent, ShortcutOptions, StatusLine, WorkArea, WorkAreaEvent, WorkAreaWatch,
};
use support::{
    ended_with, eventually, exists, helpers, quick_policy, status, Folder, Transcript, DEADLINE,
    GRACE, QUIET,
};

const PRO_TOOLS: u32 = 502;

fn desktop() -> VirtualDesktop {
    VirtualDesktop::start_from(helpers(), DEADLINE).expect("a virtual desktop")
}

/// A desktop with Pro Tools in front and this process as the owner application.
fn desktop_with_pro_tools() -> VirtualDesktop {
    let desktop = desktop();
    desktop
        .launch(
            PRO_TOOLS,
            Some("com.avid.ProTools"),
            Some("/Applications/Pro Tools.app"),
        )
        .unwrap();
    desktop
        .launch(
            std::process::id(),
            Some("com.example.owner"),
            Some("/Applications/Owner.app"),
        )
        .unwrap();
    desktop.activate(PRO_TOOLS).unwrap();
    desktop
}

fn is_root() -> bool {
    let id = Command::new("id").arg("-u").output().unwrap();
    String::from_utf8_lossy(&id.stdout).trim() == "0"
}

fn options_on(desktop: &VirtualDesktop) -> ShortcutOptions {
    let (key, value) = desktop.env();
    ShortcutOptions::new("Command+Shift+K")
        .helpers(helpers())
        .env(key, value)
}

#[test]
fn the_handle_is_shared_across_threads() {
    // Debug too, so that an owner's state that holds them derives it.
    fn shared<T: Send + Sync + std::fmt::Debug>() {}
    shared::<Shortcut>();
    shared::<WorkAreaWatch>();
    shared::<VirtualDesktop>();
    shared::<Error>();
}

#[test]
fn a_typical_day_with_the_shortcut() {
    let desktop = desktop_with_pro_tools();
    let (mut transcript, sink) = Transcript::new();
    let shortcut = Arc::new(Shortcut::start(options_on(&desktop), sink).unwrap());
    // Pro Tools is in front at start: ACTIVE comes before READY.
    transcript.expect("ACTIVE", status(StatusLine::Active));
    transcript.expect("READY", status(StatusLine::Ready));
    assert!(shortcut.is_registered());
    let pid = shortcut.pid().unwrap();
    assert_eq!(desktop.hotkeys().unwrap(), [format!("{pid} 40 768 CHRD 1")]);

    assert_eq!(desktop.press("Command+Shift+K").unwrap(), "delivered");
    transcript.expect("REGISTER", status(StatusLine::Register));

    // Another thread, as a Tauri command would.
    let from_a_command = Arc::clone(&shortcut);
    assert!(thread::spawn(move || from_a_command.activate())
        .join()
        .unwrap());
    assert!(!shortcut.is_registered());
    let owner = std::process::id();
    eventually("the owner in front", || {
        desktop.frontmost().unwrap() == Some(owner)
    });

    shortcut.return_to_pro_tools(DEADLINE).unwrap();
    transcript.expect("RETURN_REQUESTED", status(StatusLine::ReturnRequested));
    // Pro Tools back in front brings the shortcut back.
    transcript.expect("ACTIVE", status(StatusLine::Active));
    let launches = desktop.launches().unwrap();
    assert_eq!(launches, ["/usr/bin/open\t-a\t/Applications/Pro Tools.app"]);

    shortcut.pause();
    assert!(shortcut.is_paused());
    eventually("unregistered", || desktop.hotkeys().unwrap().is_empty());
    shortcut.resume();
    transcript.expect("ACTIVE", status(StatusLine::Active));

    shortcut.stop(GRACE);
    transcript.expect("the end", ended_with(None));
    assert_eq!(shortcut.pid(), None);
    assert!(!exists(pid), "chordwatch was not reaped");
    assert!(!shortcut.activate());
    let error = shortcut.return_to_pro_tools(DEADLINE).unwrap_err();
    assert_eq!(error.code(), "ERR_NOT_RUNNING");
    transcript.quiet();
}

#[test]
fn a_combination_held_elsewhere_is_reported_with_its_status() {
    let desktop = desktop_with_pro_tools();
    desktop.reserve("Command+Shift+K").unwrap();
    let (mut transcript, sink) = Transcript::new();
    let shortcut = Shortcut::start(options_on(&desktop), sink).unwrap();
    transcript.expect(
        "the unavailable line",
        status(StatusLine::ShortcutUnavailable { status: -9878 }),
    );
    transcript.expect("READY", status(StatusLine::Ready));
    assert!(!shortcut.is_registered());
    desktop.release("Command+Shift+K").unwrap();
    shortcut.pause();
    shortcut.resume();
    transcript.expect("ACTIVE", status(StatusLine::Active));
}

#[test]
fn each_failed_return_is_its_call_s_error() {
    let desktop = desktop_with_pro_tools();
    let (mut transcript, sink) = Transcript::new();
    let shortcut = Shortcut::start(options_on(&desktop), sink).unwrap();
    transcript.expect("ACTIVE", status(StatusLine::Active));
    transcript.expect("READY", status(StatusLine::Ready));

    desktop.fail_launches(Some("no such tool\nat all")).unwrap();
    match shortcut.return_to_pro_tools(DEADLINE) {
        Err(Error::ReturnFailed { description }) => assert_eq!(description, "no such tool at all"),
        other => panic!("{other:?}"),
    }
    transcript.expect("the line", |event| {
        matches!(
            event,
            ShortcutEvent::Status(StatusLine::ReturnFailed { .. })
        )
    });

    desktop.quit(PRO_TOOLS).unwrap();
    let error = shortcut.return_to_pro_tools(DEADLINE).unwrap_err();
    assert_eq!(error.code(), "ERR_PRO_TOOLS_GONE");
    transcript.expect("the line", status(StatusLine::ProToolsGone));
}

#[test]
fn a_killed_agent_is_restarted_still_paused() {
    let desktop = desktop_with_pro_tools();
    let (mut transcript, sink) = Transcript::new();
    let options = options_on(&desktop).restart_policy(quick_policy(6));
    let shortcut = Shortcut::start(options, sink).unwrap();
    transcript.expect("ACTIVE", status(StatusLine::Active));
    transcript.expect("READY", status(StatusLine::Ready));
    shortcut.pause();
    eventually("unregistered", || desktop.hotkeys().unwrap().is_empty());

    let first = shortcut.pid().unwrap();
    Command::new("kill")
        .args(["-KILL", &first.to_string()])
        .status()
        .unwrap();
    let restart = transcript.next("the restart");
    match restart {
        ShortcutEvent::Restart {
            error: Error::UnexpectedEnd {
                signal: Some(9), ..
            },
            restarts: 1,
            delay,
        } => assert_eq!(delay, Duration::from_millis(1)),
        other => panic!("{other:?}"),
    }
    // The restarted agent's own ACTIVE, before its READY and the replayed PAUSE, is held back.
    transcript.expect("READY", status(StatusLine::Ready));
    assert!(!exists(first));
    let second = shortcut.pid().unwrap();
    assert_ne!(first, second);
    eventually("unregistered again", || {
        desktop.hotkeys().unwrap().is_empty()
    });
    assert!(!shortcut.is_registered());
    transcript.quiet();
    shortcut.resume();
    transcript.expect("ACTIVE", status(StatusLine::Active));
}

#[test]
fn a_wrong_owner_pid_ends_it_for_good() {
    let desktop = desktop();
    // A pid that has just ended: reaped, so it names no process.
    let mut gone = Command::new("true").spawn().unwrap();
    let pid = gone.id();
    gone.wait().unwrap();
    let (mut transcript, sink) = Transcript::new();
    let options = options_on(&desktop)
        .owner_pid(pid)
        .restart_policy(quick_policy(6));
    let _shortcut = Shortcut::start(options, sink).unwrap();
    transcript.expect("READY", status(StatusLine::Ready));
    let end = transcript.expect("the end", ended_with(Some("ERR_OWNER_GONE")));
    let message = match end {
        ShortcutEvent::End { error: Some(error) } => error.to_string(),
        _ => unreachable!(),
    };
    assert!(message.contains("std::process::id()"), "{message}");
    transcript.quiet();
}

/// Stand-in ends, each with the error it means and whether it is restarted.
#[test]
fn ends_the_policy_never_restarts() {
    let cases = [
        ("exit 2", "ERR_BAD_COMMAND_LINE"),
        ("kill -KILL $$", "ERR_KILLED_AT_START"),
    ];
    for (body, code) in cases {
        let folder = Folder::new("never");
        folder.script("chordwatch", body);
        let (mut transcript, sink) = Transcript::new();
        let options = ShortcutOptions::new("Command+K")
            .helpers(&folder.0)
            .restart_policy(quick_policy(6));
        let _shortcut = Shortcut::start(options, sink).unwrap();
        transcript.expect(code, ended_with(Some(code)));
        transcript.quiet();
    }
}

#[test]
fn an_agent_that_keeps_ending_is_given_up_after_its_restarts() {
    let folder = Folder::new("loop");
    folder.script("chordwatch", "echo READY; exit 1");
    let (mut transcript, sink) = Transcript::new();
    let options = ShortcutOptions::new("Command+K")
        .helpers(&folder.0)
        .restart_policy(quick_policy(2));
    let _shortcut = Shortcut::start(options, sink).unwrap();
    for restarts in 1..=2 {
        transcript.expect("READY", status(StatusLine::Ready));
        let event = transcript.next("a restart");
        assert!(
            matches!(&event, ShortcutEvent::Restart { error: Error::UnexpectedEnd { exit_code: Some(1), .. }, restarts: r, .. } if *r == restarts),
            "{event:?}"
        );
    }
    transcript.expect("READY", status(StatusLine::Ready));
    match transcript.next("the end") {
        ShortcutEvent::End {
            error: Some(Error::CrashLoop { restarts: 2, last }),
        } => assert_eq!(last.code(), "ERR_UNEXPECTED_END"),
        other => panic!("{other:?}"),
    }
    transcript.quiet();
}

#[test]
fn no_ready_in_time_is_a_restarted_end() {
    let folder = Folder::new("slow");
    folder.script("chordwatch", "exec sleep 60");
    let (mut transcript, sink) = Transcript::new();
    let options = ShortcutOptions::new("Command+K")
        .helpers(&folder.0)
        .start_timeout(Duration::from_millis(200))
        .restart_policy(quick_policy(1));
    let started = Instant::now();
    let _shortcut = Shortcut::start(options, sink).unwrap();
    match transcript.next("the restart") {
        ShortcutEvent::Restart {
            error: Error::StartTimeout { limit, .. },
            ..
        } => assert_eq!(limit, Duration::from_millis(200)),
        other => panic!("{other:?}"),
    }
    assert!(started.elapsed() >= Duration::from_millis(200));
    transcript.expect("the end", ended_with(Some("ERR_CRASH_LOOP")));
}

#[test]
fn a_program_that_cannot_start_is_the_call_s_error() {
    let folder = Folder::new("unstartable");
    folder.script("chordwatch", "echo READY; exec cat");
    fs::set_permissions(
        folder.0.join("chordwatch"),
        fs::Permissions::from_mode(0o644),
    )
    .unwrap();
    let empty = Folder::new("empty");
    let locked = Folder::new("locked");
    locked.script("chordwatch", "echo READY; exec cat");
    fs::set_permissions(&locked.0, fs::Permissions::from_mode(0o600)).unwrap();
    let mut places = vec![&folder.0, &empty.0];
    // Root passes through a folder without its execute bit: the case is for other users.
    if !is_root() {
        places.push(&locked.0);
    }
    for place in places {
        let options = ShortcutOptions::new("Command+K").helpers(place);
        let error = Shortcut::start(options, |_| {}).expect_err("an error");
        assert_eq!(error.code(), "ERR_START_FAILED", "{}", place.display());
        assert!(std::error::Error::source(&error).is_some());
        assert!(
            error.to_string().contains(&*place.to_string_lossy()),
            "{error}"
        );
    }
    fs::set_permissions(&locked.0, fs::Permissions::from_mode(0o700)).unwrap();
}

#[test]
fn arguments_are_checked_at_the_call() {
    let bad_accelerator = "ERR_BAD_ACCELERATOR";
    let out_of_range = "ERR_OUT_OF_RANGE";
    let cases = [
        (ShortcutOptions::new("Command+!"), bad_accelerator),
        (ShortcutOptions::new("Command+\u{a0}K"), bad_accelerator),
        (ShortcutOptions::with_key(128, 0), out_of_range),
        (ShortcutOptions::with_key(0, 1), out_of_range),
        (ShortcutOptions::new("Command+K").owner_pid(0), out_of_range),
        (
            ShortcutOptions::new("Command+K").owner_pid(2_147_483_648),
            out_of_range,
        ),
        (
            ShortcutOptions::new("Command+K").start_timeout(Duration::ZERO),
            out_of_range,
        ),
    ];
    for (options, code) in cases {
        // Checked before anything is started: the helpers' folder does not exist.
        let error = Shortcut::start(options.helpers("/nonexistent"), |_| {})
            .err()
            .unwrap();
        assert_eq!(error.code(), code, "{error}");
    }
}

#[test]
fn garbage_and_floods_are_unknown_lines_never_a_hang() {
    let folder = Folder::new("garbage");
    folder.script(
        "chordwatch",
        r#"printf 'READY\n\377\376 garbage\nERROR: shortcut is unavailable (x)\n'
head -c 200000 /dev/zero | tr '\0' 'x'
printf '\n'
yes REGISTER | head -n 20000
printf 'ACTIVE'"#,
    );
    let (mut transcript, sink) = Transcript::new();
    let options = ShortcutOptions::new("Command+K")
        .helpers(&folder.0)
        .restart_policy(quick_policy(0));
    let _shortcut = Shortcut::start(options, sink).unwrap();
    transcript.expect("READY", status(StatusLine::Ready));
    transcript.expect(
        "the invalid UTF-8",
        status(StatusLine::Unknown(b"\xff\xfe garbage".to_vec())),
    );
    transcript.expect("the bad status", |event| {
        matches!(event, ShortcutEvent::Status(StatusLine::Unknown(_)))
    });
    match transcript.next("the long line") {
        ShortcutEvent::Status(StatusLine::Unknown(line)) => {
            assert_eq!(line.len(), 64 * 1024);
        }
        other => panic!("{other:?}"),
    }
    for _ in 0..20000 {
        let event = transcript
            .events
            .recv_timeout(DEADLINE)
            .expect("a REGISTER");
        assert!(
            matches!(event, ShortcutEvent::Status(StatusLine::Register)),
            "{event:?}"
        );
    }
    // Cut off by the end, its line feed missing: not chordwatch's ACTIVE.
    transcript.expect(
        "the cut line",
        status(StatusLine::Unknown(b"ACTIVE".to_vec())),
    );
    transcript.expect("the end", ended_with(Some("ERR_CRASH_LOOP")));
}

#[test]
fn a_flood_waits_in_the_pipe_while_the_owner_is_busy() {
    let folder = Folder::new("flood");
    let done = folder.0.join("done");
    // Some 2 MB of lines, far more than a pipe and the crate's queue hold; then a mark.
    folder.script(
        "chordwatch",
        &format!(
            "yes REGISTER | head -n 200000; touch '{}'; exec cat",
            done.display()
        ),
    );
    let (release, gate) = mpsc::channel::<()>();
    let mut gate = Some(gate);
    let (mut transcript, sink) = Transcript::new();
    let mut sink = sink;
    let busy = move |event| {
        // The owner's first event holds it up until the test lets go.
        if let Some(gate) = gate.take() {
            let _ = gate.recv();
        }
        sink(event);
    };
    let options = ShortcutOptions::new("Command+K").helpers(&folder.0);
    let shortcut = Shortcut::start(options, busy).unwrap();
    // Dropped before the shortcut, so that a failing test lets the callback go.
    let release = release;
    thread::sleep(QUIET);
    assert!(
        !done.exists(),
        "the output was read on, unbounded, while the owner was busy"
    );
    release.send(()).unwrap();
    for _ in 0..200000 {
        transcript.expect("a REGISTER", status(StatusLine::Register));
    }
    eventually("the whole output written", || done.exists());
    shortcut.stop(GRACE);
    transcript.expect("the end", ended_with(None));
}

#[test]
fn a_return_is_answered_or_ends_in_its_time() {
    let folder = Folder::new("silent");
    // Reads commands and answers none; then one that ends at its first command.
    folder.script("chordwatch", "echo READY; exec cat >/dev/null");
    let (mut transcript, sink) = Transcript::new();
    let options = ShortcutOptions::new("Command+K").helpers(&folder.0);
    let shortcut = Shortcut::start(options, sink).unwrap();
    transcript.expect("READY", status(StatusLine::Ready));
    let limit = Duration::from_millis(300);
    let asked = Instant::now();
    let error = shortcut.return_to_pro_tools(limit).unwrap_err();
    assert!(asked.elapsed() >= limit);
    assert_eq!(error.code(), "ERR_TIMEOUT");
    drop(shortcut);

    let folder = Folder::new("ending");
    folder.script("chordwatch", "echo READY; read line; exit 0");
    let (mut transcript, sink) = Transcript::new();
    let options = ShortcutOptions::new("Command+K").helpers(&folder.0);
    let shortcut = Shortcut::start(options, sink).unwrap();
    transcript.expect("READY", status(StatusLine::Ready));
    match shortcut.return_to_pro_tools(DEADLINE) {
        Err(Error::NotRunning {
            cause: Some(cause), ..
        }) => {
            assert_eq!(cause.code(), "ERR_UNEXPECTED_END");
        }
        other => panic!("{other:?}"),
    }
}

#[test]
fn stop_kills_what_outlives_its_grace_and_drop_ends_at_once() {
    let folder = Folder::new("stubborn");
    // Ignores the end of its input.
    folder.script("chordwatch", "echo READY; exec sleep 60 </dev/null");
    let (mut transcript, sink) = Transcript::new();
    let options = ShortcutOptions::new("Command+K").helpers(&folder.0);
    let shortcut = Shortcut::start(options, sink).unwrap();
    transcript.expect("READY", status(StatusLine::Ready));
    let pid = shortcut.pid().unwrap();
    let grace = Duration::from_millis(300);
    let asked = Instant::now();
    shortcut.stop(grace);
    assert!(asked.elapsed() >= grace);
    assert!(asked.elapsed() < DEADLINE, "not killed after its grace");
    transcript.now("the end", |event| match event {
        ShortcutEvent::End {
            error: Some(error @ Error::StopTimeout { .. }),
        } => {
            let message =
                "chordwatch did not end within 300 ms of its input closing and was killed";
            error.code() == "ERR_STOP_TIMEOUT" && error.to_string() == message
        }
        _ => false,
    });
    assert!(!exists(pid));

    // screenfeed's stop kills it and says so alike.
    folder.script("screenfeed", "exec sleep 60 </dev/null");
    let (mut transcript, sink) = Transcript::new();
    let options = ProgramOptions::default().helpers(&folder.0);
    let watch = WorkAreaWatch::start(options, sink).unwrap();
    let pid = watch.pid().unwrap();
    watch.stop(grace);
    transcript.now("the end", |event| {
        matches!(event, WorkAreaEvent::End { error: Some(error) } if error.code() == "ERR_STOP_TIMEOUT")
    });
    assert!(!exists(pid));

    let (mut transcript, sink) = Transcript::new();
    let options = ShortcutOptions::new("Command+K").helpers(&folder.0);
    let shortcut = Shortcut::start(options, sink).unwrap();
    transcript.expect("READY", status(StatusLine::Ready));
    let pid = shortcut.pid().unwrap();
    let asked = Instant::now();
    drop(shortcut);
    assert!(asked.elapsed() < Duration::from_secs(5));
    // Handed out before the drop returned, and reaped by then.
    transcript.now("the end", ended_with(None));
    assert!(!exists(pid), "dropped but not reaped");

    // Lines written as it ends, once asked to, are no news.
    folder.script("chordwatch", "echo READY; cat >/dev/null; echo REGISTER");
    let (mut transcript, sink) = Transcript::new();
    let options = ShortcutOptions::new("Command+K").helpers(&folder.0);
    let shortcut = Shortcut::start(options, sink).unwrap();
    transcript.expect("READY", status(StatusLine::Ready));
    shortcut.stop(GRACE);
    transcript.now("the end", ended_with(None));
}

#[test]
fn the_work_areas_follow_the_screens() {
    let desktop = desktop();
    let (mut transcript, sink) = Transcript::new();
    let options = desktop.program_options(helpers());
    let watch = WorkAreaWatch::start(options.clone(), sink).unwrap();
    let first = vec![WorkArea {
        x: 0,
        y: 25,
        width: 1440,
        height: 805,
    }];
    let changed = |expected: Vec<WorkArea>| move |event: &WorkAreaEvent| matches!(event, WorkAreaEvent::Changed(areas) if *areas == expected);
    transcript.expect("the first layout", changed(first.clone()));
    assert_eq!(watch.current(), Some(first));
    desktop
        .screens(&[
            "0,0,1440,900/0,70,1440,805",
            "1440,0,1920,1080/1440,0,1920,1055",
        ])
        .unwrap();
    let two = vec![
        WorkArea {
            x: 0,
            y: 25,
            width: 1440,
            height: 805,
        },
        WorkArea {
            x: 1440,
            y: -155,
            width: 1920,
            height: 1055,
        },
    ];
    transcript.expect("two screens", changed(two.clone()));
    assert_eq!(watch.current(), Some(two.clone()));
    assert_eq!(
        read_work_areas_once(&options, DEADLINE).unwrap(),
        Some(two.clone())
    );
    let pid = watch.pid().unwrap();
    watch.stop(GRACE);
    transcript.expect("the end", |event| {
        matches!(event, WorkAreaEvent::End { error: None })
    });
    assert!(!exists(pid));
    // The last layout stays readable.
    assert_eq!(watch.current(), Some(two));
    desktop.screens(&[]).unwrap();
    assert_eq!(read_work_areas_once(&options, DEADLINE).unwrap(), None);
}

#[test]
fn a_restarted_screenfeed_s_same_layout_is_no_news_and_bad_lines_are_said() {
    let folder = Folder::new("feed");
    folder.script(
        "screenfeed",
        r#"echo '[[0,25,1440,805]]'; echo '[[0,25,1440,805]] '; printf '[[1,2,3,4]]'; exit 1"#,
    );
    let (mut transcript, sink) = Transcript::new();
    let options = ProgramOptions::default()
        .helpers(&folder.0)
        .restart_policy(quick_policy(1));
    let watch = WorkAreaWatch::start(options, sink).unwrap();
    let area = WorkArea {
        x: 0,
        y: 25,
        width: 1440,
        height: 805,
    };
    let bad = |event: &WorkAreaEvent| matches!(event, WorkAreaEvent::BadLine(error) if error.code() == "ERR_BAD_OUTPUT");
    transcript.expect(
        "the layout",
        |event| matches!(event, WorkAreaEvent::Changed(areas) if *areas == [area]),
    );
    transcript.expect("the blank", bad);
    transcript.expect("the cut line", bad);
    transcript.expect("the restart", |event| {
        matches!(event, WorkAreaEvent::Restart { restarts: 1, .. })
    });
    // The same layout again, from the restarted run: not handed out twice.
    transcript.expect("the blank", bad);
    transcript.expect("the cut line", bad);
    transcript.expect("the end", |event| {
        matches!(event, WorkAreaEvent::End { error: Some(error) } if error.code() == "ERR_CRASH_LOOP")
    });
    assert_eq!(watch.current(), Some(vec![area]));
}

#[test]
fn one_look_and_one_stamp_keep_their_time_limits() {
    let folder = Folder::new("hanging");
    folder.script("screenfeed", "exec sleep 60");
    folder.script("badgestamp", "exec sleep 60");
    let options = ProgramOptions::default().helpers(&folder.0);
    let limit = Duration::from_millis(300);
    let asked = Instant::now();
    let error = read_work_areas_once(&options, limit).unwrap_err();
    assert_eq!(error.code(), "ERR_TIMEOUT");
    let error = stamp_icon(Path::new("a.png"), Path::new("b"), &options, limit).unwrap_err();
    assert_eq!(error.code(), "ERR_TIMEOUT");
    assert!(asked.elapsed() >= limit * 2);
    assert!(asked.elapsed() < DEADLINE);

    let folder = Folder::new("garbled");
    folder.script("screenfeed", "printf 'garbage\\n'");
    folder.script("badgestamp", "exit 3");
    let options = ProgramOptions::default().helpers(&folder.0);
    let error = read_work_areas_once(&options, DEADLINE).unwrap_err();
    assert_eq!(error.code(), "ERR_BAD_OUTPUT");
    let error = stamp_icon(Path::new("a.png"), Path::new("b"), &options, DEADLINE).unwrap_err();
    assert_eq!(error.code(), "ERR_UNEXPECTED_END");
}

/// A 24x16 PNG.
const BADGE: &[u8] = b"\x89PNG\r\n\x1a\n\x00\x00\x00\rIHDR\x00\x00\x00\x18\x00\x00\x00\x10\x08\x02\x00\x00\x00\x83F(\xc2\x00\x00\x00'IDATx^cd`8\xc1\xc5\xc0@9ba\xe0g\xa0\n\x185\x88p0\x8e\x86\xd1h\x18Q#\xb3\r\xbet\x04\x00\x18f\x02\xcd\xbb\x95q\xf8\x00\x00\x00\x00IEND\xaeB`\x82";

#[test]
fn an_icon_is_stamped_or_refused() {
    let desktop = desktop();
    let files = Folder::new("icons");
    let image = files.0.join("badge.png");
    let text = files.0.join("note.txt");
    let target = files.0.join("target");
    fs::write(&image, BADGE).unwrap();
    fs::write(&text, "not an image").unwrap();
    fs::create_dir(&target).unwrap();
    let options = desktop.program_options(helpers());
    stamp_icon(&image, &target, &options, DEADLINE).unwrap();
    assert_eq!(desktop.icon(&target).unwrap().as_deref(), Some("24x16"));
    let missing = files.0.join("missing");
    for (image, target) in [(&text, &target), (&image, &missing)] {
        match stamp_icon(image, target, &options, DEADLINE) {
            Err(Error::IconNotSet { target: refused }) => assert_eq!(&refused, target),
            other => panic!("{other:?}"),
        }
    }
}

#[test]
fn the_example_owner_comes_and_goes_back() {
    let desktop = desktop_with_pro_tools();
    // Built by cargo beside this test, in target/<profile>/examples.
    let test = std::env::current_exe().unwrap();
    let example = test
        .parent()
        .unwrap()
        .parent()
        .unwrap()
        .join("examples/hello_pro_tools");
    let (key, value) = desktop.env();
    let mut owner = Command::new(&example)
        .env(key, value)
        .env("CHORDWATCH_HELPERS", helpers())
        .stdout(Stdio::piped())
        .stderr(Stdio::piped())
        .spawn()
        .unwrap_or_else(|error| panic!("{}: {error}", example.display()));
    let mut lines = std::io::BufRead::lines(std::io::BufReader::new(owner.stdout.take().unwrap()));
    assert_eq!(lines.next().unwrap().unwrap(), "ready");
    eventually("the shortcut registered", || {
        !desktop.hotkeys().unwrap().is_empty()
    });
    assert_eq!(desktop.press("Command+Shift+K").unwrap(), "delivered");
    let rest: Vec<String> = lines.map(Result::unwrap).collect();
    assert_eq!(rest, ["pressed", "back in Pro Tools"]);
    let output = owner.wait_with_output().unwrap();
    assert!(output.status.success());
    assert_eq!(String::from_utf8_lossy(&output.stderr), "");
    assert_eq!(desktop.launches().unwrap().len(), 1);
}

#[test]
fn a_desktop_that_cannot_start_says_why() {
    let empty = Folder::new("no-desktopd");
    let hanging = Folder::new("hanging-desktopd");
    hanging.script("desktopd", "exec sleep 60");
    let garbled = Folder::new("garbled-desktopd");
    garbled.script("desktopd", "echo hello; exec sleep 60");
    let cases = [
        (&empty.0, "ended"),
        (&hanging.0, "said no \"ready\" within 300 ms"),
        (&garbled.0, "said \"hello\\n\""),
    ];
    for (folder, why) in cases {
        let error =
            VirtualDesktop::start_from(folder, Duration::from_millis(300)).expect_err("an error");
        let message = error.to_string();
        assert!(
            message.contains("desktopd") && message.contains(why),
            "{message}"
        );
    }
}

/// Runs the call on a thread of its own and fails the test when it has not returned within
/// the deadline: for calls whose fault is to wait for ever.
fn within<T: Send + 'static>(what: &str, call: impl FnOnce() -> T + Send + 'static) -> T {
    let (done, outcome) = mpsc::channel();
    thread::spawn(move || {
        let _ = done.send(call());
    });
    outcome
        .recv_timeout(DEADLINE)
        .unwrap_or_else(|_| panic!("{what} did not return within {DEADLINE:?}"))
}

/// A callback that is handed the shortcut once it has been started, to call it from inside.
fn with_handle(
    mut sink: impl FnMut(ShortcutEvent) + Send + 'static,
    mut on_ready: impl FnMut(&Shortcut) + Send + 'static,
) -> (
    impl FnMut(ShortcutEvent) + Send + 'static,
    mpsc::Sender<Arc<Shortcut>>,
) {
    let (give, take) = mpsc::channel::<Arc<Shortcut>>();
    let callback = move |event: ShortcutEvent| {
        let ready = matches!(event, ShortcutEvent::Status(StatusLine::Ready));
        sink(event);
        if ready {
            if let Ok(shortcut) = take.recv_timeout(DEADLINE) {
                on_ready(&shortcut);
            }
        }
    };
    (callback, give)
}

#[test]
fn stop_from_the_callback_keeps_its_grace() {
    let folder = Folder::new("deaf-stop");
    // Does not end when its input closes.
    folder.script("chordwatch", "echo READY; exec sleep 60 </dev/null");
    let (mut transcript, sink) = Transcript::new();
    let (stopped, stop) = mpsc::channel();
    let grace = Duration::from_millis(300);
    let (callback, give) = with_handle(sink, move |shortcut| {
        let asked = Instant::now();
        let error = shortcut.stop(grace);
        let _ = stopped.send((asked.elapsed(), error, shortcut.pid()));
    });
    let options = ShortcutOptions::new("Command+K").helpers(&folder.0);
    let shortcut = Arc::new(Shortcut::start(options, callback).unwrap());
    let pid = shortcut.pid().unwrap();
    give.send(Arc::clone(&shortcut)).unwrap();
    let (took, error, pid_after) = stop.recv_timeout(DEADLINE).expect("stop() returned");
    assert!(took >= grace, "returned after {took:?}, before its grace");
    assert_eq!(error.map(|error| error.code()), Some("ERR_STOP_TIMEOUT"));
    assert_eq!(pid_after, None);
    assert!(!exists(pid), "not killed and reaped");
    transcript.expect("READY", status(StatusLine::Ready));
    transcript.expect("the end", ended_with(Some("ERR_STOP_TIMEOUT")));
    transcript.quiet();
}

#[test]
fn a_panic_in_the_callback_ends_the_run_once() {
    // One deaf to its input, one that ends with it.
    let programs = [
        "echo READY; exec sleep 60 </dev/null",
        "echo READY; exec cat",
    ];
    for program in programs {
        // On a thread of its own: a fault here may leave the drop waiting for ever.
        within(program, move || a_panic_in_the_callback_against(program));
    }
}

fn a_panic_in_the_callback_against(program: &str) {
    let folder = Folder::new("panicking");
    folder.script("chordwatch", program);
    let calls = Arc::new(std::sync::atomic::AtomicUsize::new(0));
    let counted = Arc::clone(&calls);
    let callback = move |_event: ShortcutEvent| {
        counted.fetch_add(1, std::sync::atomic::Ordering::SeqCst);
        panic!("the owner's own fault");
    };
    let options = ShortcutOptions::new("Command+K").helpers(&folder.0);
    let shortcut = Shortcut::start(options, callback).unwrap();
    let pid = shortcut.pid().unwrap();
    eventually("the run ended", || shortcut.pid().is_none());
    assert!(!exists(pid), "{program}: not reaped");
    assert!(!shortcut.activate(), "{program}");
    match shortcut.stop(GRACE) {
        Some(Error::CallbackPanicked { message }) => assert_eq!(message, "the owner's own fault"),
        other => panic!("{program}: {other:?}"),
    }
    drop(shortcut);
    assert_eq!(
        calls.load(std::sync::atomic::Ordering::SeqCst),
        1,
        "{program}"
    );
}

#[test]
fn no_call_waits_on_a_program_that_reads_no_input() {
    let folder = Folder::new("unread");
    // Keeps its input open and never reads it: the pipe fills.
    folder.script("chordwatch", "echo READY; exec sleep 60");
    let (mut transcript, sink) = Transcript::new();
    let options = ShortcutOptions::new("Command+K").helpers(&folder.0);
    let shortcut = Arc::new(Shortcut::start(options, sink).unwrap());
    transcript.expect("READY", status(StatusLine::Ready));
    let pid = shortcut.pid().unwrap();
    let calling = Arc::clone(&shortcut);
    let refused = within("pause() and resume()", move || {
        let mut refused = 0;
        for _ in 0..20_000 {
            refused += usize::from(!calling.pause()) + usize::from(!calling.resume());
        }
        refused
    });
    assert!(refused > 0, "commands were queued without a bound");
    assert_eq!(shortcut.pid(), Some(pid));
    let stopping = Arc::clone(&shortcut);
    let error = within("stop()", move || stopping.stop(Duration::from_millis(300)));
    assert_eq!(error.map(|error| error.code()), Some("ERR_STOP_TIMEOUT"));
    assert!(!exists(pid));
    within("the drop", move || drop(shortcut));
}

#[test]
fn the_longest_limits_are_no_limit() {
    let folder = Folder::new("unlimited");
    folder.script("screenfeed", "echo '[[0,25,1440,805]]'");
    folder.script("badgestamp", "exit 0");
    folder.script(
        "chordwatch",
        "echo READY; read line; echo RETURN_REQUESTED; read line; exit 1",
    );
    let options = ProgramOptions::default().helpers(&folder.0);
    let areas = within("read_work_areas_once()", {
        let options = options.clone();
        move || read_work_areas_once(&options, Duration::MAX)
    });
    assert_eq!(areas.unwrap().map(|areas| areas.len()), Some(1));
    let stamped = within("stamp_icon()", {
        let options = options.clone();
        move || stamp_icon("a.png", "b", &options, Duration::MAX)
    });
    stamped.unwrap();

    // A restart that waits for ever, after a start that may take for ever.
    let forever = RestartPolicy {
        first_delay: Duration::MAX,
        longest_delay: Duration::MAX,
        steady: Duration::MAX,
        restarts_in_a_row: 6,
    };
    let (mut transcript, sink) = Transcript::new();
    let options = ShortcutOptions::new("Command+K")
        .program_options(options.restart_policy(forever))
        .start_timeout(Duration::MAX);
    let shortcut = Arc::new(Shortcut::start(options, sink).unwrap());
    transcript.expect("READY", status(StatusLine::Ready));
    let returning = Arc::clone(&shortcut);
    within("return_to_pro_tools()", move || {
        returning.return_to_pro_tools(Duration::MAX)
    })
    .unwrap();
    transcript.expect("RETURN_REQUESTED", status(StatusLine::ReturnRequested));
    // Its next command ends it: the restart's wait has begun.
    assert!(shortcut.activate());
    eventually("the run ended", || shortcut.pid().is_none());
    transcript.quiet();
    let stopping = Arc::clone(&shortcut);
    assert!(within("stop()", move || stopping.stop(GRACE)).is_none());
    transcript.now("the end", ended_with(None));
}

#[test]
fn a_zero_limit_is_refused_at_the_call() {
    let folder = Folder::new("zero");
    let started = folder.0.join("started");
    let mark = format!("touch '{}'", started.display());
    folder.script("screenfeed", &mark);
    folder.script("badgestamp", &mark);
    let log = folder.0.join("commands");
    folder.script(
        "chordwatch",
        &format!("echo READY; exec cat >'{}'", log.display()),
    );
    let options = ProgramOptions::default().helpers(&folder.0);
    let (mut transcript, sink) = Transcript::new();
    let shortcut = Shortcut::start(
        ShortcutOptions::new("Command+K").program_options(options.clone()),
        sink,
    )
    .unwrap();
    transcript.expect("READY", status(StatusLine::Ready));
    let refusals = [
        read_work_areas_once(&options, Duration::ZERO).map(drop),
        stamp_icon("a.png", "b", &options, Duration::ZERO),
        shortcut.return_to_pro_tools(Duration::ZERO),
    ];
    for refusal in refusals {
        let error = refusal.unwrap_err();
        assert_eq!(error.code(), "ERR_OUT_OF_RANGE", "{error}");
        assert!(error.to_string().contains("above zero"), "{error}");
    }
    assert!(shortcut.stop(GRACE).is_none());
    assert!(!started.exists(), "a program was started");
    assert_eq!(
        fs::read_to_string(&log).unwrap(),
        "",
        "a command was written"
    );
}

/// A program that leaves a process of its own holding its output open, whose pid it writes to
/// `pid`; killed when dropped.
struct HeldOpen(PathBuf);

impl HeldOpen {
    fn script(folder: &Folder) -> (HeldOpen, String) {
        let pid = folder.0.join("held-open.pid");
        let body = format!("sleep 60 & echo $! >'{}'", pid.display());
        (HeldOpen(pid), body)
    }
}

impl Drop for HeldOpen {
    fn drop(&mut self) {
        if let Ok(pid) = fs::read_to_string(&self.0) {
            let _ = Command::new("kill").arg(pid.trim()).status();
        }
    }
}

#[test]
fn an_output_held_open_delays_no_end() {
    let folder = Folder::new("held-open");
    let (_held, hold) = HeldOpen::script(&folder);
    folder.script("screenfeed", &format!("{hold}; echo '[[0,25,1440,805]]'"));
    let options = ProgramOptions::default().helpers(&folder.0);
    let limit = Duration::from_millis(500);
    let asked = Instant::now();
    let error = within("read_work_areas_once()", move || {
        read_work_areas_once(&options, limit)
    })
    .unwrap_err();
    assert_eq!(error.code(), "ERR_TIMEOUT");
    assert!(asked.elapsed() < limit * 4, "took {:?}", asked.elapsed());

    let folder = Folder::new("held-open-agent");
    let (_held, hold) = HeldOpen::script(&folder);
    folder.script("chordwatch", &format!("{hold}; echo READY; exit 1"));
    let (mut transcript, sink) = Transcript::new();
    let options = ShortcutOptions::new("Command+K")
        .helpers(&folder.0)
        .restart_policy(quick_policy(0));
    let _shortcut = Shortcut::start(options, sink).unwrap();
    transcript.expect("READY", status(StatusLine::Ready));
    let crashed = Instant::now();
    transcript.expect("the end", ended_with(Some("ERR_CRASH_LOOP")));
    assert!(
        crashed.elapsed() < Duration::from_secs(3),
        "the end was seen after {:?}",
        crashed.elapsed()
    );
}

#[test]
fn the_readme_s_testing_sample_passes_every_time() {
    // Built by cargo beside this test, in target/<profile>/examples.
    let test = std::env::current_exe().unwrap();
    let example = test
        .parent()
        .unwrap()
        .parent()
        .unwrap()
        .join("examples/owner_test");
    for run in 1..=20 {
        let output = Command::new(&example)
            .env("CHORDWATCH_HELPERS", helpers())
            .output()
            .unwrap_or_else(|error| panic!("{}: {error}", example.display()));
        assert!(
            output.status.success(),
            "run {run}: {}{}",
            String::from_utf8_lossy(&output.stdout),
            String::from_utf8_lossy(&output.stderr)
        );
    }
}
