//! The owner's long-lived shortcut: chordwatch kept running under the restart policy, its lines
//! as events, a pause that holds across restarts, and RETURN as a call with its one answer.

use std::ffi::OsString;
use std::path::Path;
use std::sync::mpsc::{self, RecvTimeoutError};
use std::time::Duration;

use crate::accelerator::KeyCombination;
use crate::error::{Error, InvalidArgument};
use crate::policy::RestartPolicy;
use crate::run::{self, ProgramOptions, Supervised};
use crate::session::ShortcutSession;
use crate::status::StatusLine;

/// Long enough for a first start that Gatekeeper checks; a start that passes writes READY at once.
pub(crate) const DEFAULT_START_TIMEOUT: Duration = Duration::from_secs(15);
const LARGEST_PID: u32 = 2_147_483_647;

/// What the shortcut tells its owner.
#[derive(Debug, Clone)]
#[non_exhaustive]
pub enum ShortcutEvent {
    /// A line of chordwatch's. After a restart while paused, the lines before `READY` are not
    /// passed on: they are the run's own start, not the owner's news.
    Status(StatusLine),
    /// chordwatch has been started again after `error`, an end nobody asked for; this is restart
    /// number `restarts` in a row, after waiting `delay`.
    Restart {
        /// Why the last run ended.
        error: Error,
        /// How many restarts in a row this is, 1 for the first.
        restarts: u32,
        /// How long it waited before this start.
        delay: Duration,
    },
    /// Once, last: `error` is None after [`Shortcut::stop`] or a drop, [`Error::StopTimeout`]
    /// when the stop had to kill chordwatch after its grace, the end's own error when chordwatch
    /// answered the stop with another end than status 0 (a status 1, a signal), else why it gave
    /// up.
    End {
        /// Why it ended, when that is a failure.
        error: Option<Error>,
    },
}

/// How to start the shortcut.
#[derive(Debug, Clone)]
pub struct ShortcutOptions {
    combination: Result<KeyCombination, Error>,
    owner_pid: u32,
    start_timeout: Duration,
    program: ProgramOptions,
}

impl ShortcutOptions {
    /// An Electron-style accelerator, such as `"Command+Shift+K"`; checked by
    /// [`Shortcut::start`].
    pub fn new(accelerator: &str) -> Self {
        Self::with_combination(KeyCombination::parse(accelerator).map_err(Error::from))
    }

    /// A key code and modifier mask given as numbers.
    pub fn with_key(key_code: u16, modifiers: u32) -> Self {
        let combination = KeyCombination::new(key_code, modifiers).ok_or(Error::InvalidArgument(
            InvalidArgument::KeyCombination {
                key_code,
                modifiers,
            },
        ));
        Self::with_combination(combination)
    }

    fn with_combination(combination: Result<KeyCombination, Error>) -> Self {
        ShortcutOptions {
            combination,
            owner_pid: std::process::id(),
            start_timeout: DEFAULT_START_TIMEOUT,
            program: ProgramOptions::default(),
        }
    }

    /// The application's process id, whose end ends the agent; this process's by default.
    pub fn owner_pid(mut self, pid: u32) -> Self {
        self.owner_pid = pid;
        self
    }

    /// How long to wait for `READY`, 15 s by default; then the run is ended and restarted.
    pub fn start_timeout(mut self, limit: Duration) -> Self {
        self.start_timeout = limit;
        self
    }

    /// The folder of the programs; [`helpers_path(None)`](crate::helpers_path) by default.
    pub fn helpers(mut self, folder: impl AsRef<Path>) -> Self {
        self.program = self.program.helpers(folder);
        self
    }

    /// A variable added to the environment chordwatch inherits from this process.
    pub fn env(mut self, key: impl Into<OsString>, value: impl Into<OsString>) -> Self {
        self.program = self.program.env(key, value);
        self
    }

    /// The restart policy; the guide's ([`RESTART_POLICY`](crate::RESTART_POLICY)) by default.
    pub fn restart_policy(mut self, policy: RestartPolicy) -> Self {
        self.program = self.program.restart_policy(policy);
        self
    }

    /// Where and how chordwatch is started, all at once: the helpers' folder, the environment
    /// and the restart policy, as the other programs take them.
    pub fn program_options(mut self, options: ProgramOptions) -> Self {
        self.program = options;
        self
    }
}

/// chordwatch kept running: share it across threads (`Arc<Shortcut>`, or a Tauri state), and
/// drop it or call [`stop`](Shortcut::stop) as the application quits. Dropping it ends
/// chordwatch at once and reaps it.
pub struct Shortcut {
    supervised: Supervised<ShortcutSession>,
}

impl std::fmt::Debug for Shortcut {
    fn fmt(&self, f: &mut std::fmt::Formatter<'_>) -> std::fmt::Result {
        let state = self.supervised.shared.lock();
        f.debug_struct("Shortcut")
            .field("session", &state.session)
            .finish_non_exhaustive()
    }
}

impl Shortcut {
    /// Starts chordwatch and keeps it running under the restart policy; `events` receives every
    /// [`ShortcutEvent`], in order, one at a time (send them on through a channel to have them
    /// elsewhere). The combination, owner pid and helpers are checked here, and a first run that
    /// cannot be started is this call's error; later failures come as [`ShortcutEvent::End`].
    ///
    /// The callback may call the shortcut's methods (but for `return_to_pro_tools`, whose answer
    /// comes through the callback's own thread); a panic in it ends chordwatch, and the
    /// callback is not called again.
    ///
    /// ```no_run
    /// use chordwatch_owner::{Shortcut, ShortcutEvent, ShortcutOptions, StatusLine};
    /// use std::time::Duration;
    ///
    /// let shortcut = Shortcut::start(ShortcutOptions::new("Command+Shift+K"), |event| {
    ///     if let ShortcutEvent::Status(StatusLine::Register) = event {
    ///         println!("pressed in Pro Tools");
    ///     }
    /// })?;
    /// assert!(shortcut.stop(Duration::from_secs(2)).is_none());
    /// # Ok::<(), chordwatch_owner::Error>(())
    /// ```
    pub fn start(
        options: ShortcutOptions,
        events: impl FnMut(ShortcutEvent) + Send + 'static,
    ) -> Result<Shortcut, Error> {
        let combination = options.combination?;
        if options.owner_pid == 0 || options.owner_pid > LARGEST_PID {
            return Err(Error::InvalidArgument(InvalidArgument::OwnerPid(
                options.owner_pid,
            )));
        }
        if options.start_timeout.is_zero() {
            return Err(Error::InvalidArgument(InvalidArgument::ZeroLimit(
                "start_timeout",
            )));
        }
        let path = options.program.program_path("chordwatch")?;
        let session = ShortcutSession::with_start_timeout(
            combination,
            options.owner_pid,
            path,
            options.program.policy,
            options.start_timeout,
        );
        let supervised = Supervised::start(session, &options.program, Box::new(events))?;
        Ok(Shortcut { supervised })
    }

    /// Asks the system to bring the owner to the front; false when no chordwatch takes it now
    /// (between restarts, after the end, or with too many commands it has not read).
    pub fn activate(&self) -> bool {
        self.supervised
            .command(ShortcutSession::activate)
            .unwrap_or(false)
    }

    /// Hands the focus back to Pro Tools: Ok at `RETURN_REQUESTED`, else [`Error::ProToolsGone`],
    /// [`Error::ReturnFailed`], [`Error::NotRunning`] when chordwatch does not run or ends before
    /// answering, or [`Error::Timeout`] when no answer comes within `limit` (a zero limit is
    /// refused: [`Error::InvalidArgument`]).
    ///
    /// Call it from any thread but the events callback's: the answer is one of the lines that
    /// thread hands on, so from there it waits out its limit. In a Tauri command, make the
    /// command `async`, so that the wait is not on the main thread.
    ///
    /// ```no_run
    /// # fn owner(shortcut: &chordwatch_owner::Shortcut) {
    /// match shortcut.return_to_pro_tools(std::time::Duration::from_secs(5)) {
    ///     Ok(()) => println!("back in Pro Tools"),
    ///     Err(error) => eprintln!("{error}"),
    /// }
    /// # }
    /// ```
    pub fn return_to_pro_tools(&self, limit: Duration) -> Result<(), Error> {
        let deadline = run::deadline_of("return_to_pro_tools()", limit)?;
        let (answer, answered) = mpsc::channel();
        let request = self
            .supervised
            .request_return(answer)
            .unwrap_or_else(|| Err(not_running("has not read its commands")))?;
        let result = match deadline {
            Some(deadline) => {
                answered.recv_timeout(deadline.saturating_duration_since(std::time::Instant::now()))
            }
            None => answered.recv().map_err(RecvTimeoutError::from),
        };
        match result {
            Ok(result) => result,
            Err(RecvTimeoutError::Timeout) => {
                self.supervised.forget_answer(request);
                Err(Error::Timeout {
                    what: "return_to_pro_tools()",
                    limit,
                })
            }
            Err(RecvTimeoutError::Disconnected) => Err(not_running("has ended")),
        }
    }

    /// Takes the shortcut away until [`resume`](Shortcut::resume), also across restarts; false
    /// when refused, as chordwatch has not read the commands already waiting for it.
    pub fn pause(&self) -> bool {
        self.supervised.command(ShortcutSession::pause).is_some()
    }

    /// Gives it back: `ACTIVE` follows when Pro Tools is in front; false when refused, as for
    /// [`pause`](Shortcut::pause).
    pub fn resume(&self) -> bool {
        self.supervised.command(ShortcutSession::resume).is_some()
    }

    /// Whether the shortcut is paused.
    pub fn is_paused(&self) -> bool {
        self.supervised.shared.lock().session.is_paused()
    }

    /// Whether the shortcut is registered now, as far as chordwatch's lines and the commands
    /// tell (chordwatch says nothing when the user leaves Pro Tools).
    pub fn is_registered(&self) -> bool {
        self.supervised.shared.lock().session.is_registered()
    }

    /// The running chordwatch's process id; None between runs and after the end.
    pub fn pid(&self) -> Option<u32> {
        self.supervised.pid()
    }

    /// Ends chordwatch by closing its input and starts no other; kills it when it has not ended
    /// within `grace`. Returns once it has ended and been reaped and [`ShortcutEvent::End`] has
    /// been handed out (called from the callback, once it has been reaped: the end follows the
    /// callback), with the end's error, as [`ShortcutEvent::End`] carries it: None when it ended
    /// with status 0 or at a zero grace's kill, [`Error::StopTimeout`] when it had to be killed
    /// after its grace, the end's own error for any other end.
    ///
    /// ```no_run
    /// # fn owner(shortcut: &chordwatch_owner::Shortcut) {
    /// if let Some(error) = shortcut.stop(std::time::Duration::from_secs(2)) {
    ///     eprintln!("{error}");
    /// }
    /// # }
    /// ```
    pub fn stop(&self, grace: Duration) -> Option<Error> {
        self.supervised.stop(grace)
    }
}

fn not_running(why: &'static str) -> Error {
    Error::NotRunning {
        program: "chordwatch",
        why,
        cause: None,
    }
}
