//! The owner's long-lived shortcut: chordwatch kept running under the restart policy, its lines
//! as events, a pause that holds across restarts, and RETURN as a call with its one answer.

use std::collections::VecDeque;
use std::ffi::OsString;
use std::path::PathBuf;
use std::sync::mpsc::{self, RecvTimeoutError, Sender};
use std::time::Duration;

use crate::accelerator::KeyCombination;
use crate::error::{Error, InvalidArgument};
use crate::policy::RestartPolicy;
use crate::run::{Input, Program, ProgramOptions, Supervised};
use crate::status::{Command, StatusLine};

/// Long enough for a first start that Gatekeeper checks; a start that passes writes READY at once.
const DEFAULT_START_TIMEOUT: Duration = Duration::from_secs(15);
const LARGEST_PID: u32 = 2_147_483_647;

/// What the shortcut tells its owner.
#[derive(Debug, Clone)]
pub enum ShortcutEvent {
    /// A line of chordwatch's. After a restart while paused, the lines before `READY` are not
    /// passed on: they are the run's own start, not the owner's news.
    Status(StatusLine),
    /// chordwatch has been started again after `error`, an end nobody asked for; this is restart
    /// number `restarts` in a row, after waiting `delay`.
    Restart {
        error: Error,
        restarts: u32,
        delay: Duration,
    },
    /// Once, last: `error` is None after [`Shortcut::stop`] or a drop, [`Error::StopTimeout`]
    /// when the stop had to kill chordwatch after its grace, the end's own error when chordwatch
    /// answered the stop with another end than status 0 (a status 1, a signal), else why it gave
    /// up.
    End { error: Option<Error> },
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
    pub fn helpers(mut self, folder: impl Into<PathBuf>) -> Self {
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
}

/// chordwatch's logic for the supervisor.
struct Agent {
    combination: KeyCombination,
    owner_pid: u32,
    start_timeout: Duration,
    paused: bool,
    registered: bool,
    /// A restarted agent replays PAUSE; its lines before READY are not the owner's news.
    holding_back: bool,
    /// The callers waiting for an answer to RETURN, oldest first: each answer is the oldest's.
    returns: VecDeque<Sender<Result<(), Error>>>,
}

impl Program for Agent {
    type Event = ShortcutEvent;
    const NAME: &'static str = "chordwatch";

    fn arguments(&self) -> Vec<String> {
        vec![
            self.owner_pid.to_string(),
            self.combination.key_code.to_string(),
            self.combination.modifiers.to_string(),
        ]
    }

    fn owner_pid(&self) -> Option<u32> {
        Some(self.owner_pid)
    }

    fn ready_limit(&self) -> Option<Duration> {
        Some(self.start_timeout)
    }

    fn started(&mut self, input: &mut Input) {
        self.registered = false;
        self.holding_back = self.paused;
        if self.paused {
            input.send(Command::Pause.as_bytes());
        }
    }

    fn line(&mut self, line: &[u8], whole: bool, events: &mut Vec<ShortcutEvent>) -> bool {
        let status = if whole {
            StatusLine::parse(line)
        } else {
            StatusLine::Unknown(line.to_vec())
        };
        match &status {
            // Either may come before a PAUSE in flight is carried out, which then unregisters it.
            StatusLine::Active | StatusLine::Register => self.registered = !self.paused,
            StatusLine::ShortcutUnavailable { .. } => self.registered = false,
            _ => {}
        }
        if status.answers_return() {
            self.answer_return(&status);
        }
        let ready = status == StatusLine::Ready;
        if ready {
            self.holding_back = false;
        } else if self.holding_back {
            return false;
        }
        events.push(ShortcutEvent::Status(status));
        ready
    }

    fn ended(&mut self, error: Option<&Error>) {
        self.registered = false;
        for waiting in self.returns.drain(..) {
            let _ = waiting.send(Err(Error::NotRunning {
                program: "chordwatch",
                why: "ended before it answered RETURN",
                cause: error.cloned().map(Box::new),
            }));
        }
    }

    fn restart_event(error: Error, restarts: u32, delay: Duration) -> ShortcutEvent {
        ShortcutEvent::Restart {
            error,
            restarts,
            delay,
        }
    }

    fn end_event(error: Option<Error>) -> ShortcutEvent {
        ShortcutEvent::End { error }
    }
}

impl Agent {
    fn answer_return(&mut self, status: &StatusLine) {
        let answer = match status {
            StatusLine::ProToolsGone => Err(Error::ProToolsGone),
            StatusLine::ReturnFailed { description } => Err(Error::ReturnFailed {
                description: description.clone(),
            }),
            _ => Ok(()),
        };
        if let Some(waiting) = self.returns.pop_front() {
            // A caller whose time limit has passed no longer listens.
            let _ = waiting.send(answer);
        }
    }
}

/// chordwatch kept running: share it across threads (`Arc<Shortcut>`, or a Tauri state), and
/// drop it or call [`stop`](Shortcut::stop) as the application quits. Dropping it ends
/// chordwatch at once and reaps it.
pub struct Shortcut {
    supervised: Supervised<Agent>,
}

impl Shortcut {
    /// Starts chordwatch and keeps it running under the restart policy; `events` receives every
    /// [`ShortcutEvent`] on the supervisor's thread (send them on through a channel to have them
    /// elsewhere). The combination, owner pid and helpers are checked here, and a first run that
    /// cannot be started is this call's error; later failures come as [`ShortcutEvent::End`].
    ///
    /// The callback may call the shortcut's methods; [`stop`](Shortcut::stop) called from it
    /// returns at once.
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
        let agent = Agent {
            combination,
            owner_pid: options.owner_pid,
            start_timeout: options.start_timeout,
            paused: false,
            registered: false,
            holding_back: false,
            returns: VecDeque::new(),
        };
        let supervised = Supervised::start(agent, &options.program, Box::new(events))?;
        Ok(Shortcut { supervised })
    }

    /// Asks the system to bring the owner to the front; false when no chordwatch runs now
    /// (between restarts, or after the end).
    pub fn activate(&self) -> bool {
        let mut state = self.supervised.shared.lock();
        let sent = state.input.send(Command::Activate.as_bytes());
        if sent {
            state.program.registered = false;
        }
        sent
    }

    /// Hands the focus back to Pro Tools: Ok at `RETURN_REQUESTED`, else [`Error::ProToolsGone`],
    /// [`Error::ReturnFailed`], [`Error::NotRunning`] when chordwatch does not run or ends before
    /// answering, or [`Error::Timeout`] when no answer comes within `limit`.
    ///
    /// Call it from any thread but the events callback's: the answer is one of the lines that
    /// thread hands on, so from there it waits out its limit.
    pub fn return_to_pro_tools(&self, limit: Duration) -> Result<(), Error> {
        let (answer, answered) = mpsc::channel();
        {
            let mut state = self.supervised.shared.lock();
            if !state.input.is_open() {
                return Err(not_running("does not run now"));
            }
            // Queued before it is sent, so that the answer, read on another thread, finds it.
            state.program.returns.push_back(answer);
            if !state.input.send(Command::Return.as_bytes()) {
                state.program.returns.pop_back();
                return Err(not_running("has ended"));
            }
        }
        match answered.recv_timeout(limit) {
            Ok(result) => result,
            Err(RecvTimeoutError::Timeout) => Err(Error::Timeout {
                what: "return_to_pro_tools()",
                limit,
            }),
            Err(RecvTimeoutError::Disconnected) => Err(not_running("has ended")),
        }
    }

    /// Takes the shortcut away until [`resume`](Shortcut::resume), also across restarts.
    pub fn pause(&self) {
        let mut state = self.supervised.shared.lock();
        state.program.paused = true;
        state.program.registered = false;
        state.input.send(Command::Pause.as_bytes());
    }

    /// Gives it back: `ACTIVE` follows when Pro Tools is in front.
    pub fn resume(&self) {
        let mut state = self.supervised.shared.lock();
        state.program.paused = false;
        state.input.send(Command::Resume.as_bytes());
    }

    pub fn is_paused(&self) -> bool {
        self.supervised.shared.lock().program.paused
    }

    /// Whether the shortcut is registered now, as far as chordwatch's lines and the commands
    /// tell (chordwatch says nothing when the user leaves Pro Tools).
    pub fn is_registered(&self) -> bool {
        self.supervised.shared.lock().program.registered
    }

    /// The running chordwatch's process id; None between runs and after the end.
    pub fn pid(&self) -> Option<u32> {
        self.supervised.shared.lock().pid
    }

    /// Ends chordwatch by closing its input and starts no other; kills it when it has not ended
    /// within `grace`, and the end then carries [`Error::StopTimeout`]. Returns once it has ended
    /// and been reaped and [`ShortcutEvent::End`] has been handed out.
    pub fn stop(&self, grace: Duration) {
        self.supervised.stop(grace);
    }
}

fn not_running(why: &'static str) -> Error {
    Error::NotRunning {
        program: "chordwatch",
        why,
        cause: None,
    }
}
