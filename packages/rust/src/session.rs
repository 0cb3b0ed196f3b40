//! The supervision of chordwatch and screenfeed as state machines that do no input or output: an
//! owner with its own process type feeds a session the program's lines, its end and the time, and
//! the session says what to start, write, close and kill, and what to tell. The std driver in
//! `run.rs` is one such owner.

use std::collections::VecDeque;
use std::path::PathBuf;
use std::time::{Duration, Instant};

use crate::accelerator::KeyCombination;
use crate::error::Error;
use crate::policy::{end_error, EndFacts, Restart, RestartCount, RestartPolicy};
use crate::screens::WorkAreaEvent;
use crate::shortcut::ShortcutEvent;
use crate::status::{Command, StatusLine};
use crate::work_area::{parse_work_areas, WorkArea};

/// What a session asks of its owner, in order: see [`ShortcutSession::next_action`].
#[derive(Debug)]
#[non_exhaustive]
pub enum Action<E> {
    /// Start a run: the program with the session's `arguments()`, its input and output piped;
    /// then call `started` or `start_failed`.
    Start,
    /// Write this command's line to the run's input.
    Write(Command),
    /// Close the run's input: chordwatch and screenfeed end with it.
    CloseInput,
    /// Kill the run (SIGKILL); its end is then fed in as any end is.
    Kill,
    /// Hand this event to whoever listens, in order.
    Tell(E),
    /// The answer to a [`ShortcutSession::request_return`].
    Answer {
        /// The request answered; requests are answered oldest first.
        request: ReturnRequest,
        /// Ok at `RETURN_REQUESTED`, else why the focus did not go back.
        result: Result<(), Error>,
    },
}

/// How a run ended, as the owner's process type tells it.
#[derive(Debug, Clone, Copy, PartialEq, Eq)]
pub struct ProgramEnd {
    /// The exit status, when it exited.
    pub exit_code: Option<i32>,
    /// The signal that ended it, when one did.
    pub signal: Option<i32>,
    /// Whether chordwatch's owner pid still named a process when the end was seen: chordwatch
    /// ends by itself when it names none.
    pub owner_alive: bool,
}

/// A pending `RETURN`, told apart from the others.
#[derive(Debug, Clone, Copy, PartialEq, Eq, Hash)]
pub struct ReturnRequest(u64);

/// A program's own logic within the supervision: its command line and what its lines mean.
pub(crate) trait Logic {
    type Event;
    const NAME: &'static str;

    fn arguments(&self) -> Vec<String>;
    /// chordwatch's owner pid, so that an end of the owner watch is told apart.
    fn owner_pid(&self) -> Option<u32>;
    /// How long to wait for the line that says the program is ready; None: no such line.
    fn ready_limit(&self) -> Option<Duration>;
    /// A run has just started.
    fn started(&mut self, out: &mut VecDeque<Action<Self::Event>>);
    /// A line of the current run; returns whether it says the program is ready.
    fn line(&mut self, line: &[u8], whole: bool, out: &mut VecDeque<Action<Self::Event>>) -> bool;
    /// The run has ended, with the error its end means.
    fn ended(&mut self, error: Option<&Error>, out: &mut VecDeque<Action<Self::Event>>);
    fn restart_event(error: Error, restarts: u32, delay: Duration) -> Self::Event;
    fn end_event(error: Option<Error>) -> Self::Event;
}

enum Phase {
    /// `Start` asked for, not yet started.
    Starting,
    Running(RunState),
    /// Waiting out a restart's delay; None: for ever.
    Waiting(Option<Instant>),
    Finished(Option<Error>),
}

struct RunState {
    started: Instant,
    ready: bool,
    start_deadline: Option<Instant>,
    wrote_line: bool,
    input_open: bool,
    killed: bool,
    timed_out: Option<Duration>,
    stop_timed_out: Option<Duration>,
}

/// The owner's asked-for end: a kill at `deadline` unless it has ended by then.
struct Stop {
    deadline: Option<Instant>,
    grace: Duration,
}

/// The supervision shared by both sessions.
pub(crate) struct Core<L: Logic> {
    pub(crate) logic: L,
    path: PathBuf,
    policy: RestartPolicy,
    count: RestartCount,
    phase: Phase,
    stop: Option<Stop>,
    /// The restart to tell once the next run has started.
    restart: Option<(Error, u32, Duration)>,
    pub(crate) actions: VecDeque<Action<L::Event>>,
}

impl<L: Logic> Core<L> {
    pub(crate) fn new(logic: L, path: PathBuf, policy: RestartPolicy) -> Self {
        Core {
            logic,
            path,
            policy,
            count: RestartCount::default(),
            phase: Phase::Starting,
            stop: None,
            restart: None,
            actions: VecDeque::from([Action::Start]),
        }
    }

    pub(crate) fn path(&self) -> &PathBuf {
        &self.path
    }

    pub(crate) fn arguments(&self) -> Vec<String> {
        self.logic.arguments()
    }

    pub(crate) fn next_action(&mut self) -> Option<Action<L::Event>> {
        self.actions.pop_front()
    }

    pub(crate) fn started(&mut self, now: Instant) {
        if !matches!(self.phase, Phase::Starting) {
            return;
        }
        let limit = self.logic.ready_limit();
        self.phase = Phase::Running(RunState {
            started: now,
            ready: limit.is_none(),
            start_deadline: limit.and_then(|limit| now.checked_add(limit)),
            wrote_line: false,
            input_open: true,
            killed: false,
            timed_out: None,
            stop_timed_out: None,
        });
        if let Some((error, restarts, delay)) = self.restart.take() {
            self.actions
                .push_back(Action::Tell(L::restart_event(error, restarts, delay)));
        }
        if self.stop.is_some() {
            // Asked to end while it started: it ends at once, with its grace from then on.
            self.close_input();
            self.tick(now);
        } else {
            self.logic.started(&mut self.actions);
        }
    }

    pub(crate) fn start_failed(&mut self, error: Error) {
        if matches!(self.phase, Phase::Starting) {
            self.logic.ended(Some(&error), &mut self.actions);
            self.finish(Some(error));
        }
    }

    pub(crate) fn line(&mut self, line: &[u8], whole: bool) {
        let run = match &mut self.phase {
            Phase::Running(run) => run,
            _ => return,
        };
        run.wrote_line = true;
        let mut events = VecDeque::new();
        if self.logic.line(line, whole, &mut events) {
            run.ready = true;
            run.start_deadline = None;
        }
        // Once the owner has asked for the end, the lines of the ending run are no news.
        let stopping = self.stop.is_some();
        self.actions.extend(
            events
                .into_iter()
                .filter(|action| !(stopping && matches!(action, Action::Tell(_)))),
        );
    }

    pub(crate) fn ended(&mut self, end: ProgramEnd, now: Instant) {
        let run = match std::mem::replace(&mut self.phase, Phase::Starting) {
            Phase::Running(run) => run,
            other => {
                self.phase = other;
                return;
            }
        };
        let asked = self.stop.is_some();
        let lasted = now.saturating_duration_since(run.started);
        let owner_gone = self
            .logic
            .owner_pid()
            .filter(|_| end.exit_code == Some(0) && !asked && !end.owner_alive);
        let facts = EndFacts {
            program: L::NAME,
            path: self.path.clone(),
            exit_code: end.exit_code,
            signal: end.signal,
            asked,
            timed_out: run.timed_out,
            stop_timed_out: run.stop_timed_out,
            wrote_line: run.wrote_line,
            lasted,
            owner_gone,
            one_shot: false,
        };
        let error = end_error(&facts);
        self.logic.ended(error.as_ref(), &mut self.actions);
        if asked {
            // An end the owner asked for is never restarted; its error, if any, is the end's (a
            // status 0 or the session's own kill has none).
            return self.finish(error);
        }
        let error = match error {
            Some(error) if error.is_restarted() => error,
            other => return self.finish(other),
        };
        match self.policy.after_end(&mut self.count, lasted) {
            Restart::After { delay, restarts } => {
                self.phase = Phase::Waiting(now.checked_add(delay));
                self.restart = Some((error, restarts, delay));
            }
            Restart::GiveUp { restarts } => self.finish(Some(Error::CrashLoop {
                restarts,
                last: Box::new(error),
            })),
        }
    }

    pub(crate) fn tick(&mut self, now: Instant) {
        let due = |deadline: Option<Instant>| deadline.map_or(false, |deadline| deadline <= now);
        let stop_due = self.stop.as_ref().map_or(false, |stop| due(stop.deadline));
        let grace = self.stop.as_ref().map(|stop| stop.grace);
        match &mut self.phase {
            Phase::Running(run) if !run.killed => {
                if !run.ready && due(run.start_deadline) {
                    run.timed_out = self.logic.ready_limit();
                } else if stop_due {
                    // A kill asked for at once is the end asked for, not a grace outlived.
                    run.stop_timed_out = grace.filter(|grace| !grace.is_zero());
                } else {
                    return;
                }
                run.killed = true;
                self.actions.push_back(Action::Kill);
            }
            Phase::Waiting(until) if due(*until) => {
                self.phase = Phase::Starting;
                self.actions.push_back(Action::Start);
            }
            _ => {}
        }
    }

    pub(crate) fn deadline(&self) -> Option<Instant> {
        let stop = self.stop.as_ref().and_then(|stop| stop.deadline);
        match &self.phase {
            Phase::Running(run) if !run.killed => {
                let start = run.start_deadline.filter(|_| !run.ready);
                match (start, stop) {
                    (Some(start), Some(stop)) => Some(start.min(stop)),
                    (start, stop) => start.or(stop),
                }
            }
            Phase::Waiting(until) => *until,
            _ => None,
        }
    }

    pub(crate) fn stop(&mut self, grace: Duration, now: Instant) {
        if self.is_finished() {
            return;
        }
        let deadline = now.checked_add(grace);
        // The earlier kill of two stops holds.
        let earlier = match (self.stop.as_ref().and_then(|stop| stop.deadline), deadline) {
            (Some(asked), Some(deadline)) => asked <= deadline,
            (asked, _) => asked.is_some(),
        };
        if !earlier {
            self.stop = Some(Stop { deadline, grace });
        }
        match self.phase {
            Phase::Running(_) => {
                self.close_input();
                self.tick(now);
            }
            Phase::Waiting(_) => self.finish(None),
            Phase::Starting => {
                if self.take_back_start() {
                    self.finish(None);
                }
            }
            Phase::Finished(_) => {}
        }
    }

    /// Withdraws a start the owner has not carried out yet; false when it has been handed out.
    fn take_back_start(&mut self) -> bool {
        let before = self.actions.len();
        self.actions
            .retain(|action| !matches!(action, Action::Start));
        self.actions.len() < before
    }

    fn close_input(&mut self) {
        if let Phase::Running(run) = &mut self.phase {
            if run.input_open {
                run.input_open = false;
                self.actions.push_back(Action::CloseInput);
            }
        }
    }

    fn finish(&mut self, error: Option<Error>) {
        self.actions
            .push_back(Action::Tell(L::end_event(error.clone())));
        self.phase = Phase::Finished(error);
    }

    /// Whether a run takes commands now.
    pub(crate) fn takes_commands(&self) -> bool {
        self.stop.is_none() && matches!(&self.phase, Phase::Running(run) if run.input_open)
    }

    pub(crate) fn write(&mut self, command: Command) -> bool {
        let taken = self.takes_commands();
        if taken {
            self.actions.push_back(Action::Write(command));
        }
        taken
    }

    pub(crate) fn is_finished(&self) -> bool {
        matches!(self.phase, Phase::Finished(_))
    }

    /// Whether the owner has asked for the end.
    pub(crate) fn is_stopping(&self) -> bool {
        self.stop.is_some()
    }

    pub(crate) fn owner_pid(&self) -> Option<u32> {
        self.logic.owner_pid()
    }

    /// The error of the end, once finished.
    pub(crate) fn outcome(&self) -> Option<Option<Error>> {
        match &self.phase {
            Phase::Finished(error) => Some(error.clone()),
            _ => None,
        }
    }
}

/// chordwatch's logic: the pause that holds across runs, the registration as far as the lines
/// tell, and the RETURNs waiting for their answers.
pub(crate) struct Agent {
    pub(crate) combination: KeyCombination,
    pub(crate) owner_pid: u32,
    pub(crate) start_timeout: Duration,
    paused: bool,
    registered: bool,
    /// A restarted agent replays PAUSE; its lines before READY are not the owner's news.
    holding_back: bool,
    /// The RETURNs waiting for an answer, oldest first: each answer is the oldest's.
    returns: VecDeque<ReturnRequest>,
    requests: u64,
}

impl Logic for Agent {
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

    fn started(&mut self, out: &mut VecDeque<Action<ShortcutEvent>>) {
        self.registered = false;
        self.holding_back = self.paused;
        if self.paused {
            out.push_back(Action::Write(Command::Pause));
        }
    }

    fn line(
        &mut self,
        line: &[u8],
        whole: bool,
        out: &mut VecDeque<Action<ShortcutEvent>>,
    ) -> bool {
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
            self.answer_return(&status, out);
        }
        let ready = status == StatusLine::Ready;
        if ready {
            self.holding_back = false;
        } else if self.holding_back {
            return false;
        }
        out.push_back(Action::Tell(ShortcutEvent::Status(status)));
        ready
    }

    fn ended(&mut self, error: Option<&Error>, out: &mut VecDeque<Action<ShortcutEvent>>) {
        self.registered = false;
        for request in self.returns.drain(..) {
            out.push_back(Action::Answer {
                request,
                result: Err(Error::NotRunning {
                    program: "chordwatch",
                    why: "ended before it answered RETURN",
                    cause: error.cloned().map(Box::new),
                }),
            });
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
    fn answer_return(&mut self, status: &StatusLine, out: &mut VecDeque<Action<ShortcutEvent>>) {
        let result = match status {
            StatusLine::ProToolsGone => Err(Error::ProToolsGone),
            StatusLine::ReturnFailed { description } => Err(Error::ReturnFailed {
                description: description.clone(),
            }),
            _ => Ok(()),
        };
        if let Some(request) = self.returns.pop_front() {
            out.push_back(Action::Answer { request, result });
        }
    }
}

/// chordwatch's supervision without input or output: the restart policy, the start limit, the
/// grace of a stop, a pause replayed after a restart, lines before `READY` held back, and each
/// RETURN's answer matched to its request.
///
/// Feed it what happens (`started`, `line`, `ended`, `tick` when [`deadline`](Self::deadline)
/// passes) and the owner's calls, and carry out each [`Action`] from
/// [`next_action`](Self::next_action) after each of them, in order.
///
/// ```
/// use chordwatch_owner::{Action, KeyCombination, ProgramEnd, ShortcutEvent, ShortcutSession,
///     StatusLine, RESTART_POLICY};
/// use std::time::{Duration, Instant};
///
/// let combination = KeyCombination::parse("Command+Shift+K")?;
/// let mut session = ShortcutSession::new(combination, 4242, "/helpers/chordwatch", RESTART_POLICY);
/// assert!(matches!(session.next_action(), Some(Action::Start)));
/// assert_eq!(session.arguments(), ["4242", "40", "768"]);
/// let now = Instant::now();
/// session.started(now);
/// session.line(b"READY", true);
/// assert!(matches!(
///     session.next_action(),
///     Some(Action::Tell(ShortcutEvent::Status(StatusLine::Ready)))
/// ));
/// session.stop(Duration::from_secs(2), now);
/// assert!(matches!(session.next_action(), Some(Action::CloseInput)));
/// session.ended(ProgramEnd { exit_code: Some(0), signal: None, owner_alive: true }, now);
/// assert!(matches!(session.next_action(), Some(Action::Tell(ShortcutEvent::End { error: None }))));
/// # Ok::<(), chordwatch_owner::AcceleratorError>(())
/// ```
pub struct ShortcutSession {
    pub(crate) core: Core<Agent>,
}

impl ShortcutSession {
    /// A session of chordwatch at `path` (named in errors), for the owner pid, with the start
    /// limit of 15 s; its first action is [`Action::Start`].
    pub fn new(
        combination: KeyCombination,
        owner_pid: u32,
        path: impl Into<PathBuf>,
        policy: RestartPolicy,
    ) -> Self {
        Self::with_start_timeout(
            combination,
            owner_pid,
            path,
            policy,
            crate::shortcut::DEFAULT_START_TIMEOUT,
        )
    }

    pub(crate) fn with_start_timeout(
        combination: KeyCombination,
        owner_pid: u32,
        path: impl Into<PathBuf>,
        policy: RestartPolicy,
        start_timeout: Duration,
    ) -> Self {
        let agent = Agent {
            combination,
            owner_pid,
            start_timeout,
            paused: false,
            registered: false,
            holding_back: false,
            returns: VecDeque::new(),
            requests: 0,
        };
        ShortcutSession {
            core: Core::new(agent, path.into(), policy),
        }
    }

    /// How long to wait for `READY` before the run is killed and restarted; 15 s unless set.
    pub fn set_start_timeout(&mut self, limit: Duration) {
        self.core.logic.start_timeout = limit;
    }

    /// chordwatch's command line, for each [`Action::Start`].
    pub fn arguments(&self) -> Vec<String> {
        self.core.arguments()
    }

    /// The next thing to do, oldest first; None when there is nothing more until the next input.
    pub fn next_action(&mut self) -> Option<Action<ShortcutEvent>> {
        self.core.next_action()
    }

    /// The run asked for has started.
    pub fn started(&mut self, now: Instant) {
        self.core.started(now)
    }

    /// The run asked for could not be started: the session ends with `error`.
    pub fn start_failed(&mut self, error: Error) {
        self.core.start_failed(error)
    }

    /// A line of the running chordwatch, without its line feed; `whole` when it came with its
    /// line feed and was not cut short.
    pub fn line(&mut self, line: &[u8], whole: bool) {
        self.core.line(line, whole)
    }

    /// The running chordwatch has ended (been reaped), and every line it wrote has been fed in.
    pub fn ended(&mut self, end: ProgramEnd, now: Instant) {
        self.core.ended(end, now)
    }

    /// Time has passed: call it at [`deadline`](Self::deadline), or at any time.
    pub fn tick(&mut self, now: Instant) {
        self.core.tick(now)
    }

    /// When to call [`tick`](Self::tick) next; None: only an input changes anything.
    pub fn deadline(&self) -> Option<Instant> {
        self.core.deadline()
    }

    /// Ends the session: the input is closed, and the run killed when it has not ended within
    /// `grace` ([`Error::StopTimeout`] in the end). A zero grace kills at once, which is the end
    /// asked for; any other end keeps its own error (a status 1 is [`Error::UnexpectedEnd`]). An
    /// [`Action::Start`] not yet taken from [`next_action`](Self::next_action) is withdrawn:
    /// nothing more is started.
    pub fn stop(&mut self, grace: Duration, now: Instant) {
        self.core.stop(grace, now)
    }

    /// Whether the session has told its end.
    pub fn is_finished(&self) -> bool {
        self.core.is_finished()
    }

    /// `ACTIVATE`: false when no chordwatch takes commands now.
    pub fn activate(&mut self) -> bool {
        let written = self.core.write(Command::Activate);
        if written {
            self.core.logic.registered = false;
        }
        written
    }

    /// `PAUSE`, now when a run takes it, and again at each later run's start.
    pub fn pause(&mut self) {
        self.core.logic.paused = true;
        self.core.logic.registered = false;
        self.core.write(Command::Pause);
    }

    /// `RESUME`: later runs start unpaused.
    pub fn resume(&mut self) {
        self.core.logic.paused = false;
        self.core.write(Command::Resume);
    }

    /// Whether the shortcut is paused.
    pub fn is_paused(&self) -> bool {
        self.core.logic.paused
    }

    /// Whether the shortcut is registered, as far as the lines and commands tell.
    pub fn is_registered(&self) -> bool {
        self.core.logic.registered
    }

    /// `RETURN`; its answer comes as an [`Action::Answer`] with this request. Refused with
    /// [`Error::NotRunning`] when no chordwatch takes commands now.
    pub fn request_return(&mut self) -> Result<ReturnRequest, Error> {
        if !self.core.write(Command::Return) {
            return Err(Error::NotRunning {
                program: "chordwatch",
                why: "does not run now",
                cause: None,
            });
        }
        let agent = &mut self.core.logic;
        agent.requests += 1;
        let request = ReturnRequest(agent.requests);
        agent.returns.push_back(request);
        Ok(request)
    }
}

/// What the std driver needs of either session.
pub(crate) trait Supervision: Send + 'static {
    type Logic: Logic<Event = Self::Event> + Send;
    type Event: Send + 'static;
    fn core(&self) -> &Core<Self::Logic>;
    fn core_mut(&mut self) -> &mut Core<Self::Logic>;
}

impl Supervision for ShortcutSession {
    type Logic = Agent;
    type Event = ShortcutEvent;
    fn core(&self) -> &Core<Agent> {
        &self.core
    }
    fn core_mut(&mut self) -> &mut Core<Agent> {
        &mut self.core
    }
}

impl Supervision for WorkAreaSession {
    type Logic = Feed;
    type Event = WorkAreaEvent;
    fn core(&self) -> &Core<Feed> {
        &self.core
    }
    fn core_mut(&mut self) -> &mut Core<Feed> {
        &mut self.core
    }
}

impl std::fmt::Debug for ShortcutSession {
    fn fmt(&self, f: &mut std::fmt::Formatter<'_>) -> std::fmt::Result {
        f.debug_struct("ShortcutSession")
            .field("combination", &self.core.logic.combination)
            .field("paused", &self.core.logic.paused)
            .field("registered", &self.core.logic.registered)
            .field("finished", &self.core.is_finished())
            .finish()
    }
}

/// screenfeed's logic: the latest layout, told when it differs from the last one.
pub(crate) struct Feed {
    latest: Option<Vec<WorkArea>>,
    last_line: Vec<u8>,
}

impl Logic for Feed {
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

    fn started(&mut self, _out: &mut VecDeque<Action<WorkAreaEvent>>) {}

    fn line(
        &mut self,
        line: &[u8],
        whole: bool,
        out: &mut VecDeque<Action<WorkAreaEvent>>,
    ) -> bool {
        let areas = match parse_work_areas(line) {
            Ok(areas) if whole => areas,
            _ => {
                out.push_back(Action::Tell(WorkAreaEvent::BadLine(
                    crate::screens::bad_output(line),
                )));
                return false;
            }
        };
        // A restarted screenfeed writes the whole layout again: no news when it is the same.
        if line != self.last_line.as_slice() {
            self.last_line = line.to_vec();
            self.latest = Some(areas.clone());
            out.push_back(Action::Tell(WorkAreaEvent::Changed(areas)));
        }
        false
    }

    fn ended(&mut self, _error: Option<&Error>, _out: &mut VecDeque<Action<WorkAreaEvent>>) {}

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

/// screenfeed's supervision without input or output, driven as [`ShortcutSession`] is: the
/// restart policy, the grace of a stop, and the latest layout.
pub struct WorkAreaSession {
    pub(crate) core: Core<Feed>,
}

impl WorkAreaSession {
    /// A session of screenfeed at `path` (named in errors); its first action is
    /// [`Action::Start`], with no arguments.
    pub fn new(path: impl Into<PathBuf>, policy: RestartPolicy) -> Self {
        let feed = Feed {
            latest: None,
            last_line: Vec::new(),
        };
        WorkAreaSession {
            core: Core::new(feed, path.into(), policy),
        }
    }

    /// The next thing to do, oldest first.
    pub fn next_action(&mut self) -> Option<Action<WorkAreaEvent>> {
        self.core.next_action()
    }

    /// The run asked for has started.
    pub fn started(&mut self, now: Instant) {
        self.core.started(now)
    }

    /// The run asked for could not be started: the session ends with `error`.
    pub fn start_failed(&mut self, error: Error) {
        self.core.start_failed(error)
    }

    /// A line of the running screenfeed, without its line feed.
    pub fn line(&mut self, line: &[u8], whole: bool) {
        self.core.line(line, whole)
    }

    /// The running screenfeed has ended, and every line it wrote has been fed in.
    pub fn ended(&mut self, end: ProgramEnd, now: Instant) {
        self.core.ended(end, now)
    }

    /// Time has passed.
    pub fn tick(&mut self, now: Instant) {
        self.core.tick(now)
    }

    /// When to call [`tick`](Self::tick) next.
    pub fn deadline(&self) -> Option<Instant> {
        self.core.deadline()
    }

    /// Ends the session, as [`ShortcutSession::stop`] does.
    pub fn stop(&mut self, grace: Duration, now: Instant) {
        self.core.stop(grace, now)
    }

    /// Whether the session has told its end.
    pub fn is_finished(&self) -> bool {
        self.core.is_finished()
    }

    /// The latest layout, the primary screen first; None before the first.
    pub fn current(&self) -> Option<&[WorkArea]> {
        self.core.logic.latest.as_deref()
    }
}

impl std::fmt::Debug for WorkAreaSession {
    fn fmt(&self, f: &mut std::fmt::Formatter<'_>) -> std::fmt::Result {
        f.debug_struct("WorkAreaSession")
            .field("current", &self.current())
            .field("finished", &self.core.is_finished())
            .finish()
    }
}
