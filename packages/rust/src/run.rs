//! The sessions run on `std::process` and threads, and the one-shot runs with a time limit.
//!
//! A supervised program has, besides the owner's threads: a timer thread, which ticks the session
//! at its deadlines and starts restarted runs; and for each run a reader, which feeds the lines
//! to the session and hands the events to the owner's callback on its own thread, and a waiter,
//! which sees the end even when the output stays open. One lock guards the session, and nothing
//! waits on the program under it: commands are written to an input that never blocks, and what
//! it cannot take at once waits for a writer thread, started only then. The caller of a start
//! pays for the process and the timer thread alone; the timer starts the first run's others.
//! The caller of a stop or a drop keeps the session's deadlines itself until the end, and where
//! the system can wait for one process's end with a limit (a pidfd, a kqueue), waits for the
//! run's end there, reaps it and tells it: no other thread stands between the end and the caller.

use std::collections::{HashMap, VecDeque};
use std::ffi::OsString;
use std::io::{self, BufRead, BufReader, Read, Write};
use std::panic::{self, AssertUnwindSafe};
use std::path::{Path, PathBuf};
use std::process::{Child, ChildStdin, ChildStdout, Command, ExitStatus, Stdio};
use std::sync::atomic::{AtomicBool, AtomicU64, Ordering};
use std::sync::mpsc::Sender;
use std::sync::{Arc, Condvar, Mutex, MutexGuard};
use std::thread::{self, ThreadId};
use std::time::{Duration, Instant};

use crate::error::Error;
use crate::platform;
use crate::policy::{EndFacts, RestartPolicy, RESTART_POLICY};
use crate::session::{Action, Logic, ProgramEnd, ReturnRequest, ShortcutSession, Supervision};

/// The longest line passed on; a longer one is cut there and the rest, up to its line feed,
/// dropped, so that a program printing without end cannot grow the owner's memory.
pub(crate) const LONGEST_LINE: usize = 64 * 1024;

/// How many events may wait for the owner's callback: past them, the run's reader waits, and so
/// does a program that writes faster than the owner takes its events, as with any unread pipe.
const WAITING_EVENTS: usize = 256;

/// How many commands may wait for a run that does not read them; past them, calls are refused.
pub(crate) const WAITING_COMMANDS: usize = 64;

/// Once a run has ended, its output is read to its end, unless a read has waited this long: then
/// a process it started holds the output open, and what the run wrote has been read.
const OUTPUT_SETTLE: Duration = Duration::from_millis(50);

/// How often an end is looked for where the system cannot wait for it without reaping it.
const EXIT_POLL: Duration = Duration::from_millis(10);

/// Where and how the programs are started.
#[derive(Debug, Clone)]
pub struct ProgramOptions {
    pub(crate) helpers: Option<PathBuf>,
    pub(crate) env: Vec<(OsString, OsString)>,
    pub(crate) policy: RestartPolicy,
}

impl Default for ProgramOptions {
    fn default() -> Self {
        ProgramOptions {
            helpers: None,
            env: Vec::new(),
            policy: RESTART_POLICY,
        }
    }
}

impl ProgramOptions {
    /// The folder of the programs; [`helpers_path(None)`](crate::helpers_path) by default.
    pub fn helpers(mut self, folder: impl AsRef<Path>) -> Self {
        self.helpers = Some(folder.as_ref().to_path_buf());
        self
    }

    /// A variable added to the environment the programs inherit from this process.
    pub fn env(mut self, key: impl Into<OsString>, value: impl Into<OsString>) -> Self {
        self.env.push((key.into(), value.into()));
        self
    }

    /// The restart policy of a supervised program; the guide's ([`RESTART_POLICY`]) by default.
    pub fn restart_policy(mut self, policy: RestartPolicy) -> Self {
        self.policy = policy;
        self
    }

    /// The path of one program; refused at once where the programs cannot run.
    pub(crate) fn program_path(&self, program: &'static str) -> Result<PathBuf, Error> {
        if let Some(source) = platform::refusal() {
            return Err(Error::StartFailed {
                program,
                path: PathBuf::from(program),
                source: Arc::new(source),
            });
        }
        let folder = match &self.helpers {
            Some(folder) => folder.clone(),
            None => crate::helpers::helpers_path_for(program)?,
        };
        Ok(folder.join(program))
    }

    pub(crate) fn command(&self, path: &Path) -> Command {
        let mut command = Command::new(path);
        command.envs(self.env.iter().map(|(key, value)| (key, value)));
        command
    }
}

/// The owner's callback for events.
pub(crate) type Sink<E> = Box<dyn FnMut(E) + Send>;

/// The current run, as the driver holds it.
struct Run {
    number: u64,
    child: Child,
    /// None once reaped.
    pid: Option<u32>,
    /// None once closed, or gone.
    input: Option<Arc<ChildStdin>>,
    /// What the input could not take at once, oldest first, for the writer thread.
    waiting: VecDeque<&'static [u8]>,
    writer: bool,
    /// Until the run's reader and waiter are started.
    output: Option<ChildStdout>,
    reading: Arc<Reading>,
    output_ended: bool,
    /// Its end once reaped, until the session is fed it.
    end: Option<ProgramEnd>,
    /// A wait for its end with a time limit, where the system has one: opened as it starts, so
    /// that a stop need not.
    end_wait: Option<Arc<platform::EndWait>>,
}

/// What the run's reader and waiter share: how the reader is getting on, for the waiter to tell
/// a held-open output from lines unread; and whether a stop's caller reaps the run itself.
#[derive(Default)]
struct Reading {
    reads: AtomicU64,
    in_read: AtomicBool,
    /// Set once, under the lock: the run's end is then the stop's caller's to see, reap and feed,
    /// and neither the reader nor the waiter takes the lock at the end, which that caller needs.
    reaped_by_stop: AtomicBool,
}

pub(crate) struct State<S: Supervision> {
    pub(crate) session: S,
    run: Option<Run>,
    runs: u64,
    events: VecDeque<S::Event>,
    sink: Option<Sink<S::Event>>,
    /// The thread that hands events to the callback now: one at a time, in order.
    delivering: Option<ThreadId>,
    readers_waiting: usize,
    /// Callers of stop or drop, outside the callback, waiting for the end: they tell it on
    /// their own thread, which then need not be woken twice for it, nor wait for the lock.
    enders_waiting: usize,
    end_told: bool,
    /// An end the driver caused (a callback's panic, a thread that could not start), told in
    /// place of the session's.
    failure: Option<Error>,
    answers: HashMap<ReturnRequest, Sender<Result<(), Error>>>,
    timer_deadline: Option<Instant>,
}

pub(crate) struct Shared<S: Supervision> {
    state: Mutex<State<S>>,
    /// For stop and drop, a reader waiting for room, and a waiter for the output's end.
    changed: Condvar,
    /// For the timer thread: the session's deadline has moved.
    timer: Condvar,
    /// For the writer: a command to write, or the input to close.
    commands: Condvar,
    options: ProgramOptions,
}

impl<S: Supervision> Shared<S> {
    pub(crate) fn lock(&self) -> MutexGuard<'_, State<S>> {
        // The owner's callback never runs under this lock; recover all the same.
        self.state
            .lock()
            .unwrap_or_else(|poisoned| poisoned.into_inner())
    }
}

fn wait<'a, T>(condvar: &Condvar, guard: MutexGuard<'a, T>) -> MutexGuard<'a, T> {
    condvar
        .wait(guard)
        .unwrap_or_else(|poisoned| poisoned.into_inner())
}

/// Waits until notified or the deadline, None for no deadline.
fn wait_until<'a, T>(
    condvar: &Condvar,
    guard: MutexGuard<'a, T>,
    deadline: Option<Instant>,
) -> MutexGuard<'a, T> {
    let left = match deadline {
        Some(deadline) => deadline.saturating_duration_since(Instant::now()),
        None => return wait(condvar, guard),
    };
    // A far deadline is waited for a day at a time, which no Condvar refuses.
    let left = left.min(Duration::from_secs(86_400));
    condvar
        .wait_timeout(guard, left)
        .map(|(guard, _)| guard)
        .unwrap_or_else(|poisoned| poisoned.into_inner().0)
}

/// A session run by threads of its own.
pub(crate) struct Supervised<S: Supervision> {
    pub(crate) shared: Arc<Shared<S>>,
}

impl<S: Supervision> Supervised<S> {
    /// Starts the first run on the caller's thread, so that a program that cannot be started is
    /// this call's error, and the threads that follow it.
    pub(crate) fn start(
        session: S,
        options: &ProgramOptions,
        sink: Sink<S::Event>,
    ) -> Result<Self, Error> {
        let shared = Arc::new(Shared {
            state: Mutex::new(State {
                session,
                run: None,
                runs: 0,
                events: VecDeque::new(),
                sink: Some(sink),
                delivering: None,
                readers_waiting: 0,
                enders_waiting: 0,
                end_told: false,
                failure: None,
                answers: HashMap::new(),
                timer_deadline: None,
            }),
            changed: Condvar::new(),
            timer: Condvar::new(),
            commands: Condvar::new(),
            options: options.clone(),
        });
        let mut state = shared.lock();
        // The session's first action is the first run's start.
        let _ = state.session.core_mut().next_action();
        let started = launch(&shared, &mut state, false)?;
        let timer = Arc::clone(&shared);
        let spawned = thread::Builder::new()
            .name(format!("{} timer", S::Logic::NAME))
            .spawn(move || keep_time(&timer));
        if let Err(error) = spawned {
            if let Some(run) = &mut state.run {
                let _ = run.child.kill();
                let _ = run.child.wait();
            }
            state.run = None;
            state.sink = None;
            return Err(start_failed(&state, error));
        }
        state.session.core_mut().started(started);
        apply(&shared, &mut state);
        drop(state);
        Ok(Supervised { shared })
    }

    /// Runs an owner's call on the session; None when the run has not read the commands already
    /// waiting for it.
    pub(crate) fn command<R>(&self, call: impl FnOnce(&mut S) -> R) -> Option<R> {
        let mut state = self.shared.lock();
        if commands_refused(&state) {
            return None;
        }
        let result = call(&mut state.session);
        apply(&self.shared, &mut state);
        Some(result)
    }

    /// The answer will not be waited for any more.
    pub(crate) fn forget_answer(&self, request: ReturnRequest) {
        self.shared.lock().answers.remove(&request);
    }

    /// The running program's process id; None between runs and after the end.
    pub(crate) fn pid(&self) -> Option<u32> {
        self.shared.lock().run.as_ref().and_then(|run| run.pid)
    }

    /// Closes the input; kills the run when it has not ended within `grace`; returns once it
    /// has ended and been reaped, and the end has been told (from the owner's callback, the end
    /// is told once the callback returns). The end's error.
    pub(crate) fn stop(&self, grace: Duration) -> Option<Error> {
        let mut state = self.shared.lock();
        let state = if state.delivering == Some(thread::current().id()) {
            // From the callback, the events follow the callback: the end is waited for alone.
            stop_session(&self.shared, &mut state, grace);
            wait_for_finish(&self.shared, state, false)
        } else {
            end_and_tell(&self.shared, state, grace)
        };
        let outcome = state.session.core().outcome().flatten();
        state.failure.clone().or(outcome)
    }
}

/// The end of a caller outside the callback, in stop or drop: ends the session within `grace`,
/// waits for the end and tells it on this thread, which keeps the deadlines meanwhile. The timer
/// thread is not woken for them, nor for the end: drop wakes it, to return.
fn end_and_tell<'a, S: Supervision>(
    shared: &'a Arc<Shared<S>>,
    mut state: MutexGuard<'a, State<S>>,
    grace: Duration,
) -> MutexGuard<'a, State<S>> {
    // Before the grace is set: the timer is not woken for it.
    state.enders_waiting += 1;
    stop_session(shared, &mut state, grace);
    let mut state = wait_for_finish(shared, state, true);
    state.enders_waiting -= 1;
    state
}

/// Hands on the events and keeps the session's deadlines on this thread, whatever the timer
/// thread is held up by, until the session has finished and, with `told`, its end has been told.
fn wait_for_finish<'a, S: Supervision>(
    shared: &'a Arc<Shared<S>>,
    mut state: MutexGuard<'a, State<S>>,
    told: bool,
) -> MutexGuard<'a, State<S>> {
    loop {
        state = deliver(shared, state);
        if state.session.core().is_finished() && (!told || state.end_told) {
            return state;
        }
        let now = Instant::now();
        match state.session.core().deadline() {
            Some(deadline) if deadline <= now => {
                state.session.core_mut().tick(now);
                apply(shared, &mut state);
            }
            deadline => state = wait_for_stopped(shared, state, deadline),
        }
    }
}

/// Whether the run has not read the commands already waiting for it, so that another is refused.
fn commands_refused<S: Supervision>(state: &State<S>) -> bool {
    state
        .run
        .as_ref()
        .map_or(false, |run| run.waiting.len() >= WAITING_COMMANDS)
}

impl Supervised<ShortcutSession> {
    /// A RETURN whose answer goes to `answer`; None when refused, as for [`command`](Self::command).
    pub(crate) fn request_return(
        &self,
        answer: Sender<Result<(), Error>>,
    ) -> Option<Result<ReturnRequest, Error>> {
        let mut state = self.shared.lock();
        if commands_refused(&state) {
            return None;
        }
        let request = state.session.request_return();
        if let Ok(request) = request {
            // Before the RETURN is written, so that its answer finds the caller.
            state.answers.insert(request, answer);
        }
        apply(&self.shared, &mut state);
        Some(request)
    }
}

impl<S: Supervision> Drop for Supervised<S> {
    /// Ends the run at once, with a kill, and reaps it.
    fn drop(&mut self) {
        let shared = &self.shared;
        let mut state = shared.lock();
        if state.delivering == Some(thread::current().id()) {
            // From the callback: the run's waiter reaps it, and the end follows the callback.
            stop_session(shared, &mut state, Duration::ZERO);
            return;
        }
        drop(end_and_tell(shared, state, Duration::ZERO));
        // A stop's caller left the timer waiting, so as not to pay for its wake-up: it returns now.
        shared.timer.notify_one();
    }
}

fn start_failed<S: Supervision>(state: &State<S>, error: io::Error) -> Error {
    Error::StartFailed {
        program: S::Logic::NAME,
        path: state.session.core().path().clone(),
        source: Arc::new(error),
    }
}

/// Starts a run: the process, and unless the caller is the owner's, its reader and waiter.
/// Returns the instant taken just before the spawn: the run's life cannot have begun earlier, so
/// a run that lived past the bound of a kill at start is never measured short of it, however
/// long this thread waits after the spawn.
fn launch<S: Supervision>(
    shared: &Arc<Shared<S>>,
    state: &mut State<S>,
    followers: bool,
) -> Result<Instant, Error> {
    let path = state.session.core().path().clone();
    let failed = |error| Error::StartFailed {
        program: S::Logic::NAME,
        path: path.clone(),
        source: Arc::new(error),
    };
    let mut command = shared.options.command(&path);
    command
        .args(state.session.core().arguments())
        .stdin(Stdio::piped())
        .stdout(Stdio::piped())
        .stderr(Stdio::null());
    let asked = Instant::now();
    let mut child = platform::spawn(&mut command).map_err(failed)?;
    let end_wait = platform::EndWait::open(child.id()).map(Arc::new);
    let input = child.stdin.take();
    if let Some(Err(error)) = input.as_ref().map(platform::never_block) {
        let _ = child.kill();
        let _ = child.wait();
        return Err(failed(error));
    }
    state.runs += 1;
    state.run = Some(Run {
        number: state.runs,
        pid: Some(child.id()),
        output: child.stdout.take(),
        child,
        input: input.map(Arc::new),
        waiting: VecDeque::new(),
        writer: false,
        reading: Arc::default(),
        output_ended: false,
        end: None,
        end_wait,
    });
    if followers {
        start_followers(shared, state);
    }
    Ok(asked)
}

/// Starts the run's waiter and reader; when either cannot start, the run is killed and reaped,
/// and the session ends with that failure.
fn start_followers<S: Supervision>(shared: &Arc<Shared<S>>, state: &mut State<S>) {
    let run = match state.run.as_mut() {
        Some(run) if run.output.is_some() => run,
        _ => return,
    };
    let (number, name) = (run.number, S::Logic::NAME);
    let pid = run.child.id();
    let waiter = Arc::clone(shared);
    let waiting = Arc::clone(&run.reading);
    let mut spawned = thread::Builder::new()
        .name(format!("{name} end"))
        .spawn(move || wait_for_end(&waiter, number, pid, &waiting))
        .map(drop);
    if let (Ok(()), Some(output)) = (&spawned, run.output.take()) {
        let reader = Arc::clone(shared);
        let reading = Arc::clone(&run.reading);
        spawned = thread::Builder::new()
            .name(format!("{name} output"))
            .spawn(move || read_output(&reader, number, output, &reading))
            .map(drop);
    }
    if let Err(error) = spawned {
        let _ = run.child.kill();
        let _ = run.child.wait();
        state.run = None;
        state.failure = Some(start_failed(state, error));
        let core = state.session.core_mut();
        let now = Instant::now();
        core.stop(Duration::ZERO, now);
        let killed = ProgramEnd {
            exit_code: None,
            signal: Some(9),
            owner_alive: true,
        };
        core.ended(killed, now);
    }
}

/// Writes a command at once when the input takes it, else leaves it to the writer thread.
fn write<S: Supervision>(shared: &Arc<Shared<S>>, run: &mut Run, mut line: &'static [u8]) {
    let input = match &run.input {
        Some(input) => Arc::clone(input),
        None => return,
    };
    if run.waiting.is_empty() {
        match (&*input).write(line) {
            Ok(written) if written == line.len() => return,
            Ok(written) => line = &line[written..],
            Err(error) if error.kind() == io::ErrorKind::WouldBlock => {}
            Err(error) if error.kind() == io::ErrorKind::Interrupted => {}
            // EPIPE: the run has gone; its end comes from the waiter.
            Err(_) => {
                run.input = None;
                return;
            }
        }
    }
    run.waiting.push_back(line);
    if run.writer {
        shared.commands.notify_all();
        return;
    }
    let writer = Arc::clone(shared);
    let number = run.number;
    let spawned = thread::Builder::new()
        .name(format!("{} input", S::Logic::NAME))
        .spawn(move || write_waiting(&writer, number, &input));
    match spawned {
        Ok(_) => run.writer = true,
        // No thread to wait for the input: these commands are lost, as a closed input's are.
        Err(_) => run.waiting.clear(),
    }
}

/// Carries out the session's actions; events wait for [`deliver`].
fn apply<S: Supervision>(shared: &Arc<Shared<S>>, state: &mut State<S>) {
    while let Some(action) = state.session.core_mut().next_action() {
        match action {
            Action::Start => match launch(shared, state, true) {
                Ok(started) => state.session.core_mut().started(started),
                Err(error) => state.session.core_mut().start_failed(error),
            },
            Action::Write(command) => {
                if let Some(run) = &mut state.run {
                    write(shared, run, command.as_bytes());
                }
            }
            Action::CloseInput => {
                if let Some(run) = &mut state.run {
                    // Closed once the writer, when there is one, lets go of it too.
                    run.input = None;
                    run.waiting.clear();
                    shared.commands.notify_all();
                }
            }
            Action::Kill => {
                if let Some(run) = &mut state.run {
                    // Reaped only by the waiter, under this lock: the pid is still the run's.
                    let _ = run.child.kill();
                }
            }
            Action::Tell(event) => state.events.push_back(event),
            Action::Answer { request, result } => {
                if let Some(answer) = state.answers.remove(&request) {
                    // A caller whose time limit has passed no longer listens.
                    let _ = answer.send(result);
                }
            }
        }
    }
    let finished = state.session.core().is_finished();
    if timer_must_wake(
        state.session.core().deadline(),
        state.timer_deadline,
        finished,
        state.enders_waiting,
    ) {
        shared.timer.notify_one();
    }
    if finished {
        shared.changed.notify_all();
    }
}

/// Whether the timer thread, waiting for `waited` (None: no deadline), must be woken: for a
/// deadline that has moved, so that it never wakes for nothing, and for the session's end; but
/// not while callers of stop or drop wait, who keep the deadlines themselves (drop then wakes it).
fn timer_must_wake(
    deadline: Option<Instant>,
    waited: Option<Instant>,
    finished: bool,
    enders_waiting: usize,
) -> bool {
    enders_waiting == 0 && (finished || deadline != waited)
}

/// Hands the waiting events to the owner's callback, unless another thread does so now: that
/// one hands these on too, after its own. A panic in the callback ends the run, and the callback
/// is not called again.
fn deliver<'a, S: Supervision>(
    shared: &'a Arc<Shared<S>>,
    mut state: MutexGuard<'a, State<S>>,
) -> MutexGuard<'a, State<S>> {
    if state.delivering.is_some() {
        return state;
    }
    state.delivering = Some(thread::current().id());
    let mut broken = None;
    while let Some(event) = state.events.pop_front() {
        let mut sink = match state.sink.take() {
            Some(sink) => sink,
            None => continue,
        };
        drop(state);
        let outcome = panic::catch_unwind(AssertUnwindSafe(|| sink(event)));
        state = shared.lock();
        match outcome {
            Ok(()) => state.sink = Some(sink),
            Err(payload) => {
                state.failure = Some(Error::CallbackPanicked {
                    message: panic_message(payload.as_ref()),
                });
                stop_session(shared, &mut state, Duration::ZERO);
                broken = Some(sink);
            }
        }
        if state.readers_waiting > 0 {
            shared.changed.notify_all();
        }
    }
    state.delivering = None;
    if state.session.core().is_finished() && !state.end_told {
        state.end_told = true;
        shared.changed.notify_all();
    }
    if let Some(sink) = broken {
        // The owner's closure is dropped outside the lock: its drop may call back into us.
        drop(state);
        drop(sink);
        state = shared.lock();
    }
    state
}

fn panic_message(payload: &(dyn std::any::Any + Send)) -> String {
    match (
        payload.downcast_ref::<&str>(),
        payload.downcast_ref::<String>(),
    ) {
        (Some(message), _) => message.to_string(),
        (_, Some(message)) => message.clone(),
        _ => "a panic without a message".to_string(),
    }
}

/// The run's reader: each line to the session, and the events to the owner on this thread.
fn read_output<S: Supervision>(
    shared: &Arc<Shared<S>>,
    number: u64,
    output: ChildStdout,
    reading: &Reading,
) {
    // What its start told (a restart) comes before its lines, also when it writes none.
    drop(deliver(shared, shared.lock()));
    if !read_lines(output, reading, |line, whole| {
        hand_on(shared, number, line, whole)
    }) || reading.reaped_by_stop.load(Ordering::SeqCst)
    {
        return;
    }
    let mut state = shared.lock();
    let stopping = state.session.core().is_stopping();
    if let Some(run) = state.run.as_mut().filter(|run| run.number == number) {
        run.output_ended = true;
        // Only the waiter waits for this, and not once the end is asked for: a stop's caller
        // is not woken for nothing just as the run ends.
        if !stopping {
            shared.changed.notify_all();
        }
    }
}

/// Reads the output to its end as lines within [`LONGEST_LINE`], each with whether it is whole
/// (came with its line feed, not cut); false when `each` said to stop.
fn read_lines(
    output: impl Read,
    reading: &Reading,
    mut each: impl FnMut(&[u8], bool) -> bool,
) -> bool {
    let mut reader = BufReader::new(output);
    let mut line = Vec::new();
    let mut cut = false;
    loop {
        reading.reads.fetch_add(1, Ordering::SeqCst);
        reading.in_read.store(true, Ordering::SeqCst);
        let filled = reader.fill_buf();
        reading.in_read.store(false, Ordering::SeqCst);
        let buffer = match filled {
            Ok([]) => break,
            Ok(buffer) => buffer,
            Err(error) if error.kind() == io::ErrorKind::Interrupted => continue,
            // A read that fails ends the output as its end does.
            Err(_) => break,
        };
        let end = buffer.iter().position(|byte| *byte == b'\n');
        let piece = &buffer[..end.unwrap_or(buffer.len())];
        let room = LONGEST_LINE - line.len();
        line.extend_from_slice(&piece[..piece.len().min(room)]);
        cut |= piece.len() > room;
        let used = end.map_or(buffer.len(), |end| end + 1);
        reader.consume(used);
        if end.is_some() {
            let whole = !cut;
            cut = false;
            if !each(&line, whole) {
                return false;
            }
            line.clear();
        }
    }
    // A line cut off by the end of the output is no whole line.
    (line.is_empty() && !cut) || each(&line, false)
}

/// One line of run `number` to the session and its events to the owner; false when that run's
/// end has been fed in already, so that its lines are no longer the session's.
fn hand_on<S: Supervision>(shared: &Arc<Shared<S>>, number: u64, line: &[u8], whole: bool) -> bool {
    let mut state = shared.lock();
    if state.run.as_ref().map(|run| run.number) != Some(number) {
        return false;
    }
    state.session.core_mut().line(line, whole);
    apply(shared, &mut state);
    let me = Some(thread::current().id());
    while state.events.len() >= WAITING_EVENTS
        && state.delivering.is_some()
        && state.delivering != me
    {
        state.readers_waiting += 1;
        state = wait(&shared.changed, state);
        state.readers_waiting -= 1;
    }
    drop(deliver(shared, state));
    true
}

/// The run's writer: writes what the input could not take at once, waiting for it to take
/// more without the lock.
fn write_waiting<S: Supervision>(shared: &Arc<Shared<S>>, number: u64, input: &ChildStdin) {
    let mut state = shared.lock();
    loop {
        let run = match state.run.as_mut() {
            Some(run) if run.number == number && run.input.is_some() => run,
            // Closed, or the run has ended: this last hold of the input lets it close.
            _ => return,
        };
        let line = match run.waiting.front_mut() {
            Some(line) => line,
            None => {
                state = wait(&shared.commands, state);
                continue;
            }
        };
        let mut writing = input;
        match writing.write(line) {
            Ok(written) if written == line.len() => {
                run.waiting.pop_front();
            }
            Ok(written) => *line = &line[written..],
            Err(error)
                if matches!(
                    error.kind(),
                    io::ErrorKind::WouldBlock | io::ErrorKind::Interrupted
                ) =>
            {
                drop(state);
                platform::wait_writable(input);
                state = shared.lock();
            }
            Err(_) => {
                run.input = None;
                run.waiting.clear();
                return;
            }
        }
    }
}

/// The run's waiter: sees the end even when the output stays open, reaps the run, waits for
/// its last lines, and feeds the end to the session.
fn wait_for_end<S: Supervision>(shared: &Arc<Shared<S>>, number: u64, pid: u32, reading: &Reading) {
    // Where the system cannot wait without reaping, try_wait is looked at again and again.
    let _ = platform::wait_ended(pid);
    if reading.reaped_by_stop.load(Ordering::SeqCst) {
        return;
    }
    let mut state = shared.lock();
    loop {
        let owner = state.session.core().owner_pid();
        match state.run.as_mut() {
            Some(run) if run.number == number => {
                if reap(run, owner) {
                    break;
                }
            }
            _ => return,
        }
        drop(state);
        thread::sleep(EXIT_POLL);
        state = shared.lock();
    }
    loop {
        let run = match state.run.as_ref() {
            Some(run) if run.number == number => run,
            _ => return,
        };
        // Once the end is asked for, the ending run's lines are no news: nothing to wait for.
        if run.output_ended || state.session.core().is_stopping() {
            break;
        }
        let reads = reading.reads.load(Ordering::SeqCst);
        let blocked = reading.in_read.load(Ordering::SeqCst);
        state = wait_until(
            &shared.changed,
            state,
            Instant::now().checked_add(OUTPUT_SETTLE),
        );
        let still =
            reading.in_read.load(Ordering::SeqCst) && reading.reads.load(Ordering::SeqCst) == reads;
        if blocked && still {
            break;
        }
    }
    feed_end(shared, &mut state);
    if state.enders_waiting == 0 {
        drop(deliver(shared, state));
    }
}

/// Reaps the run once it has ended, unless it has been already, and keeps its end for the
/// session; false while it runs.
fn reap(run: &mut Run, owner: Option<u32>) -> bool {
    if run.pid.is_none() {
        return true;
    }
    let status = match run.child.try_wait() {
        Ok(Some(status)) => Some(status),
        Ok(None) => return false,
        // Reaped by someone else (SIGCHLD ignored, say): an end of no known status.
        Err(_) => None,
    };
    run.pid = None;
    run.end = Some(ProgramEnd {
        exit_code: status.and_then(|status| status.code()),
        signal: status.and_then(platform::signal),
        owner_alive: owner.map_or(true, platform::is_alive),
    });
    true
}

/// A stop's or a drop's wait until `deadline` (None: none) for the run's end or another change.
/// Where the system can wait for one process's end with a limit, the caller waits for the run's
/// end itself and reaps it: no other thread then stands between the end and the caller.
fn wait_for_stopped<'a, S: Supervision>(
    shared: &'a Arc<Shared<S>>,
    state: MutexGuard<'a, State<S>>,
    deadline: Option<Instant>,
) -> MutexGuard<'a, State<S>> {
    // Not once reaped: the waiter then feeds the end at once, as the end is asked for.
    let (number, end_wait) = match &state.run {
        Some(Run {
            number,
            pid: Some(_),
            end_wait: Some(end_wait),
            reading,
            ..
        }) => {
            reading.reaped_by_stop.store(true, Ordering::SeqCst);
            (*number, Arc::clone(end_wait))
        }
        _ => return wait_until(&shared.changed, state, deadline),
    };
    drop(state);
    end_wait.wait(deadline.map_or(Duration::MAX, |deadline| {
        deadline.saturating_duration_since(Instant::now())
    }));
    let mut state = shared.lock();
    // The end was asked for: whether the owner lives explains nothing of it.
    let reaped = state
        .run
        .as_mut()
        .filter(|run| run.number == number)
        .map_or(false, |run| reap(run, None));
    if reaped {
        feed_end(shared, &mut state);
    }
    state
}

/// Feeds the session the end of a run that has been reaped, and lets go of the run.
fn feed_end<S: Supervision>(shared: &Arc<Shared<S>>, state: &mut State<S>) {
    let end = match state.run.as_ref().and_then(|run| run.end) {
        Some(end) => end,
        None => return,
    };
    state.run = None;
    state.session.core_mut().ended(end, Instant::now());
    apply(shared, state);
    shared.commands.notify_all();
    shared.changed.notify_all();
}

/// The owner's end of the session. A run reaped before it, whose last lines the waiter may still
/// be waiting for, ended unasked: its end is fed first, so that the stop finds it ended.
fn stop_session<S: Supervision>(shared: &Arc<Shared<S>>, state: &mut State<S>, grace: Duration) {
    feed_end(shared, state);
    state.session.core_mut().stop(grace, Instant::now());
    apply(shared, state);
}

/// The timer thread: ticks the session at its deadlines (the start limit, a stop's grace, a
/// restart's delay) until it has finished; idle, it waits without a deadline.
fn keep_time<S: Supervision>(shared: &Arc<Shared<S>>) {
    let mut state = shared.lock();
    // The first run was started on the owner's thread, which this thread spares its followers.
    start_followers(shared, &mut state);
    apply(shared, &mut state);
    while !state.session.core().is_finished() {
        let deadline = state.session.core().deadline();
        state.timer_deadline = deadline;
        let now = Instant::now();
        match deadline {
            Some(deadline) if deadline <= now => {
                state.session.core_mut().tick(now);
                apply(shared, &mut state);
            }
            deadline => state = wait_until(&shared.timer, state, deadline),
        }
    }
    // An end told here (a restart that could not start) has no other thread to tell it, but
    // for a stop's or a drop's caller waiting for it.
    if state.enders_waiting == 0 {
        drop(deliver(shared, state));
    }
}

/// The facts of a look's or a stamp's end: nobody asks for it, it has no start limit and no owner.
pub(crate) fn one_shot_end(
    program: &'static str,
    path: PathBuf,
    status: ExitStatus,
    wrote_line: bool,
    started: Instant,
) -> EndFacts {
    EndFacts {
        program,
        path,
        exit_code: status.code(),
        signal: platform::signal(status),
        asked: false,
        timed_out: None,
        stop_timed_out: None,
        wrote_line,
        lasted: started.elapsed(),
        owner_gone: None,
        one_shot: true,
    }
}

/// Waits for a one-shot program's end until the deadline (None: for ever); past it, the
/// program is killed and reaped, and the error is [`Error::Timeout`].
pub(crate) fn wait_with_limit(
    child: &mut Child,
    what: &'static str,
    limit: Duration,
    deadline: Option<Instant>,
) -> Result<ExitStatus, Error> {
    let mut pause = Duration::from_millis(1);
    loop {
        if let Ok(Some(status)) = child.try_wait() {
            return Ok(status);
        }
        let left = deadline.map(|deadline| deadline.saturating_duration_since(Instant::now()));
        if left == Some(Duration::ZERO) {
            let _ = child.kill();
            let _ = child.wait();
            return Err(Error::Timeout { what, limit });
        }
        // No std call waits for a child with a time limit: look again, less often as it lasts.
        thread::sleep(left.map_or(pause, |left| pause.min(left)));
        pause = (pause * 2).min(Duration::from_millis(50));
    }
}

/// The time limit of a one-shot call: refused when zero, None (no limit) when too far to say.
pub(crate) fn deadline_of(what: &'static str, limit: Duration) -> Result<Option<Instant>, Error> {
    if limit.is_zero() {
        return Err(Error::InvalidArgument(
            crate::error::InvalidArgument::ZeroLimit(what),
        ));
    }
    Ok(Instant::now().checked_add(limit))
}

#[cfg(test)]
mod tests {
    use super::*;

    fn lines_of(output: &[u8]) -> Vec<(Vec<u8>, bool)> {
        let mut lines = Vec::new();
        let ended = read_lines(output, &Reading::default(), |line, whole| {
            lines.push((line.to_vec(), whole));
            true
        });
        assert!(ended);
        lines.push((b"(end)".to_vec(), true));
        lines
    }

    #[test]
    fn output_is_cut_into_bounded_lines() {
        let long = vec![b'x'; LONGEST_LINE + 10];
        let exact = vec![b'y'; LONGEST_LINE];
        let mut flood = long.clone();
        flood.extend_from_slice(b"\nREADY\n");
        flood.extend_from_slice(&exact);
        flood.extend_from_slice(b"\n\n\xff\nREA");
        let end = (b"(end)".to_vec(), true);
        assert_eq!(
            lines_of(&flood),
            vec![
                (long[..LONGEST_LINE].to_vec(), false),
                (b"READY".to_vec(), true),
                (exact, true),
                (Vec::new(), true),
                (b"\xff".to_vec(), true),
                (b"REA".to_vec(), false),
                end.clone(),
            ]
        );
        assert_eq!(lines_of(b""), vec![end.clone()]);
        assert_eq!(
            lines_of(&long),
            vec![(long[..LONGEST_LINE].to_vec(), false), end]
        );
    }
}
