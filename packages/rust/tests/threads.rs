//! A session's threads, counted from /proc (Linux): none is left once its handle has gone, however
//! it ended. One test alone in this process, so that no other test's threads are counted.
#![cfg(target_os = "linux")]

mod support;

use std::fs;

use chordwatch_owner::testing::VirtualDesktop;
use chordwatch_owner::{
    ProgramOptions, Shortcut, ShortcutEvent, ShortcutOptions, StatusLine, WorkAreaEvent,
    WorkAreaWatch,
};
use support::{eventually, helpers, Transcript, DEADLINE, GRACE};

fn shortcut_on(desktop: &VirtualDesktop) -> (Shortcut, Transcript<ShortcutEvent>) {
    let (key, value) = desktop.env();
    let options = ShortcutOptions::new("Command+Shift+K")
        .helpers(helpers())
        .env(key, value);
    let (mut transcript, sink) = Transcript::new();
    let shortcut = Shortcut::start(options, sink).unwrap();
    // ACTIVE, with Pro Tools in front, may come first.
    while !matches!(
        transcript.next("READY"),
        ShortcutEvent::Status(StatusLine::Ready)
    ) {}
    (shortcut, transcript)
}

fn watch_on(desktop: &VirtualDesktop) -> WorkAreaWatch {
    let (key, value) = desktop.env();
    let options = ProgramOptions::default().helpers(helpers()).env(key, value);
    let (mut transcript, sink) = Transcript::new();
    let watch = WorkAreaWatch::start(options, sink).unwrap();
    transcript.expect("the first work areas", |event| {
        matches!(event, WorkAreaEvent::Changed(_))
    });
    watch
}

fn threads() -> usize {
    fs::read_dir("/proc/self/task").unwrap().count()
}

/// Ends a session as `end` does and waits until this process has no more threads than `before`.
fn no_thread_left(before: usize, how: &str, end: impl FnOnce()) {
    end();
    eventually(&format!("back to {before} threads after {how}"), || {
        threads() == before
    });
}

#[test]
fn no_thread_of_a_session_outlives_its_handle() {
    let desktop = VirtualDesktop::start_from(helpers(), DEADLINE).unwrap();
    desktop
        .launch(502, Some("com.avid.ProTools"), None)
        .unwrap();
    desktop.activate(502).unwrap();
    let before = threads();
    no_thread_left(before, "a shortcut stopped, then dropped", || {
        let (shortcut, _) = shortcut_on(&desktop);
        assert!(shortcut.stop(GRACE).is_none());
    });
    no_thread_left(before, "a shortcut dropped without a stop", || {
        drop(shortcut_on(&desktop));
    });
    no_thread_left(before, "a watch stopped, then dropped", || {
        assert!(watch_on(&desktop).stop(GRACE).is_none());
    });
    no_thread_left(before, "a watch dropped without a stop", || {
        drop(watch_on(&desktop));
    });
}
