//! The testing feature's desktop ends with the test's process group: a Ctrl-C of `cargo test`
//! (INT to the whole group), a TERM or a HUP to it leave no desktopd and no folder behind.

mod support;

use std::io::{BufRead, BufReader};
use std::os::unix::process::CommandExt;
use std::path::PathBuf;
use std::process::{Command, Stdio};
use std::time::Duration;

use chordwatch_owner::testing::VirtualDesktop;
use support::{eventually, helpers};

extern "C" {
    fn kill(pid: i32, signal: i32) -> i32;
    fn setpgid(pid: i32, group: i32) -> i32;
}

#[test]
fn a_desktop_ends_when_the_test_s_group_is_signalled() {
    if std::env::var_os("DESKTOP_CHILD").is_some() {
        return;
    }
    for (name, signal) in [("INT", 2), ("TERM", 15), ("HUP", 1)] {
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
        // SAFETY: setpgid is async-signal-safe, as a function run between fork and exec must be.
        unsafe {
            command.pre_exec(|| {
                setpgid(0, 0);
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
        // SAFETY: a signal to the child's own group, which holds the child and what it started.
        assert_eq!(unsafe { kill(-group, signal) }, 0);
        let ended = child.wait().unwrap();
        assert!(!ended.success(), "{name}: {ended}");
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
