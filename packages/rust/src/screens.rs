//! screenfeed kept running, with the latest layout readable at any time, and one look with a
//! time limit.

use std::io::Read;
use std::process::Stdio;
use std::sync::{mpsc, Arc};
use std::thread;
use std::time::{Duration, Instant};

use crate::error::Error;
use crate::platform;
use crate::policy::end_error;
use crate::run::{self, ProgramOptions, Supervised};
use crate::session::WorkAreaSession;
use crate::work_area::{parse_work_areas, WorkArea};

/// What the watch tells its owner.
#[derive(Debug, Clone)]
#[non_exhaustive]
pub enum WorkAreaEvent {
    /// The layout differs from the last one handed out (also across a restart).
    Changed(Vec<WorkArea>),
    /// A line that screenfeed never writes ([`Error::BadOutput`]); the layout stays as it was.
    BadLine(Error),
    /// screenfeed has been started again after `error`.
    Restart {
        /// Why the last run ended.
        error: Error,
        /// How many restarts in a row this is, 1 for the first.
        restarts: u32,
        /// How long it waited before this start.
        delay: Duration,
    },
    /// Once, last: `error` is None after [`WorkAreaWatch::stop`] or a drop,
    /// [`Error::StopTimeout`] when the stop had to kill screenfeed after its grace, the end's own
    /// error when screenfeed answered the stop with another end than status 0, else why it gave
    /// up.
    End {
        /// Why it ended, when that is a failure.
        error: Option<Error>,
    },
}

/// screenfeed kept running under the restart policy. Dropping it ends screenfeed at once.
pub struct WorkAreaWatch {
    supervised: Supervised<WorkAreaSession>,
}

impl std::fmt::Debug for WorkAreaWatch {
    fn fmt(&self, f: &mut std::fmt::Formatter<'_>) -> std::fmt::Result {
        let state = self.supervised.shared.lock();
        f.debug_struct("WorkAreaWatch")
            .field("session", &state.session)
            .finish_non_exhaustive()
    }
}

impl WorkAreaWatch {
    /// Starts screenfeed; `events` receives every [`WorkAreaEvent`], in order, one at a time,
    /// as [`Shortcut::start`](crate::Shortcut::start)'s callback does.
    pub fn start(
        options: ProgramOptions,
        events: impl FnMut(WorkAreaEvent) + Send + 'static,
    ) -> Result<WorkAreaWatch, Error> {
        let path = options.program_path("screenfeed")?;
        let session = WorkAreaSession::new(path, options.policy);
        let supervised = Supervised::start(session, &options, Box::new(events))?;
        Ok(WorkAreaWatch { supervised })
    }

    /// The latest layout, the primary screen first; None before the first.
    pub fn current(&self) -> Option<Vec<WorkArea>> {
        let state = self.supervised.shared.lock();
        state.session.current().map(<[WorkArea]>::to_vec)
    }

    /// The running screenfeed's process id; None between runs and after the end.
    pub fn pid(&self) -> Option<u32> {
        self.supervised.pid()
    }

    /// Ends screenfeed by closing its input; kills it when it has not ended within `grace`.
    /// Returns once it has been reaped and the end told, with the end's error, as
    /// [`WorkAreaEvent::End`] carries it: None when it ended with status 0 or at a zero grace's
    /// kill, [`Error::StopTimeout`] when it had to be killed after its grace, the end's own error
    /// for any other end.
    pub fn stop(&self, grace: Duration) -> Option<Error> {
        self.supervised.stop(grace)
    }
}

/// The layout now, from one run of `screenfeed --once`: None when there is no screen. Past the
/// limit (`Duration::MAX` for none; zero is refused), screenfeed is ended and the error is
/// [`Error::Timeout`].
pub fn read_work_areas_once(
    options: &ProgramOptions,
    limit: Duration,
) -> Result<Option<Vec<WorkArea>>, Error> {
    const WHAT: &str = "read_work_areas_once()";
    let deadline = run::deadline_of(WHAT, limit)?;
    let path = options.program_path("screenfeed")?;
    let start_failed = |error| Error::StartFailed {
        program: "screenfeed",
        path: path.clone(),
        source: Arc::new(error),
    };
    let started = Instant::now();
    let mut command = options.command(&path);
    command
        .arg("--once")
        .stdin(Stdio::null())
        .stdout(Stdio::piped())
        .stderr(Stdio::null());
    let mut child = platform::spawn(&mut command).map_err(start_failed)?;
    let output = child.stdout.take();
    // Read beside the wait, so that a flood of output cannot fill the pipe and stall the run;
    // at most one line more than screenfeed writes is kept.
    let (read, kept) = mpsc::channel();
    thread::spawn(move || {
        let mut kept = Vec::new();
        if let Some(output) = output {
            let _ = output
                .take(run::LONGEST_LINE as u64 + 2)
                .read_to_end(&mut kept);
        }
        let _ = read.send(kept);
    });
    let status = run::wait_with_limit(&mut child, WHAT, limit, deadline)?;
    // The output may stay open in a process that screenfeed started: the limit holds for it too.
    let output = match deadline {
        Some(deadline) => kept.recv_timeout(deadline.saturating_duration_since(Instant::now())),
        None => kept.recv().map_err(mpsc::RecvTimeoutError::from),
    };
    let output = output.map_err(|_| Error::Timeout { what: WHAT, limit })?;
    let facts = run::one_shot_end("screenfeed", path, status, !output.is_empty(), started);
    match end_error(&facts) {
        None => once_layout(&output),
        Some(error) => Err(error),
    }
}

/// The layout of `screenfeed --once`'s whole output: nothing, or one work-area line.
fn once_layout(output: &[u8]) -> Result<Option<Vec<WorkArea>>, Error> {
    if output.is_empty() {
        return Ok(None);
    }
    let line = output.strip_suffix(b"\n").unwrap_or(output);
    let whole = line.len() < output.len() && !line.contains(&b'\n');
    match parse_work_areas(line) {
        Ok(areas) if whole => Ok(Some(areas)),
        _ => Err(bad_output(line)),
    }
}

pub(crate) fn bad_output(line: &[u8]) -> Error {
    let shown = &line[..line.len().min(200)];
    Error::BadOutput {
        program: "screenfeed",
        line: shown.to_vec(),
    }
}

#[cfg(test)]
mod tests {
    use super::*;

    #[test]
    fn one_look_is_nothing_or_one_whole_line() {
        let area = WorkArea {
            x: 0,
            y: 25,
            width: 1440,
            height: 805,
        };
        assert_eq!(once_layout(b"").unwrap(), None);
        assert_eq!(
            once_layout(b"[[0,25,1440,805]]\n").unwrap(),
            Some(vec![area])
        );
        for bad in [
            &b"[[0,25,1440,805]]"[..],
            b"[[0,25,1440,805]]\n[[0,25,1440,805]]\n",
            b"\n",
            b"garbage\n",
        ] {
            assert_eq!(once_layout(bad).unwrap_err().code(), "ERR_BAD_OUTPUT");
        }
    }
}
