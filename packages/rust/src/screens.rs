//! screenfeed kept running, with the latest layout readable at any time, and one look with a
//! time limit.

use std::io::Read;
use std::process::Stdio;
use std::sync::{Arc, Mutex};
use std::thread;
use std::time::{Duration, Instant};

use crate::error::Error;
use crate::policy::end_error;
use crate::run::{self, Input, Program, ProgramOptions, Supervised};
use crate::work_area::{parse_work_areas, WorkArea};

/// What the watch tells its owner.
#[derive(Debug, Clone)]
pub enum WorkAreaEvent {
    /// The layout differs from the last one handed out (also across a restart).
    Changed(Vec<WorkArea>),
    /// A line that screenfeed never writes ([`Error::BadOutput`]); the layout stays as it was.
    BadLine(Error),
    /// screenfeed has been started again after `error`.
    Restart {
        error: Error,
        restarts: u32,
        delay: Duration,
    },
    /// Once, last: `error` is None after [`WorkAreaWatch::stop`] or a drop,
    /// [`Error::StopTimeout`] when the stop had to kill screenfeed after its grace, the end's own
    /// error when screenfeed answered the stop with another end than status 0, else why it gave
    /// up.
    End { error: Option<Error> },
}

type Latest = Arc<Mutex<Option<Vec<WorkArea>>>>;

struct Feed {
    latest: Latest,
    last_line: Vec<u8>,
}

impl Program for Feed {
    type Event = WorkAreaEvent;
    const NAME: &'static str = "screenfeed";

    fn arguments(&self) -> Vec<String> {
        Vec::new()
    }

    fn owner_pid(&self) -> Option<u32> {
        None
    }

    fn ready_limit(&self) -> Option<Duration> {
        None
    }

    fn started(&mut self, _input: &mut Input) {}

    fn line(&mut self, line: &[u8], whole: bool, events: &mut Vec<WorkAreaEvent>) -> bool {
        let areas = match parse_work_areas(line) {
            Ok(areas) if whole => areas,
            _ => {
                events.push(WorkAreaEvent::BadLine(bad_output(line)));
                return false;
            }
        };
        // A restarted screenfeed writes the whole layout again: no news when it is the same.
        if line != self.last_line.as_slice() {
            self.last_line = line.to_vec();
            *lock(&self.latest) = Some(areas.clone());
            events.push(WorkAreaEvent::Changed(areas));
        }
        false
    }

    fn ended(&mut self, _error: Option<&Error>) {}

    fn restart_event(error: Error, restarts: u32, delay: Duration) -> WorkAreaEvent {
        WorkAreaEvent::Restart {
            error,
            restarts,
            delay,
        }
    }

    fn end_event(error: Option<Error>) -> WorkAreaEvent {
        WorkAreaEvent::End { error }
    }
}

/// screenfeed kept running under the restart policy. Dropping it ends screenfeed at once.
pub struct WorkAreaWatch {
    latest: Latest,
    supervised: Supervised<Feed>,
}

impl WorkAreaWatch {
    /// Starts screenfeed; `events` receives every [`WorkAreaEvent`] on the supervisor's thread.
    pub fn start(
        options: ProgramOptions,
        events: impl FnMut(WorkAreaEvent) + Send + 'static,
    ) -> Result<WorkAreaWatch, Error> {
        let latest = Latest::default();
        let feed = Feed {
            latest: Arc::clone(&latest),
            last_line: Vec::new(),
        };
        let supervised = Supervised::start(feed, &options, Box::new(events))?;
        Ok(WorkAreaWatch { latest, supervised })
    }

    /// The latest layout, the primary screen first; None before the first.
    pub fn current(&self) -> Option<Vec<WorkArea>> {
        lock(&self.latest).clone()
    }

    /// The running screenfeed's process id; None between runs and after the end.
    pub fn pid(&self) -> Option<u32> {
        self.supervised.shared.lock().pid
    }

    /// Ends screenfeed by closing its input; kills it when it has not ended within `grace`, and
    /// the end then carries [`Error::StopTimeout`].
    pub fn stop(&self, grace: Duration) {
        self.supervised.stop(grace);
    }
}

/// The layout now, from one run of `screenfeed --once`: None when there is no screen. Past the
/// limit, screenfeed is ended and the error is [`Error::Timeout`].
pub fn read_work_areas_once(
    options: &ProgramOptions,
    limit: Duration,
) -> Result<Option<Vec<WorkArea>>, Error> {
    let path = options.program_path("screenfeed")?;
    let start_failed = |error| Error::StartFailed {
        program: "screenfeed",
        path: path.clone(),
        source: Arc::new(error),
    };
    let started = Instant::now();
    let mut child = options
        .command(&path)
        .arg("--once")
        .stdin(Stdio::null())
        .stdout(Stdio::piped())
        .stderr(Stdio::null())
        .spawn()
        .map_err(start_failed)?;
    let output = child.stdout.take();
    // Read beside the wait, so that a flood of output cannot fill the pipe and stall the run;
    // at most one line more than screenfeed writes is kept.
    let reader = thread::spawn(move || {
        let mut kept = Vec::new();
        if let Some(output) = output {
            let _ = output
                .take(run::LONGEST_LINE as u64 + 2)
                .read_to_end(&mut kept);
        }
        kept
    });
    let status = run::wait_with_limit(&mut child, "read_work_areas_once()", limit)?;
    let output = reader.join().unwrap_or_default();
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

fn bad_output(line: &[u8]) -> Error {
    let shown = &line[..line.len().min(200)];
    Error::BadOutput {
        program: "screenfeed",
        line: shown.to_vec(),
    }
}

fn lock(latest: &Latest) -> std::sync::MutexGuard<'_, Option<Vec<WorkArea>>> {
    latest
        .lock()
        .unwrap_or_else(|poisoned| poisoned.into_inner())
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
