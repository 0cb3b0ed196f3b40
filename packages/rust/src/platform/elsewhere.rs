//! Where the programs cannot run (they are macOS programs, tested on Linux): every start is
//! refused with a clear error, and the rest of the crate still builds.

use std::io;
use std::process::{Child, ChildStdin, Command, ExitStatus};
use std::time::Duration;

/// Why no program can be started here: said before the helpers are looked for.
pub(crate) fn refusal() -> Option<io::Error> {
    Some(unsupported())
}

fn unsupported() -> io::Error {
    io::Error::new(
        io::ErrorKind::Unsupported,
        "the helper programs run on macOS only",
    )
}

pub(crate) fn spawn(_command: &mut Command) -> io::Result<Child> {
    Err(unsupported())
}

pub(crate) fn signal(_status: ExitStatus) -> Option<i32> {
    None
}

pub(crate) fn is_alive(_pid: u32) -> bool {
    true
}

pub(crate) fn wait_ended(_pid: u32) -> io::Result<()> {
    Err(io::Error::from(io::ErrorKind::Unsupported))
}

pub(crate) fn never_block(_input: &ChildStdin) -> io::Result<()> {
    Ok(())
}

pub(crate) fn wait_writable(_input: &ChildStdin) {}

/// No program runs here, so there is no end to wait for.
pub(crate) struct EndWait;

impl EndWait {
    pub(crate) fn open(_pid: u32) -> Option<EndWait> {
        None
    }

    pub(crate) fn wait(&self, _limit: Duration) {}
}
