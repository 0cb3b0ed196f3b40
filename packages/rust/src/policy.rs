//! The guide's restart policy and the meaning of a program's end, without any input or output:
//! an owner with its own process type decides from these as the driver does.

use std::path::PathBuf;
use std::time::Duration;

use crate::error::Error;

/// When a program that ended unasked is started again. A run that ends unasked waits
/// `first_delay`, doubled with each such end in a row up to `longest_delay`; a run that lasted
/// `steady` or more starts the count over; the end that would be restart number
/// `restarts_in_a_row + 1` gives up instead.
#[derive(Debug, Clone, Copy, PartialEq, Eq)]
pub struct RestartPolicy {
    /// The wait before the first restart in a row.
    pub first_delay: Duration,
    /// The longest wait.
    pub longest_delay: Duration,
    /// How long a run lasts to start the count over.
    pub steady: Duration,
    /// How many restarts in a row before it gives up.
    pub restarts_in_a_row: u32,
}

/// The guide's numbers, the same as the Node package's.
pub const RESTART_POLICY: RestartPolicy = RestartPolicy {
    first_delay: Duration::from_millis(1000),
    longest_delay: Duration::from_millis(30000),
    steady: Duration::from_millis(60000),
    restarts_in_a_row: 6,
};

/// What follows an unasked end.
#[derive(Debug, Clone, Copy, PartialEq, Eq)]
pub enum Restart {
    /// Start again after `delay`; this is restart number `restarts` in a row (1 for the first).
    After {
        /// The wait.
        delay: Duration,
        /// The restart's number in a row.
        restarts: u32,
    },
    /// Give up: `restarts` restarts in a row have not helped.
    GiveUp {
        /// The restarts in a row that were tried.
        restarts: u32,
    },
}

/// The count of restarts in a row so far: the policy's whole state.
#[derive(Debug, Clone, Copy, Default, PartialEq, Eq)]
pub struct RestartCount(pub u32);

impl RestartPolicy {
    /// What follows the last of these unasked ends, each given by how long its run lasted.
    ///
    /// ```
    /// use chordwatch_owner::{Restart, RESTART_POLICY};
    /// use std::time::Duration;
    /// let quick = [Duration::ZERO; 3];
    /// assert_eq!(
    ///     RESTART_POLICY.after_ends(&quick),
    ///     Restart::After { delay: Duration::from_secs(4), restarts: 3 }
    /// );
    /// ```
    pub fn after_ends(&self, lasted: &[Duration]) -> Restart {
        let mut count = RestartCount::default();
        let mut decision = Restart::GiveUp { restarts: 0 };
        for run in lasted {
            decision = self.after_end(&mut count, *run);
            if let Restart::GiveUp { .. } = decision {
                break;
            }
        }
        decision
    }

    /// One step of [`after_ends`](Self::after_ends): the decision for one more unasked end of a
    /// run that lasted `lasted`, with the count updated.
    pub fn after_end(&self, count: &mut RestartCount, lasted: Duration) -> Restart {
        if lasted >= self.steady {
            count.0 = 0;
        }
        if count.0 >= self.restarts_in_a_row {
            return Restart::GiveUp { restarts: count.0 };
        }
        count.0 += 1;
        Restart::After {
            delay: self.delay(count.0),
            restarts: count.0,
        }
    }

    /// The wait before restart number `restarts` in a row.
    fn delay(&self, restarts: u32) -> Duration {
        let doublings = restarts.saturating_sub(1).min(31);
        let delay = self.first_delay.saturating_mul(1 << doublings);
        delay.min(self.longest_delay)
    }
}

/// How a run ended, as far as the meaning of the end needs it.
#[derive(Debug, Clone)]
pub struct EndFacts {
    /// The program's name.
    pub program: &'static str,
    /// Where it was started from.
    pub path: PathBuf,
    /// Its exit status, when it exited.
    pub exit_code: Option<i32>,
    /// The signal that ended it, when one did.
    pub signal: Option<i32>,
    /// Whether the owner had asked for the end (closed the input, `QUIT`, stopped it).
    pub asked: bool,
    /// No `READY` came within the start-up limit, so the run was ended.
    pub timed_out: Option<Duration>,
    /// The grace of a stop that the run outlived, so that it was killed.
    pub stop_timed_out: Option<Duration>,
    /// Whether it wrote any line.
    pub wrote_line: bool,
    /// How long the run lasted.
    pub lasted: Duration,
    /// chordwatch's owner pid, when that names no process any more.
    pub owner_gone: Option<u32>,
    /// A look (`screenfeed --once`) or a stamp, which ends by itself: status 0 is its answer.
    pub one_shot: bool,
}

/// A kernel that refuses a signature kills the program as it starts, before it can write a line.
const KILLED_AT_START_WITHIN: Duration = Duration::from_millis(1000);
const SIGKILL: i32 = 9;

/// The error an end means; none for an end the owner asked for with status 0.
pub fn end_error(facts: &EndFacts) -> Option<Error> {
    let program = facts.program;
    let path = facts.path.clone();
    if let Some(limit) = facts.timed_out {
        return Some(Error::StartTimeout {
            program,
            path,
            limit,
        });
    }
    if let Some(grace) = facts.stop_timed_out {
        return Some(Error::StopTimeout { program, grace });
    }
    if facts.exit_code == Some(2) {
        return Some(Error::BadCommandLine { program, path });
    }
    let killed_at_start = facts.signal == Some(SIGKILL)
        && !facts.wrote_line
        && facts.lasted < KILLED_AT_START_WITHIN
        && !facts.asked;
    if killed_at_start {
        return Some(Error::KilledAtStart { program, path });
    }
    if facts.exit_code == Some(0) {
        if facts.asked {
            return None;
        }
        if let Some(owner_pid) = facts.owner_gone {
            return Some(Error::OwnerGone {
                program,
                path,
                owner_pid,
            });
        }
    }
    if facts.asked && facts.signal == Some(SIGKILL) {
        // The owner's own kill at once, as a drop does: the end it asked for.
        return None;
    }
    if facts.one_shot && facts.exit_code == Some(0) {
        return None;
    }
    Some(Error::UnexpectedEnd {
        program,
        path,
        exit_code: facts.exit_code,
        signal: facts.signal,
    })
}

#[cfg(test)]
mod tests {
    use super::*;

    fn facts() -> EndFacts {
        EndFacts {
            program: "chordwatch",
            path: PathBuf::from("/helpers/chordwatch"),
            exit_code: Some(0),
            signal: None,
            asked: false,
            timed_out: None,
            stop_timed_out: None,
            wrote_line: true,
            lasted: Duration::from_secs(5),
            owner_gone: None,
            one_shot: false,
        }
    }

    #[test]
    fn each_end_means_its_error() {
        type Change = fn(&mut EndFacts);
        let cases: &[(&str, Change, Option<&str>)] = &[
            ("asked, status 0", |f| f.asked = true, None),
            (
                "asked, killed at once",
                |f| {
                    f.asked = true;
                    f.exit_code = None;
                    f.signal = Some(9);
                    f.lasted = Duration::ZERO;
                    f.wrote_line = false;
                },
                None,
            ),
            (
                "asked, killed after the grace",
                |f| {
                    f.asked = true;
                    f.stop_timed_out = Some(Duration::from_secs(2));
                    f.exit_code = None;
                    f.signal = Some(9);
                    f.lasted = Duration::ZERO;
                    f.wrote_line = false;
                },
                Some("ERR_STOP_TIMEOUT"),
            ),
            (
                "asked, status 3",
                |f| {
                    f.asked = true;
                    f.exit_code = Some(3);
                },
                Some("ERR_UNEXPECTED_END"),
            ),
            ("unasked, status 0", |_| {}, Some("ERR_UNEXPECTED_END")),
            (
                "owner gone",
                |f| f.owner_gone = Some(77),
                Some("ERR_OWNER_GONE"),
            ),
            (
                "owner gone but status 1",
                |f| {
                    f.owner_gone = Some(77);
                    f.exit_code = Some(1);
                },
                Some("ERR_UNEXPECTED_END"),
            ),
            (
                "status 2",
                |f| f.exit_code = Some(2),
                Some("ERR_BAD_COMMAND_LINE"),
            ),
            (
                "status 2 asked",
                |f| {
                    f.exit_code = Some(2);
                    f.asked = true;
                },
                Some("ERR_BAD_COMMAND_LINE"),
            ),
            (
                "timed out",
                |f| {
                    f.timed_out = Some(Duration::from_secs(1));
                    f.exit_code = None;
                    f.signal = Some(9);
                },
                Some("ERR_START_TIMEOUT"),
            ),
            (
                "killed at start",
                |f| {
                    f.exit_code = None;
                    f.signal = Some(9);
                    f.wrote_line = false;
                    f.lasted = Duration::from_millis(999);
                },
                Some("ERR_KILLED_AT_START"),
            ),
            (
                "killed after a line",
                |f| {
                    f.exit_code = None;
                    f.signal = Some(9);
                    f.lasted = Duration::ZERO;
                },
                Some("ERR_UNEXPECTED_END"),
            ),
            (
                "killed after a second",
                |f| {
                    f.exit_code = None;
                    f.signal = Some(9);
                    f.wrote_line = false;
                    f.lasted = Duration::from_millis(1000);
                },
                Some("ERR_UNEXPECTED_END"),
            ),
            (
                "terminated",
                |f| {
                    f.exit_code = None;
                    f.signal = Some(15);
                },
                Some("ERR_UNEXPECTED_END"),
            ),
        ];
        for (name, change, code) in cases {
            let mut case = facts();
            change(&mut case);
            let error = end_error(&case);
            assert_eq!(error.as_ref().map(Error::code), *code, "{name}");
        }
    }

    #[test]
    fn the_delay_saturates_rather_than_overflowing() {
        let policy = RestartPolicy {
            first_delay: Duration::from_secs(u64::MAX / 2),
            longest_delay: Duration::MAX,
            steady: Duration::MAX,
            restarts_in_a_row: u32::MAX,
        };
        let mut count = RestartCount(100);
        assert_eq!(
            policy.after_end(&mut count, Duration::ZERO),
            Restart::After {
                delay: Duration::MAX,
                restarts: 101
            }
        );
    }
}
