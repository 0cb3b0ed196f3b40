//! Every error the crate reports: one enum, whose kinds are the Node package's error codes, with
//! messages that say what to do and the error beneath, when there is one, as `source()`.

use std::fmt;
use std::io;
use std::path::PathBuf;
use std::sync::Arc;
use std::time::Duration;

use crate::accelerator::AcceleratorError;

/// What went wrong. [`Error::code`] gives the same code as `@chordwatch/node` for the same fault.
#[derive(Debug, Clone)]
#[non_exhaustive]
pub enum Error {
    /// The program could not be started: no file at the path, or not an executable. A fault of
    /// the packaging; never restarted.
    StartFailed {
        /// The program: `chordwatch`, `screenfeed` or `badgestamp`.
        program: &'static str,
        /// Where it was started from.
        path: PathBuf,
        /// The system's error.
        source: Arc<io::Error>,
    },
    /// Killed by SIGKILL before it wrote a line: on macOS, a code signature or Gatekeeper refusal.
    KilledAtStart {
        /// The program: `chordwatch`, `screenfeed` or `badgestamp`.
        program: &'static str,
        /// Where it was started from.
        path: PathBuf,
    },
    /// chordwatch wrote no `READY` within the start-up time limit and was ended; restarted.
    StartTimeout {
        /// The program: `chordwatch`, `screenfeed` or `badgestamp`.
        program: &'static str,
        /// Where it was started from.
        path: PathBuf,
        /// The limit that passed.
        limit: Duration,
    },
    /// Exit status 2: the command line was wrong, a fault of the owner's code; never restarted.
    BadCommandLine {
        /// The program: `chordwatch`, `screenfeed` or `badgestamp`.
        program: &'static str,
        /// Where it was started from.
        path: PathBuf,
    },
    /// chordwatch ended because its owner pid names no process: a wrong owner pid.
    OwnerGone {
        /// The program: `chordwatch`, `screenfeed` or `badgestamp`.
        program: &'static str,
        /// Where it was started from.
        path: PathBuf,
        /// The owner pid it was given.
        owner_pid: u32,
    },
    /// The program ended without being asked to: a crash, a signal, or status 0 unasked.
    UnexpectedEnd {
        /// The program: `chordwatch`, `screenfeed` or `badgestamp`.
        program: &'static str,
        /// Where it was started from.
        path: PathBuf,
        /// Its exit status, when it exited.
        exit_code: Option<i32>,
        /// The signal that ended it, when one did.
        signal: Option<i32>,
    },
    /// The program kept ending unasked, restart after restart; `last` is the last end.
    CrashLoop {
        /// How many restarts in a row were tried.
        restarts: u32,
        /// The last end.
        last: Box<Error>,
    },
    /// A command that needs a running agent, and none ran (or it ended before answering).
    NotRunning {
        /// The program: `chordwatch`, `screenfeed` or `badgestamp`.
        program: &'static str,
        /// What happened, after the program's name.
        why: &'static str,
        /// What ended it before it answered, when that was a failure.
        cause: Option<Box<Error>>,
    },
    /// `return_to_pro_tools()`: no Pro Tools runs, so the focus was not returned.
    ProToolsGone,
    /// `return_to_pro_tools()`: the tool that opens Pro Tools did not start; the system's text.
    ReturnFailed {
        /// The system's text.
        description: String,
    },
    /// badgestamp's status 1: no image could be read, or the system did not set the icon.
    IconNotSet {
        /// The file whose icon was not set, as given.
        target: PathBuf,
    },
    /// `helpers_path()` found no folder of helpers; `searched` lists what it looked at.
    HelpersNotFound {
        /// The places looked at, in order.
        searched: Vec<String>,
    },
    /// The program did not end within `grace` after its input closed, at `stop(grace)`, and was
    /// killed: the end the stop asked for, told apart from one that needed no kill.
    StopTimeout {
        /// The program: `chordwatch`, `screenfeed` or `badgestamp`.
        program: &'static str,
        /// The grace it outlived.
        grace: Duration,
    },
    /// The call's time limit passed first: `read_work_areas_once()` or `stamp_icon()`, whose
    /// program was then killed, or `return_to_pro_tools()`, which chordwatch did not answer.
    Timeout {
        /// The call, such as `"stamp_icon()"`.
        what: &'static str,
        /// Its limit.
        limit: Duration,
    },
    /// An accelerator, owner pid or time limit that the programs cannot take, refused at the call.
    InvalidArgument(InvalidArgument),
    /// A program wrote a line it never writes (for screenfeed, a line that is not a layout).
    BadOutput {
        /// The program: `chordwatch`, `screenfeed` or `badgestamp`.
        program: &'static str,
        /// The line, at most its first 200 bytes.
        line: Vec<u8>,
    },
    /// The owner's events callback panicked: the program was killed and reaped, and the callback
    /// is not called again. In what `stop()` returns.
    CallbackPanicked {
        /// The panic's message.
        message: String,
    },
}

/// What an argument refused at the call was.
#[derive(Debug, Clone, PartialEq, Eq)]
#[non_exhaustive]
pub enum InvalidArgument {
    /// An accelerator refused, and why.
    Accelerator(AcceleratorError),
    /// A key code above 127, or a mask with bits other than the four modifiers.
    KeyCombination {
        /// The key code given.
        key_code: u16,
        /// The modifier mask given.
        modifiers: u32,
    },
    /// An owner pid of 0 or above 2147483647.
    OwnerPid(u32),
    /// A time limit of zero, for the call or option named.
    ZeroLimit(&'static str),
}

impl Error {
    /// The Node package's code for this kind of error, such as `"ERR_START_FAILED"`.
    pub fn code(&self) -> &'static str {
        match self {
            Error::StartFailed { .. } => "ERR_START_FAILED",
            Error::KilledAtStart { .. } => "ERR_KILLED_AT_START",
            Error::StartTimeout { .. } => "ERR_START_TIMEOUT",
            Error::BadCommandLine { .. } => "ERR_BAD_COMMAND_LINE",
            Error::OwnerGone { .. } => "ERR_OWNER_GONE",
            Error::UnexpectedEnd { .. } => "ERR_UNEXPECTED_END",
            Error::CrashLoop { .. } => "ERR_CRASH_LOOP",
            Error::NotRunning { .. } => "ERR_NOT_RUNNING",
            Error::ProToolsGone => "ERR_PRO_TOOLS_GONE",
            Error::ReturnFailed { .. } => "ERR_RETURN_FAILED",
            Error::IconNotSet { .. } => "ERR_ICON_NOT_SET",
            Error::HelpersNotFound { .. } => "ERR_HELPERS_NOT_FOUND",
            Error::StopTimeout { .. } => "ERR_STOP_TIMEOUT",
            Error::Timeout { .. } => "ERR_TIMEOUT",
            // Node refuses these with a RangeError carrying one of these codes.
            Error::InvalidArgument(InvalidArgument::Accelerator(_)) => "ERR_BAD_ACCELERATOR",
            Error::InvalidArgument(_) => "ERR_OUT_OF_RANGE",
            Error::BadOutput { .. } => "ERR_BAD_OUTPUT",
            Error::CallbackPanicked { .. } => "ERR_CALLBACK_PANICKED",
        }
    }

    /// The program the error is about, when it is about one.
    pub fn program(&self) -> Option<&'static str> {
        match self {
            Error::StartFailed { program, .. }
            | Error::KilledAtStart { program, .. }
            | Error::StartTimeout { program, .. }
            | Error::BadCommandLine { program, .. }
            | Error::OwnerGone { program, .. }
            | Error::UnexpectedEnd { program, .. }
            | Error::NotRunning { program, .. }
            | Error::StopTimeout { program, .. }
            | Error::BadOutput { program, .. } => Some(program),
            Error::CrashLoop { last, .. } => last.program(),
            Error::ProToolsGone | Error::ReturnFailed { .. } => Some("chordwatch"),
            Error::IconNotSet { .. } => Some("badgestamp"),
            Error::HelpersNotFound { .. }
            | Error::Timeout { .. }
            | Error::InvalidArgument(_)
            | Error::CallbackPanicked { .. } => None,
        }
    }

    /// Whether the restart policy starts the program again after this end.
    pub fn is_restarted(&self) -> bool {
        matches!(
            self,
            Error::UnexpectedEnd { .. } | Error::StartTimeout { .. }
        )
    }
}

impl fmt::Display for Error {
    fn fmt(&self, f: &mut fmt::Formatter<'_>) -> fmt::Result {
        match self {
            Error::StartFailed { program, path, .. } => write!(
                f,
                "{program} could not be started from {}: check that the helpers are installed \
                 there and executable",
                path.display()
            ),
            Error::KilledAtStart { program, path } => write!(
                f,
                "{program} was killed as it started ({}): on macOS, the system refused its code \
                 signature or Gatekeeper blocked it; check it with codesign --verify and spctl --assess",
                path.display()
            ),
            Error::StartTimeout { program, limit, .. } => write!(
                f,
                "{program} did not start within {} ms and was ended",
                limit.as_millis()
            ),
            Error::BadCommandLine { program, .. } => write!(
                f,
                "{program}: bad command line (exit status 2): a fault of the owner's code; \
                 restarting gives the same"
            ),
            Error::OwnerGone {
                program, owner_pid, ..
            } => write!(
                f,
                "{program} ended because its owner pid {owner_pid} names no process: pass the \
                 owner application's own pid (std::process::id())"
            ),
            Error::UnexpectedEnd {
                program,
                exit_code,
                signal,
                ..
            } => match (signal, exit_code) {
                (Some(signal), _) => write!(f, "{program} ended unasked by signal {signal}"),
                (None, Some(code)) => write!(f, "{program} ended unasked with exit status {code}"),
                (None, None) => write!(f, "{program} ended unasked"),
            },
            Error::CrashLoop { restarts, last } => write!(
                f,
                "{} kept ending: given up after {restarts} restarts in a row",
                last.program().unwrap_or("the program")
            ),
            Error::NotRunning { program, why, .. } => write!(f, "{program} {why}"),
            Error::ProToolsGone => {
                write!(f, "Pro Tools is no longer running; focus was not returned.")
            }
            Error::ReturnFailed { description } => {
                write!(f, "Could not return to Pro Tools: {description}")
            }
            Error::IconNotSet { target } => write!(
                f,
                "the icon of {} was not set: check that the image is readable and that the owner \
                 may write the target",
                target.display()
            ),
            Error::HelpersNotFound { searched } => write!(
                f,
                "no folder of chordwatch's helper programs: looked at {}. In development, set \
                 CHORDWATCH_HELPERS to the folder that holds them",
                searched.join("; ")
            ),
            Error::StopTimeout { program, grace } => write!(
                f,
                "{program} did not end within {} ms of its input closing and was killed",
                grace.as_millis()
            ),
            Error::Timeout { what, limit } => {
                write!(f, "{what} took longer than {} ms", limit.as_millis())
            }
            Error::InvalidArgument(argument) => fmt::Display::fmt(argument, f),
            Error::CallbackPanicked { message } => write!(
                f,
                "the events callback panicked ({message:?}): the program was ended"
            ),
            Error::BadOutput { program, line } => write!(
                f,
                "{program} wrote a line it never writes: {:?}; are the helpers of another version?",
                String::from_utf8_lossy(line)
            ),
        }
    }
}

impl fmt::Display for InvalidArgument {
    fn fmt(&self, f: &mut fmt::Formatter<'_>) -> fmt::Result {
        match self {
            InvalidArgument::Accelerator(error) => fmt::Display::fmt(error, f),
            InvalidArgument::KeyCombination {
                key_code,
                modifiers,
            } => write!(
                f,
                "key code {key_code} with modifiers {modifiers}: chordwatch takes a key code from \
                 0 to 127 and a sum of 256, 512, 2048 and 4096, or 0"
            ),
            InvalidArgument::OwnerPid(pid) => write!(
                f,
                "owner pid {pid}: chordwatch takes a process id from 1 to 2147483647"
            ),
            InvalidArgument::ZeroLimit(what) => write!(f, "{what}: a time limit above zero"),
        }
    }
}

impl std::error::Error for Error {
    fn source(&self) -> Option<&(dyn std::error::Error + 'static)> {
        match self {
            Error::StartFailed { source, .. } => Some(source.as_ref()),
            Error::CrashLoop { last, .. } => Some(last.as_ref()),
            Error::NotRunning {
                cause: Some(cause), ..
            } => Some(cause.as_ref()),
            _ => None,
        }
    }
}

impl From<AcceleratorError> for Error {
    fn from(error: AcceleratorError) -> Self {
        Error::InvalidArgument(InvalidArgument::Accelerator(error))
    }
}

#[cfg(test)]
mod tests {
    use super::*;
    use crate::accelerator::AcceleratorErrorKind;

    /// The variant's name as the table of codes writes it, and the inner argument's, if any.
    fn variant(error: &Error) -> (&'static str, Option<&'static str>) {
        let argument = |argument: &InvalidArgument| match argument {
            InvalidArgument::Accelerator(_) => "Accelerator",
            InvalidArgument::KeyCombination { .. } => "KeyCombination",
            InvalidArgument::OwnerPid(_) => "OwnerPid",
            InvalidArgument::ZeroLimit(_) => "ZeroLimit",
        };
        let name = match error {
            Error::StartFailed { .. } => "StartFailed",
            Error::KilledAtStart { .. } => "KilledAtStart",
            Error::StartTimeout { .. } => "StartTimeout",
            Error::BadCommandLine { .. } => "BadCommandLine",
            Error::OwnerGone { .. } => "OwnerGone",
            Error::UnexpectedEnd { .. } => "UnexpectedEnd",
            Error::CrashLoop { .. } => "CrashLoop",
            Error::NotRunning { .. } => "NotRunning",
            Error::ProToolsGone => "ProToolsGone",
            Error::ReturnFailed { .. } => "ReturnFailed",
            Error::IconNotSet { .. } => "IconNotSet",
            Error::HelpersNotFound { .. } => "HelpersNotFound",
            Error::StopTimeout { .. } => "StopTimeout",
            Error::Timeout { .. } => "Timeout",
            Error::InvalidArgument(inner) => return ("InvalidArgument", Some(argument(inner))),
            Error::BadOutput { .. } => "BadOutput",
            Error::CallbackPanicked { .. } => "CallbackPanicked",
        };
        (name, None)
    }

    /// One error of every variant, and of every kind of refused argument.
    fn one_of_each() -> Vec<Error> {
        let path = PathBuf::from("/helpers/chordwatch");
        let program = "chordwatch";
        let unexpected = Error::UnexpectedEnd {
            program,
            path: path.clone(),
            exit_code: Some(1),
            signal: None,
        };
        let accelerator = AcceleratorError {
            kind: AcceleratorErrorKind::EmptyPart,
            accelerator: "Command++".to_string(),
            part: String::new(),
        };
        let limit = Duration::from_secs(1);
        vec![
            Error::StartFailed {
                program,
                path: path.clone(),
                source: Arc::new(io::Error::from(io::ErrorKind::NotFound)),
            },
            Error::KilledAtStart {
                program,
                path: path.clone(),
            },
            Error::StartTimeout {
                program,
                path: path.clone(),
                limit,
            },
            Error::BadCommandLine {
                program,
                path: path.clone(),
            },
            Error::OwnerGone {
                program,
                path,
                owner_pid: 77,
            },
            unexpected.clone(),
            Error::CrashLoop {
                restarts: 6,
                last: Box::new(unexpected),
            },
            Error::NotRunning {
                program,
                why: "does not run now",
                cause: None,
            },
            Error::ProToolsGone,
            Error::ReturnFailed {
                description: "no such file".to_string(),
            },
            Error::IconNotSet {
                target: PathBuf::from("target"),
            },
            Error::HelpersNotFound {
                searched: Vec::new(),
            },
            Error::StopTimeout {
                program,
                grace: limit,
            },
            Error::Timeout {
                what: "stamp_icon()",
                limit,
            },
            Error::InvalidArgument(InvalidArgument::Accelerator(accelerator)),
            Error::InvalidArgument(InvalidArgument::KeyCombination {
                key_code: 128,
                modifiers: 0,
            }),
            Error::InvalidArgument(InvalidArgument::OwnerPid(0)),
            Error::InvalidArgument(InvalidArgument::ZeroLimit("limit")),
            Error::BadOutput {
                program: "screenfeed",
                line: b"[]".to_vec(),
            },
            Error::CallbackPanicked {
                message: "the owner's own fault".to_string(),
            },
        ]
    }

    /// Whether the table's rust column names this variant: `Error::Name`,
    /// `Error::Name(Inner::Kind)`, or `Error::Name (Kind, Kind)` for several kinds.
    fn names(column: &str, (name, inner): (&str, Option<&str>)) -> bool {
        let outer = format!("Error::{name}");
        let rest = match column.strip_prefix(&outer) {
            Some(rest) => rest,
            None => return false,
        };
        match inner {
            None => rest.is_empty(),
            Some(kind) => {
                let listed = rest
                    .strip_prefix(" (")
                    .and_then(|list| list.strip_suffix(')'))
                    .map_or(false, |list| list.split(", ").any(|item| item == kind));
                listed || rest == format!("(InvalidArgument::{kind})")
            }
        }
    }

    #[test]
    fn every_error_has_its_own_code_from_the_table_of_codes() {
        let path = concat!(env!("CARGO_MANIFEST_DIR"), "/../tables/error-codes.tsv");
        let table = std::fs::read_to_string(path).unwrap();
        let rows: Vec<Vec<&str>> = table
            .lines()
            .filter(|line| !line.is_empty() && !line.starts_with('#'))
            .map(|line| line.split('\t').collect())
            .collect();
        let errors = one_of_each();
        for error in &errors {
            let named: Vec<&Vec<&str>> = rows
                .iter()
                .filter(|row| names(row[3], variant(error)))
                .collect();
            assert_eq!(
                named.len(),
                1,
                "{:?}: the rows that name it",
                variant(error)
            );
            assert_eq!(error.code(), named[0][0], "{error:?}");
        }
        for row in &rows {
            let has = errors.iter().any(|error| names(row[3], variant(error)));
            assert_eq!(has, !row[3].starts_with("none: "), "{row:?}");
        }
    }

    #[test]
    fn messages_say_what_to_do_and_sources_chain() {
        let path = PathBuf::from("/helpers/chordwatch");
        let unexpected = Error::UnexpectedEnd {
            program: "chordwatch",
            path: path.clone(),
            exit_code: None,
            signal: Some(11),
        };
        let cases = [
            (
                Error::StartFailed {
                    program: "chordwatch",
                    path: path.clone(),
                    source: Arc::new(io::Error::from(io::ErrorKind::PermissionDenied)),
                },
                "executable",
            ),
            (
                Error::KilledAtStart {
                    program: "chordwatch",
                    path: path.clone(),
                },
                "codesign --verify",
            ),
            (
                Error::OwnerGone {
                    program: "chordwatch",
                    path: path.clone(),
                    owner_pid: 77,
                },
                "std::process::id()",
            ),
            (
                Error::CrashLoop {
                    restarts: 6,
                    last: Box::new(unexpected.clone()),
                },
                "chordwatch kept ending: given up after 6 restarts in a row",
            ),
            (
                Error::HelpersNotFound {
                    searched: vec!["here".into(), "there".into()],
                },
                "looked at here; there. In development, set CHORDWATCH_HELPERS",
            ),
        ];
        for (error, expected) in cases {
            let message = error.to_string();
            assert!(message.contains(expected), "{message}");
        }
        let crash = Error::CrashLoop {
            restarts: 6,
            last: Box::new(unexpected),
        };
        let last = std::error::Error::source(&crash).unwrap();
        assert_eq!(last.to_string(), "chordwatch ended unasked by signal 11");
        assert_eq!(crash.program(), Some("chordwatch"));
    }

    #[test]
    fn each_cause_is_told_once() {
        let unexpected = Error::UnexpectedEnd {
            program: "chordwatch",
            path: PathBuf::from("/helpers/chordwatch"),
            exit_code: Some(3),
            signal: None,
        };
        let denied = io::Error::new(io::ErrorKind::PermissionDenied, "no entry for you");
        let chained = [
            Error::StartFailed {
                program: "chordwatch",
                path: PathBuf::from("/helpers/chordwatch"),
                source: Arc::new(denied),
            },
            Error::CrashLoop {
                restarts: 6,
                last: Box::new(unexpected.clone()),
            },
            Error::NotRunning {
                program: "chordwatch",
                why: "ended before it answered RETURN",
                cause: Some(Box::new(unexpected)),
            },
        ];
        for error in chained {
            let message = error.to_string();
            let source = std::error::Error::source(&error)
                .expect("a source")
                .to_string();
            assert!(!message.contains(&source), "{message:?} repeats {source:?}");
        }
    }
}
