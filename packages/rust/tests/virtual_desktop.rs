//! The testing feature's desktop ends with the test process however that ends: killed alone, or
//! with its whole group by a Ctrl-C of `cargo test` (INT), a TERM or a HUP. Nothing is left
//! running, and the desktop's folder is removed.

mod support;

use std::io::{BufRead, BufReader};
use std::os::unix::process::{CommandExt, ExitStatusExt};
use std::path::PathBuf;
use std::process::{Command, Stdio};
use std::time::Duration;

use chordwatch_owner::testing::VirtualDesktop;
use support::{eventually, helpers};

extern "C" {
    fn kill(pid: i32, signal: i32) -> i32;
    fn setpgid(pid: i32, group: i32) -> i32;
    #[link_name = "signal"]
    fn set_handler(signal: i32, handler: usize) -> usize;
}

const SIG_DFL: usize = 0;

/// The signal, and whether it goes to the test process's whole group or to it alone.
const CASES: [(&str, i32, bool); 4] = [
    ("KILL", 9, false),
    ("INT", 2, true),
    ("TERM", 15, true),
    ("HUP", 1, true),
];

#[test]
fn a_desktop_ends_with_the_test_process_however_it_ends() {
    if std::env::var_os("DESKTOP_CHILD").is_some() {
        return;
    }
    for (name, signal, to_group) in CASES {
        // This same test binary, asked for the child's part below, in a group of its own as
        // a terminal's foreground job is.
        let mut command = Command::new(std::env::current_exe().unwrap());
        command
            .args([
                "--exact",
                "desktop_child",
                "--ignored",
                "--nocapture",
                "--test-threads=1",
            ])
            .env("DESKTOP_CHILD", "1")
            .env("CHORDWATCH_HELPERS", helpers())
            .stdout(Stdio::piped());
        // SAFETY: setpgid and signal are async-signal-safe, as functions run between fork and
        // exec must be. The signals start at their defaults, as in a terminal's job, also when
        // the tests run where they are ignored (a background job of a script ignores INT).
        unsafe {
            command.pre_exec(|| {
                setpgid(0, 0);
                // KILL's cannot be set, and is always its default.
                for (_, number, _) in CASES {
                    set_handler(number, SIG_DFL);
                }
                Ok(())
            });
        }
        let mut child = command.spawn().unwrap();
        let output = BufReader::new(child.stdout.take().unwrap());
        let socket = output
            .lines()
            .map(Result::unwrap)
            // The test harness writes the test's name on the same line first.
            .find_map(|line| line.split("socket ").nth(1).map(PathBuf::from))
            .expect("the child's socket");
        assert!(socket.exists());
        let group = i32::try_from(child.id()).unwrap();
        let target = if to_group { -group } else { group };
        // SAFETY: a signal to the child, or to its own group, which holds what it started.
        assert_eq!(unsafe { kill(target, signal) }, 0);
        let ended = child.wait().unwrap();
        assert_eq!(ended.signal(), Some(signal), "{name}: {ended}");
        let folder = socket.parent().unwrap().to_path_buf();
        eventually(&format!("the folder removed after {name}"), || {
            !folder.exists()
        });
        eventually(
            &format!("nothing of the group running after {name}"),
            || running_in(group).is_empty(),
        );
    }
}

/// The processes of the group that have not ended (zombies have), from /proc.
fn running_in(group: i32) -> Vec<String> {
    let mut running = Vec::new();
    for entry in std::fs::read_dir("/proc").unwrap().flatten() {
        let stat = match std::fs::read_to_string(entry.path().join("stat")) {
            Ok(stat) => stat,
            Err(_) => continue,
        };
        // After the name in parentheses: the state, the parent, the group.
        let fields: Vec<&str> = match stat.rsplit_once(')') {
            Some((_, rest)) => rest.split_whitespace().collect(),
            None => continue,
        };
        if fields.len() > 2 && fields[2] == group.to_string() && fields[0] != "Z" {
            running.push(stat);
        }
    }
    running
}

/// The child's part of the test above: a desktop, then a wait to be signalled.
#[test]
#[ignore]
fn desktop_child() {
    if std::env::var_os("DESKTOP_CHILD").is_none() {
        return;
    }
    let desktop = VirtualDesktop::start().unwrap();
    println!("socket {}", desktop.socket().display());
    std::thread::sleep(Duration::from_secs(60));
}
