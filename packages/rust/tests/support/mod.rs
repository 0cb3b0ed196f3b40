//! What the crate's tests share: folders of stand-in programs (small shell scripts), a transcript
//! of events read with deadlines, the checks of a process's end, and the reader of the contract's
//! tables in packages/tables.

// Each test file uses a part of it.
#![allow(dead_code)]

use std::fs;
use std::path::{Path, PathBuf};
use std::process::{Command, Stdio};
use std::sync::mpsc::{self, Receiver};
use std::thread;
use std::time::{Duration, Instant};

use chordwatch_owner::{Error, RestartPolicy, ShortcutEvent, StatusLine};

/// Generous, for a loaded machine; a test that passes never waits this long.
pub const DEADLINE: Duration = Duration::from_secs(15);
/// How long a test listens to show that nothing more comes.
pub const QUIET: Duration = Duration::from_millis(400);
pub const GRACE: Duration = Duration::from_secs(5);

/// A fresh folder, removed when dropped.
pub struct Folder(pub PathBuf);

impl Folder {
    pub fn new(name: &str) -> Folder {
        static COUNT: std::sync::atomic::AtomicU32 = std::sync::atomic::AtomicU32::new(0);
        let count = COUNT.fetch_add(1, std::sync::atomic::Ordering::SeqCst);
        let path = std::env::temp_dir().join(format!(
            "chordwatch-owner-{name}-{}-{count}",
            std::process::id()
        ));
        let _ = fs::remove_dir_all(&path);
        fs::create_dir_all(&path).unwrap();
        Folder(path)
    }

    /// A stand-in program: a shell script with the given body.
    pub fn script(&self, name: &str, body: &str) -> &Folder {
        // Written by another process: a file this process held open for writing could be
        // inherited by a program another test starts meanwhile, and its exec fail (ETXTBSY).
        let path = self.0.join(name);
        let written = Command::new("/bin/sh")
            .args([
                "-c",
                "printf '#!/bin/sh\\n%s\\n' \"$2\" >\"$1\" && chmod 755 \"$1\"",
            ])
            .arg("sh")
            .arg(&path)
            .arg(body)
            .status()
            .unwrap();
        assert!(written.success());
        self
    }

    /// A path in the folder, quoted for a script's body.
    pub fn quoted(&self, name: &str) -> String {
        format!("'{}'", self.0.join(name).display())
    }

    /// The lines of a file that a stand-in writes, none when it has not written it.
    pub fn lines(&self, name: &str) -> Vec<String> {
        let text = fs::read_to_string(self.0.join(name)).unwrap_or_default();
        text.lines().map(str::to_string).collect()
    }
}

impl Drop for Folder {
    fn drop(&mut self) {
        let _ = fs::remove_dir_all(&self.0);
    }
}

/// The folder of the five programs, as the Linux test kit's bin/ holds them: CHORDWATCH_HELPERS
/// when set, else links into the build folder CHORDWATCH_BUILD (the repository's build/plain by
/// default, relative to its root).
pub fn helpers() -> PathBuf {
    static LINKS: std::sync::Once = std::sync::Once::new();
    if let Some(folder) = std::env::var_os("CHORDWATCH_HELPERS").filter(|v| !v.is_empty()) {
        return PathBuf::from(folder);
    }
    let root = Path::new(env!("CARGO_MANIFEST_DIR")).join("../..");
    let build =
        root.join(std::env::var("CHORDWATCH_BUILD").unwrap_or_else(|_| "build/plain".into()));
    let folder = Path::new(env!("CARGO_TARGET_TMPDIR")).join("helpers");
    LINKS.call_once(|| {
        fs::create_dir_all(&folder).unwrap();
        let programs = [
            ("chordwatch", "chordwatch/chordwatch"),
            ("screenfeed", "screenfeed/screenfeed"),
            ("badgestamp", "badgestamp/badgestamp"),
            ("desktopd", "desktop/virtual/desktopd/desktopd"),
            ("desktopctl", "desktop/virtual/desktopctl/desktopctl"),
        ];
        for (name, place) in programs {
            let program = build.join(place).canonicalize().unwrap_or_else(|error| {
                panic!(
                    "{name} in {}: {error}; build it first (tools/test does)",
                    build.display()
                )
            });
            // Made aside and renamed into place: another run of the tests may be reading it.
            let aside = folder.join(format!("{name}.{}", std::process::id()));
            let _ = fs::remove_file(&aside);
            std::os::unix::fs::symlink(program, &aside).unwrap();
            fs::rename(&aside, folder.join(name)).unwrap();
        }
    });
    folder
}

/// What a shortcut or watch reported, read with deadlines; a failure shows the whole transcript.
pub struct Transcript<E> {
    pub events: Receiver<E>,
    pub seen: Vec<String>,
}

impl<E: std::fmt::Debug + Send + 'static> Transcript<E> {
    pub fn new() -> (Transcript<E>, impl FnMut(E) + Send + 'static) {
        let (sender, events) = mpsc::channel();
        let sink = move |event| {
            let _ = sender.send(event);
        };
        let transcript = Transcript {
            events,
            seen: Vec::new(),
        };
        (transcript, sink)
    }

    pub fn next(&mut self, what: &str) -> E {
        match self.events.recv_timeout(DEADLINE) {
            Ok(event) => {
                self.seen.push(format!("{event:?}"));
                event
            }
            Err(_) => panic!("no {what} within {DEADLINE:?}; so far: {:#?}", self.seen),
        }
    }

    /// The next event, which must be the expected one.
    pub fn expect(&mut self, what: &str, matches: impl Fn(&E) -> bool) -> E {
        let event = self.next(what);
        assert!(matches(&event), "expected {what}; so far: {:#?}", self.seen);
        event
    }

    /// The expected event, already there: handed out before the call that returned.
    pub fn now(&mut self, what: &str, matches: impl Fn(&E) -> bool) {
        match self.events.try_recv() {
            Ok(event) => {
                self.seen.push(format!("{event:?}"));
                assert!(matches(&event), "expected {what}; so far: {:#?}", self.seen);
            }
            Err(_) => panic!("no {what} yet; so far: {:#?}", self.seen),
        }
    }

    /// Nothing more for a while.
    pub fn quiet(&mut self) {
        self.quiet_until(Instant::now() + QUIET);
    }

    /// Nothing more until the moment.
    pub fn quiet_until(&mut self, until: Instant) {
        let left = until.saturating_duration_since(Instant::now());
        if let Ok(event) = self.events.recv_timeout(left) {
            panic!("unexpected {event:?}; so far: {:#?}", self.seen);
        }
    }
}

pub fn status(expected: StatusLine) -> impl Fn(&ShortcutEvent) -> bool {
    move |event| matches!(event, ShortcutEvent::Status(line) if *line == expected)
}

pub fn ended_with(code: Option<&'static str>) -> impl Fn(&ShortcutEvent) -> bool {
    move |event| matches!(event, ShortcutEvent::End { error } if error.as_ref().map(Error::code) == code)
}

/// Waits until the condition holds, looking again every few milliseconds: for a state that
/// changes with no event to wait for.
pub fn eventually(what: &str, condition: impl Fn() -> bool) {
    let deadline = Instant::now() + DEADLINE;
    while !condition() {
        assert!(Instant::now() < deadline, "not {what} within {DEADLINE:?}");
        thread::sleep(Duration::from_millis(10));
    }
}

/// True when the pid names a process, a zombie included: after a reap it names none.
pub fn exists(pid: u32) -> bool {
    Command::new("kill")
        .args(["-0", &pid.to_string()])
        .stderr(Stdio::null())
        .status()
        .unwrap()
        .success()
}

pub fn quick_policy(restarts_in_a_row: u32) -> RestartPolicy {
    RestartPolicy {
        first_delay: Duration::from_millis(1),
        longest_delay: Duration::from_millis(4),
        steady: Duration::from_secs(60),
        restarts_in_a_row,
    }
}

/// A table of packages/tables: its rows, each split at tabs, comments and empty lines left out.
pub fn table(name: &str) -> Vec<Vec<String>> {
    let path = Path::new(env!("CARGO_MANIFEST_DIR"))
        .join("../tables")
        .join(name);
    let text =
        fs::read_to_string(&path).unwrap_or_else(|error| panic!("{}: {error}", path.display()));
    text.lines()
        .filter(|line| !line.is_empty() && !line.starts_with('#'))
        .map(|line| line.split('\t').map(str::to_string).collect())
        .collect()
}

/// A field that holds a program's bytes, written with the tables' escapes: `\\`, `\t`, `\r` and
/// `\xHH`.
pub fn unescape(field: &str) -> Vec<u8> {
    let mut bytes = Vec::new();
    let mut rest = field.as_bytes();
    while let Some((&byte, after)) = rest.split_first() {
        rest = after;
        if byte != b'\\' {
            bytes.push(byte);
            continue;
        }
        let (escaped, after) = rest.split_first().expect("an escape at the end of a field");
        rest = after;
        match escaped {
            b'\\' => bytes.push(b'\\'),
            b't' => bytes.push(b'\t'),
            b'r' => bytes.push(b'\r'),
            b'x' => {
                let hex = std::str::from_utf8(&rest[..2]).unwrap();
                bytes.push(u8::from_str_radix(hex, 16).expect("two hex digits"));
                rest = &rest[2..];
            }
            other => panic!("no escape \\{} in {field:?}", *other as char),
        }
    }
    bytes
}

/// The line a row of status-lines.tsv means, from its line, meaning and value.
pub fn meant_line(row: &[String]) -> StatusLine {
    let value = &row[2];
    match row[1].as_str() {
        "ready" => StatusLine::Ready,
        "active" => StatusLine::Active,
        "register" => StatusLine::Register,
        "return-requested" => StatusLine::ReturnRequested,
        "pro-tools-gone" => StatusLine::ProToolsGone,
        "return-failed" => StatusLine::ReturnFailed {
            description: String::from_utf8(unescape(value)).expect("a description in UTF-8"),
        },
        "unavailable" => StatusLine::ShortcutUnavailable {
            status: value.parse().expect("a status"),
        },
        "other" => StatusLine::Unknown(unescape(&row[0])),
        meaning => panic!("no meaning {meaning:?}"),
    }
}
