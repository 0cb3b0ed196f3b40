//! A virtual desktop of a test's own, for an owner's tests on Linux (the `testing` feature):
//! desktopd on a socket in a fresh folder, driven as desktopctl drives it, and ended with the
//! test process however that ends. Give the programs [`VirtualDesktop::env`].
//!
//! desktopd runs under a small shell that reads a pipe from this process: when this process
//! ends, even killed, the pipe closes, and the shell ends desktopd and removes the folder.

use std::ffi::OsString;
use std::io::{self, BufRead, BufReader, Read};
use std::path::{Path, PathBuf};
use std::process::{Child, Command, Stdio};
use std::sync::mpsc;
use std::thread;
use std::time::{Duration, SystemTime, UNIX_EPOCH};

use crate::accelerator::KeyCombination;
use crate::run::ProgramOptions;

/// Starts desktopd, says "ready" as desktopd does, and ends it with its input; signals that end
/// a test (Ctrl-C in its terminal, a TERM or HUP to its group) leave this watch to end it. They
/// are ignored before desktopd starts, so that none can come between its "ready" and the trap,
/// and given back to desktopd.
const WATCHDOG: &str = r#"
trap '' INT TERM HUP
(trap - INT TERM HUP; exec "$1") </dev/null &
desktopd=$!
# desktopd alone holds the output now: its end, before "ready", ends what the crate reads.
exec >/dev/null
cat >/dev/null
kill -TERM "$desktopd" 2>/dev/null
wait "$desktopd"
rm -rf "$2"
"#;

/// A running desktopd of its own; dropping it ends desktopd and removes its folder.
#[derive(Debug)]
pub struct VirtualDesktop {
    folder: PathBuf,
    socket: PathBuf,
    desktopctl: PathBuf,
    watchdog: Child,
}

fn failure(message: String) -> io::Error {
    io::Error::new(io::ErrorKind::Other, message)
}

impl VirtualDesktop {
    /// Starts desktopd from the helpers' folder ([`helpers_path(None)`](crate::helpers_path):
    /// the Linux test kit's `bin/` when `CHORDWATCH_HELPERS` names it) and waits up to 10 s for
    /// it to listen.
    pub fn start() -> io::Result<VirtualDesktop> {
        let helpers = crate::helpers_path(None).map_err(|error| failure(error.to_string()))?;
        Self::start_from(&helpers, Duration::from_secs(10))
    }

    /// Starts `desktopd` and drives `desktopctl` from the given folder.
    pub fn start_from(helpers: impl AsRef<Path>, limit: Duration) -> io::Result<VirtualDesktop> {
        let helpers = helpers.as_ref();
        let folder = fresh_folder()?;
        let socket = folder.join("desktop.sock");
        let desktopd = helpers.join("desktopd");
        let spawned = Command::new("/bin/sh")
            .arg("-c")
            .arg(WATCHDOG)
            .arg("watchdog")
            .arg(&desktopd)
            .arg(&folder)
            .env("VIRTUAL_DESKTOP", &socket)
            .stdin(Stdio::piped())
            .stdout(Stdio::piped())
            .stderr(Stdio::piped())
            .spawn();
        let watchdog = match spawned {
            Ok(watchdog) => watchdog,
            Err(error) => {
                let _ = std::fs::remove_dir_all(&folder);
                return Err(error);
            }
        };
        let mut desktop = VirtualDesktop {
            folder,
            socket,
            desktopctl: helpers.join("desktopctl"),
            watchdog,
        };
        desktop.wait_ready(&desktopd, limit)?;
        Ok(desktop)
    }

    fn wait_ready(&mut self, desktopd: &Path, limit: Duration) -> io::Result<()> {
        let output = self.watchdog.stdout.take().expect("a piped output");
        let (said, heard) = mpsc::channel();
        thread::spawn(move || {
            let mut line = String::new();
            let _ = BufReader::new(output).read_line(&mut line);
            let _ = said.send(line);
        });
        let why = match heard.recv_timeout(limit) {
            Ok(line) if line == "ready\n" => return Ok(()),
            Ok(line) if line.is_empty() => "ended".to_string(),
            Ok(line) => format!("said {line:?}"),
            Err(_) => format!("said no \"ready\" within {} ms", limit.as_millis()),
        };
        let _ = self.end();
        let mut errors = String::new();
        if let Some(mut stderr) = self.watchdog.stderr.take() {
            let _ = stderr.read_to_string(&mut errors);
        }
        Err(failure(format!(
            "desktopd ({}) {why}: {}",
            desktopd.display(),
            errors.trim()
        )))
    }

    /// The desktop's socket.
    pub fn socket(&self) -> &Path {
        &self.socket
    }

    /// The variable that points the programs at this desktop: give it to them.
    pub fn env(&self) -> (&'static str, OsString) {
        ("VIRTUAL_DESKTOP", self.socket.clone().into_os_string())
    }

    /// Options that start the programs from `helpers` on this desktop.
    pub fn program_options(&self, helpers: impl AsRef<Path>) -> ProgramOptions {
        let (key, value) = self.env();
        ProgramOptions::default().helpers(helpers).env(key, value)
    }

    /// Runs desktopctl against this desktop: its output, or an error that says why it failed.
    pub fn ctl(&self, args: &[&str]) -> io::Result<String> {
        let output = Command::new(&self.desktopctl)
            .args(args)
            .env("VIRTUAL_DESKTOP", &self.socket)
            .stdin(Stdio::null())
            .output()?;
        if !output.status.success() {
            let stderr = String::from_utf8_lossy(&output.stderr);
            return Err(failure(format!(
                "desktopctl {}: {} ({})",
                args.join(" "),
                stderr.trim(),
                output.status
            )));
        }
        String::from_utf8(output.stdout).map_err(|error| failure(error.to_string()))
    }

    /// Adds a running application; no bundle id, no bundle path when None.
    pub fn launch(
        &self,
        pid: u32,
        bundle_id: Option<&str>,
        bundle_path: Option<&str>,
    ) -> io::Result<()> {
        let pid = pid.to_string();
        let mut args = vec!["launch", &pid, bundle_id.unwrap_or("-")];
        args.extend(bundle_path);
        self.ctl(&args).map(drop)
    }

    /// Removes the running application.
    pub fn quit(&self, pid: u32) -> io::Result<()> {
        self.ctl(&["quit", &pid.to_string()]).map(drop)
    }

    /// Makes the application frontmost and calls every activation observer.
    pub fn activate(&self, pid: u32) -> io::Result<()> {
        self.ctl(&["activate", &pid.to_string()]).map(drop)
    }

    /// The frontmost application's pid, when there is one.
    pub fn frontmost(&self) -> io::Result<Option<u32>> {
        let output = self.ctl(&["frontmost"])?;
        let pid = output.split(' ').next().filter(|pid| !pid.is_empty());
        pid.map(|pid| {
            pid.trim()
                .parse()
                .map_err(|_| failure(format!("frontmost: {output:?}")))
        })
        .transpose()
    }

    /// A press of the accelerator: `"delivered"` or `"unclaimed"`.
    pub fn press(&self, accelerator: &str) -> io::Result<String> {
        let output = self.combination_command("press", accelerator)?;
        Ok(output.trim_end().to_string())
    }

    /// Another application holds the combination: chordwatch's registration then fails.
    pub fn reserve(&self, accelerator: &str) -> io::Result<()> {
        self.combination_command("reserve", accelerator).map(drop)
    }

    /// The reservation of the combination ends.
    pub fn release(&self, accelerator: &str) -> io::Result<()> {
        self.combination_command("release", accelerator).map(drop)
    }

    fn combination_command(&self, command: &str, accelerator: &str) -> io::Result<String> {
        let combination = KeyCombination::parse(accelerator)
            .map_err(|error| io::Error::new(io::ErrorKind::InvalidInput, error))?;
        let key_code = combination.key_code.to_string();
        let modifiers = combination.modifiers.to_string();
        self.ctl(&[command, &key_code, &modifiers])
    }

    /// The registered shortcuts, one line each: `PID KEYCODE MODIFIERS SIGNATURE ID`.
    pub fn hotkeys(&self) -> io::Result<Vec<String>> {
        Ok(lines(&self.ctl(&["hotkeys"])?))
    }

    /// Replaces the screens, each `X,Y,W,H/VX,VY,VW,VH` in points with y upward, the primary
    /// first; none for no screen.
    pub fn screens(&self, screens: &[&str]) -> io::Result<()> {
        let mut args = vec!["screens"];
        args.extend_from_slice(screens);
        self.ctl(&args).map(drop)
    }

    /// The size of the icon set on the path (`"WIDTHxHEIGHT"`), or None when none is.
    pub fn icon(&self, path: impl AsRef<Path>) -> io::Result<Option<String>> {
        let path = path.as_ref().to_string_lossy();
        Ok(lines(&self.ctl(&["icon", &path])?).into_iter().next())
    }

    /// Every tool start requested so far, one line each: the executable and its arguments,
    /// separated by tabs.
    pub fn launches(&self) -> io::Result<Vec<String>> {
        Ok(lines(&self.ctl(&["launches"])?))
    }

    /// Every activation request so far: `REQUESTER TARGET OPTIONS`.
    pub fn activations(&self) -> io::Result<Vec<String>> {
        Ok(lines(&self.ctl(&["activations"])?))
    }

    /// Later tool starts fail with the description; with None they succeed again.
    pub fn fail_launches(&self, description: Option<&str>) -> io::Result<()> {
        let mut args = vec!["fail-launches"];
        args.extend(description);
        self.ctl(&args).map(drop)
    }

    /// Ends desktopd and removes its folder; what dropping it does, with the outcome.
    pub fn stop(mut self) -> io::Result<()> {
        self.end()
    }

    fn end(&mut self) -> io::Result<()> {
        // Closing the watch's input is its signal to end desktopd and remove the folder.
        drop(self.watchdog.stdin.take());
        self.watchdog.wait()?;
        let _ = std::fs::remove_dir_all(&self.folder);
        Ok(())
    }
}

impl Drop for VirtualDesktop {
    fn drop(&mut self) {
        let _ = self.end();
    }
}

fn lines(output: &str) -> Vec<String> {
    output.lines().map(str::to_string).collect()
}

/// A new folder under the system's temporary one, named by this process and the time.
fn fresh_folder() -> io::Result<PathBuf> {
    let base = std::env::temp_dir();
    let now = SystemTime::now()
        .duration_since(UNIX_EPOCH)
        .unwrap_or_default();
    for attempt in 0..100u32 {
        let name = format!(
            "virtual-desktop-{}-{}-{attempt}",
            std::process::id(),
            now.as_nanos()
        );
        let folder = base.join(name);
        match std::fs::create_dir(&folder) {
            Ok(()) => return Ok(folder),
            Err(error) if error.kind() == io::ErrorKind::AlreadyExists => continue,
            Err(error) => return Err(error),
        }
    }
    Err(failure("no fresh folder for a virtual desktop".to_string()))
}
