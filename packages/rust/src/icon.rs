//! badgestamp IMAGE TARGET: the image becomes the target's custom icon; the exit status alone says
//! whether it did.

use std::path::Path;
use std::process::Stdio;
use std::sync::Arc;
use std::time::{Duration, Instant};

use crate::error::Error;
use crate::platform;
use crate::policy::end_error;
use crate::run::{self, ProgramOptions};

/// Makes the image the target's custom icon. Relative paths are taken against this process's
/// working directory. Ok when the icon is set; [`Error::IconNotSet`] for badgestamp's status 1.
/// On a Mac it may wait as long as a permission prompt stays up: give a limit that a user can
/// answer one in (`Duration::MAX` for no limit; zero is refused). Past it, badgestamp is ended
/// and the error is [`Error::Timeout`].
pub fn stamp_icon(
    image: impl AsRef<Path>,
    target: impl AsRef<Path>,
    options: &ProgramOptions,
    limit: Duration,
) -> Result<(), Error> {
    const WHAT: &str = "stamp_icon()";
    let deadline = run::deadline_of(WHAT, limit)?;
    let (image, target) = (image.as_ref(), target.as_ref());
    let path = options.program_path("badgestamp")?;
    let here = std::env::current_dir().map_err(|error| Error::StartFailed {
        program: "badgestamp",
        path: path.clone(),
        source: Arc::new(error),
    })?;
    let started = Instant::now();
    let mut command = options.command(&path);
    command
        .arg(here.join(image))
        .arg(here.join(target))
        .stdin(Stdio::null())
        .stdout(Stdio::null())
        .stderr(Stdio::null());
    let mut child = platform::spawn(&mut command).map_err(|error| Error::StartFailed {
        program: "badgestamp",
        path: path.clone(),
        source: Arc::new(error),
    })?;
    let status = run::wait_with_limit(&mut child, WHAT, limit, deadline)?;
    if status.code() == Some(1) {
        return Err(Error::IconNotSet {
            target: target.to_path_buf(),
        });
    }
    // badgestamp writes nothing: its status is the whole answer.
    let facts = run::one_shot_end("badgestamp", path, status, false, started);
    end_error(&facts).map_or(Ok(()), Err)
}
