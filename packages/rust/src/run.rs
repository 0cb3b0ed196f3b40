//! Runs of the programs on `std::process` and threads: a program kept running under the restart
//! policy, with its lines read on a thread of their own, and the one-shot runs with a time limit.

use std::ffi::OsString;
use std::io::{self, BufRead, BufReader, Read, Write};
use std::os::unix::process::ExitStatusExt;
use std::path::{Path, PathBuf};
use std::process::{Child, ChildStdin, Command, ExitStatus, Stdio};
use std::sync::mpsc::{self, Receiver, RecvTimeoutError, SyncSender};
use std::sync::{Arc, Condvar, Mutex, MutexGuard};
use std::thread::{self, JoinHandle, ThreadId};
use std::time::{Duration, Instant};

use crate::error::Error;
use crate::policy::{end_error, EndFacts, Restart, RestartCount, RestartPolicy, RESTART_POLICY};

/// The longest line passed on; a longer one is cut there and the rest, up to its line feed,
/// dropped, so that a program printing without end cannot grow the owner's memory.
pub(crate) const LONGEST_LINE: usize = 64 * 1024;

/// How many messages may wait for the supervisor: past them, the reading thread waits, and so
/// does a program that writes faster than the owner takes its events, as with any unread pipe.
const WAITING_MESSAGES: usize = 256;

/// How often an ended run's exit is looked for once its output has closed or it has been killed:
/// its output may close a moment before it ends, or stay open in a process it started.
const EXIT_POLL: Duration = Duration::from_millis(5);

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
    pub fn helpers(mut self, folder: impl Into<PathBuf>) -> Self {
        self.helpers = Some(folder.into());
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

    /// The path of one program.
    pub(crate) fn program_path(&self, program: &str) -> Result<PathBuf, Error> {
        let folder = match &self.helpers {
            Some(folder) => folder.clone(),
            None => crate::helpers::helpers_path(None)?,
        };
        Ok(folder.join(program))
    }

    pub(crate) fn command(&self, path: &Path) -> Command {
        let mut command = Command::new(path);
        command.envs(self.env.iter().map(|(key, value)| (key, value)));
        command
    }
}

/// What a supervised program's own logic is: its command line, what its lines mean, what a new
/// run needs. Its methods are called with the supervisor's lock held, so they only record and
/// write; events are handed to the owner after the lock is released.
pub(crate) trait Program: Send + 'static {
    type Event: Send + 'static;
    const NAME: &'static str;

    fn arguments(&self) -> Vec<String>;
    /// chordwatch's owner pid, so that an end of the owner watch is told apart.
    fn owner_pid(&self) -> Option<u32>;
    /// How long to wait for the line that says the program is ready; None: no such line.
    fn ready_limit(&self) -> Option<Duration>;
    /// A run has just started, with its input.
    fn started(&mut self, input: &mut Input);
    /// A line of the current run, `whole` when it came with its line feed and within
    /// [`LONGEST_LINE`]; returns whether it says the program is ready.
    fn line(&mut self, line: &[u8], whole: bool, events: &mut Vec<Self::Event>) -> bool;
    /// The run has ended, with the error its end means.
    fn ended(&mut self, error: Option<&Error>);
    fn restart_event(error: Error, restarts: u32, delay: Duration) -> Self::Event;
    fn end_event(error: Option<Error>) -> Self::Event;
}

/// The standard input of the current run, when one runs.
pub(crate) struct Input(Option<ChildStdin>);

impl Input {
    /// Writes one command line; false when no run takes it (none runs, or it has ended).
    pub(crate) fn send(&mut self, line: &[u8]) -> bool {
        let written = match &mut self.0 {
            Some(input) => input.write_all(line).is_ok(),
            None => return false,
        };
        if !written {
            // EPIPE: the run has gone; its end is reported by the supervisor.
            self.0 = None;
        }
        written
    }

    pub(crate) fn is_open(&self) -> bool {
        self.0.is_some()
    }
}

/// What the supervisor thread and the owner's threads share.
pub(crate) struct State<P> {
    pub(crate) program: P,
    pub(crate) input: Input,
    pub(crate) pid: Option<u32>,
    stopping: bool,
    kill: bool,
    /// The grace of a stop that the run outlived, once it is to be killed for that.
    grace_passed: Option<Duration>,
    finished: bool,
    wake: SyncSender<Message>,
}

pub(crate) struct Shared<P> {
    state: Mutex<State<P>>,
    finished: Condvar,
}

impl<P> Shared<P> {
    pub(crate) fn lock(&self) -> MutexGuard<'_, State<P>> {
        // A panic in the owner's callback never happens under this lock; recover all the same.
        self.state
            .lock()
            .unwrap_or_else(|poisoned| poisoned.into_inner())
    }
}

enum Message {
    Line {
        run: u64,
        line: Vec<u8>,
        whole: bool,
    },
    OutputEnded {
        run: u64,
    },
    /// The owner asked for an end, or for a kill.
    Wake,
}

/// The owner's callback for events.
pub(crate) type Sink<E> = Box<dyn FnMut(E) + Send>;

/// A program kept running by a thread of its own.
pub(crate) struct Supervised<P> {
    pub(crate) shared: Arc<Shared<P>>,
    thread: Mutex<Option<JoinHandle<()>>>,
    thread_id: ThreadId,
}

impl<P: Program> Supervised<P> {
    /// Starts the first run and waits for it to be started, so that a program that cannot be
    /// started is this call's error; a thread of its own then supervises it.
    pub(crate) fn start(
        program: P,
        options: &ProgramOptions,
        sink: Sink<P::Event>,
    ) -> Result<Self, Error> {
        let path = options.program_path(P::NAME)?;
        let (wake, messages) = mpsc::sync_channel(WAITING_MESSAGES);
        let shared = Arc::new(Shared {
            state: Mutex::new(State {
                program,
                input: Input(None),
                pid: None,
                stopping: false,
                kill: false,
                grace_passed: None,
                finished: false,
                wake: wake.clone(),
            }),
            finished: Condvar::new(),
        });
        let launcher = Launcher {
            shared: Arc::clone(&shared),
            options: options.clone(),
            path: path.clone(),
            wake,
            runs: 0,
        };
        let mut supervisor = Supervisor {
            launcher,
            messages,
            sink,
            policy: options.policy,
        };
        let (started, first) = mpsc::channel();
        let thread = thread::Builder::new()
            .name(format!("{} supervisor", P::NAME))
            .spawn(move || match supervisor.launcher.launch() {
                Ok(run) => {
                    let _ = started.send(Ok(()));
                    supervisor.supervise(run);
                }
                Err(error) => {
                    let _ = started.send(Err(error));
                }
            })
            .map_err(|error| Error::StartFailed {
                program: P::NAME,
                path,
                source: Arc::new(error),
            })?;
        let thread_id = thread.thread().id();
        // The thread sends before it ends, whatever happens in the launch.
        if let Ok(Err(error)) = first.recv() {
            let _ = thread.join();
            return Err(error);
        }
        Ok(Supervised {
            shared,
            thread: Mutex::new(Some(thread)),
            thread_id,
        })
    }

    /// Closes the input, which ends chordwatch and screenfeed at once; kills the run when it has
    /// not ended within `grace`; returns once it has ended and been reaped, and the end event
    /// has been handed out.
    pub(crate) fn stop(&self, grace: Duration) {
        self.ask_end(false, None);
        if thread::current().id() == self.thread_id {
            // Called from the owner's callback: the supervisor finishes once the callback returns.
            return;
        }
        if !self.wait_finished(grace) {
            self.ask_end(true, Some(grace));
            self.wait_finished(Duration::MAX);
        }
        self.join();
    }
}

impl<P> Supervised<P> {
    /// Asks for the end: by closing the input, or by a kill, after the grace that passed or at once.
    fn ask_end(&self, kill: bool, grace_passed: Option<Duration>) {
        let mut state = self.shared.lock();
        state.stopping = true;
        state.kill |= kill;
        state.grace_passed = state.grace_passed.or(grace_passed);
        state.input = Input(None);
        // Never waits, under the lock: a full queue is read by a supervisor that sees the flags.
        let _ = state.wake.try_send(Message::Wake);
    }

    /// True when the supervision has finished within the limit.
    fn wait_finished(&self, limit: Duration) -> bool {
        let deadline = Instant::now().checked_add(limit);
        let mut state = self.shared.lock();
        while !state.finished {
            let left = match deadline {
                Some(deadline) => match deadline.checked_duration_since(Instant::now()) {
                    Some(left) if !left.is_zero() => left,
                    _ => return false,
                },
                None => Duration::from_secs(3600),
            };
            state = self
                .shared
                .finished
                .wait_timeout(state, left)
                .map(|(state, _)| state)
                .unwrap_or_else(|poisoned| poisoned.into_inner().0);
        }
        true
    }

    fn join(&self) {
        let thread = self
            .thread
            .lock()
            .unwrap_or_else(|poisoned| poisoned.into_inner())
            .take();
        if let Some(thread) = thread {
            let _ = thread.join();
        }
    }
}

impl<P> Drop for Supervised<P> {
    /// Ends the run at once, with a kill, and reaps it.
    fn drop(&mut self) {
        self.ask_end(true, None);
        if thread::current().id() != self.thread_id {
            self.join();
        }
    }
}

/// Starts runs: the process, its input in the shared state, its output on a reading thread.
struct Launcher<P> {
    shared: Arc<Shared<P>>,
    options: ProgramOptions,
    path: PathBuf,
    wake: SyncSender<Message>,
    runs: u64,
}

struct Run {
    child: Child,
    number: u64,
    started: Instant,
}

impl<P: Program> Launcher<P> {
    fn launch(&mut self) -> Result<Run, Error> {
        let shared = Arc::clone(&self.shared);
        let mut state = shared.lock();
        self.spawn(&mut state)
    }

    /// Starts the next run unless the owner has asked for the end: decided under the lock that
    /// stop() takes, so that a stop landing after a restart's wait and before this start
    /// starts nothing either.
    fn relaunch(&mut self) -> Option<Result<Run, Error>> {
        let shared = Arc::clone(&self.shared);
        let mut state = shared.lock();
        if state.stopping {
            return None;
        }
        Some(self.spawn(&mut state))
    }

    fn spawn(&mut self, state: &mut State<P>) -> Result<Run, Error> {
        let mut command = self.options.command(&self.path);
        command
            .args(state.program.arguments())
            .stdin(Stdio::piped())
            .stdout(Stdio::piped())
            .stderr(Stdio::null());
        let mut child = command.spawn().map_err(|error| Error::StartFailed {
            program: P::NAME,
            path: self.path.clone(),
            source: Arc::new(error),
        })?;
        self.runs += 1;
        let number = self.runs;
        if let Some(output) = child.stdout.take() {
            let wake = self.wake.clone();
            let reader = thread::Builder::new()
                .name(format!("{} output", P::NAME))
                .spawn(move || read_lines(output, number, &wake));
            if let Err(error) = reader {
                let _ = child.kill();
                let _ = child.wait();
                return Err(Error::StartFailed {
                    program: P::NAME,
                    path: self.path.clone(),
                    source: Arc::new(error),
                });
            }
        }
        state.input = Input(child.stdin.take());
        state.pid = Some(child.id());
        state.program.started(&mut state.input);
        Ok(Run {
            child,
            number,
            started: Instant::now(),
        })
    }
}

/// Reads a run's output line by line until it ends, as messages to the supervisor.
fn read_lines(output: impl Read, run: u64, wake: &SyncSender<Message>) {
    let mut reader = BufReader::new(output);
    let mut line = Vec::new();
    let mut cut = false;
    loop {
        let buffer = match reader.fill_buf() {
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
            let line = std::mem::take(&mut line);
            cut = false;
            if wake.send(Message::Line { run, line, whole }).is_err() {
                return;
            }
        }
    }
    // A line cut off by the end of the output is no whole line.
    if !line.is_empty() || cut {
        let _ = wake.send(Message::Line {
            run,
            line,
            whole: false,
        });
    }
    let _ = wake.send(Message::OutputEnded { run });
}

/// Marks the supervision finished when dropped.
struct Finish<P>(Arc<Shared<P>>);

impl<P> Drop for Finish<P> {
    fn drop(&mut self) {
        self.0.lock().finished = true;
        self.0.finished.notify_all();
    }
}

/// The supervisor thread's side: follows each run to its end and decides what follows it.
struct Supervisor<P: Program> {
    launcher: Launcher<P>,
    messages: Receiver<Message>,
    sink: Sink<P::Event>,
    policy: RestartPolicy,
}

impl<P: Program> Supervisor<P> {
    fn supervise(&mut self, first: Run) {
        // Set also when the owner's callback panics, so that no stop() waits for ever.
        let _finish = Finish(Arc::clone(&self.launcher.shared));
        let mut count = RestartCount::default();
        let mut run = first;
        let error = loop {
            let facts = self.follow(&mut run);
            let error = end_error(&facts);
            {
                let mut state = self.launcher.shared.lock();
                state.input = Input(None);
                state.pid = None;
                state.program.ended(error.as_ref());
                // An end the owner asked for is never restarted; its error, if any, is the
                // end's (a status 0 or the crate's own kill has none).
                if state.stopping {
                    break error;
                }
            }
            let error = match error {
                Some(error) if error.is_restarted() => error,
                other => break other,
            };
            let (delay, restarts) = match self.policy.after_end(&mut count, facts.lasted) {
                Restart::After { delay, restarts } => (delay, restarts),
                Restart::GiveUp { restarts } => {
                    break Some(Error::CrashLoop {
                        restarts,
                        last: Box::new(error),
                    })
                }
            };
            if !self.wait_unless_stopped(delay) {
                break None;
            }
            run = match self.launcher.relaunch() {
                Some(Ok(run)) => run,
                Some(Err(error)) => break Some(error),
                None => break None,
            };
            (self.sink)(P::restart_event(error, restarts, delay));
        };
        (self.sink)(P::end_event(error));
    }

    /// Waits out a restart delay; false when the owner asked for the end meanwhile.
    fn wait_unless_stopped(&self, delay: Duration) -> bool {
        let deadline = Instant::now() + delay;
        loop {
            if self.launcher.shared.lock().stopping {
                return false;
            }
            let left = deadline.saturating_duration_since(Instant::now());
            if left.is_zero() {
                return true;
            }
            let _ = self.messages.recv_timeout(left);
        }
    }

    /// Hands the run's lines on until it has ended; how it ended.
    fn follow(&mut self, run: &mut Run) -> EndFacts {
        let ready_limit = self.launcher.shared.lock().program.ready_limit();
        let mut ready = ready_limit.is_none();
        let mut output_ended = false;
        let mut killed = false;
        let mut timed_out = None;
        let mut stop_timed_out = None;
        let mut wrote_line = false;
        let status = loop {
            if output_ended || killed {
                if let Ok(Some(status)) = run.child.try_wait() {
                    break status;
                }
            }
            if !killed {
                let kill = {
                    let state = self.launcher.shared.lock();
                    state.kill.then_some(state.grace_passed)
                };
                if let Some(grace_passed) = kill {
                    stop_timed_out = grace_passed;
                    let _ = run.child.kill();
                    killed = true;
                }
            }
            let wait = match ready_limit {
                _ if output_ended || killed => EXIT_POLL,
                Some(limit) if !ready => limit.saturating_sub(run.started.elapsed()),
                _ => Duration::from_secs(3600),
            };
            match self.messages.recv_timeout(wait) {
                Ok(Message::Line {
                    run: number,
                    line,
                    whole,
                }) if number == run.number => {
                    wrote_line = true;
                    ready |= self.hand_on(&line, whole);
                }
                Ok(Message::OutputEnded { run: number }) if number == run.number => {
                    output_ended = true;
                }
                Ok(_) => {}
                Err(RecvTimeoutError::Timeout) => {
                    if !ready && !killed && run.started.elapsed() >= ready_limit.unwrap_or_default()
                    {
                        timed_out = ready_limit;
                        let _ = run.child.kill();
                        killed = true;
                    }
                }
                // The launcher keeps a sender: never seen.
                Err(RecvTimeoutError::Disconnected) => output_ended = true,
            }
        };
        self.facts(run, status, timed_out, stop_timed_out, wrote_line)
    }

    /// One line to the program's logic and its events to the owner; whether it says ready.
    fn hand_on(&mut self, line: &[u8], whole: bool) -> bool {
        let mut events = Vec::new();
        let ready = {
            let mut state = self.launcher.shared.lock();
            let ready = state.program.line(line, whole, &mut events);
            // Once the owner has asked for the end, the lines of the ending run are no news.
            if state.stopping {
                events.clear();
            }
            ready
        };
        for event in events {
            (self.sink)(event);
        }
        ready
    }

    fn facts(
        &self,
        run: &Run,
        status: ExitStatus,
        timed_out: Option<Duration>,
        stop_timed_out: Option<Duration>,
        wrote_line: bool,
    ) -> EndFacts {
        let state = self.launcher.shared.lock();
        let asked = state.stopping;
        let owner_pid = state.program.owner_pid();
        let owner_gone =
            owner_pid.filter(|pid| status.code() == Some(0) && !asked && !is_alive(*pid));
        EndFacts {
            program: P::NAME,
            path: self.launcher.path.clone(),
            exit_code: status.code(),
            signal: status.signal(),
            asked,
            timed_out,
            stop_timed_out,
            wrote_line,
            lasted: run.started.elapsed(),
            owner_gone,
            one_shot: false,
        }
    }
}

/// True when the pid names a process; one of another user counts, as it does for chordwatch.
fn is_alive(pid: u32) -> bool {
    extern "C" {
        fn kill(pid: i32, signal: i32) -> i32;
    }
    const EPERM: i32 = 1;
    let pid = match i32::try_from(pid) {
        Ok(pid) if pid > 0 => pid,
        _ => return false,
    };
    // SAFETY: signal 0 sends nothing; the call only checks that the process exists.
    let result = unsafe { kill(pid, 0) };
    result == 0 || io::Error::last_os_error().raw_os_error() == Some(EPERM)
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
        signal: status.signal(),
        asked: false,
        timed_out: None,
        stop_timed_out: None,
        wrote_line,
        lasted: started.elapsed(),
        owner_gone: None,
        one_shot: true,
    }
}

/// Waits for a one-shot program's end; past the limit it is killed, reaped, and the error is
/// [`Error::Timeout`].
pub(crate) fn wait_with_limit(
    child: &mut Child,
    what: &'static str,
    limit: Duration,
) -> Result<ExitStatus, Error> {
    let deadline = Instant::now() + limit;
    let mut pause = Duration::from_millis(1);
    loop {
        if let Ok(Some(status)) = child.try_wait() {
            return Ok(status);
        }
        let left = deadline.saturating_duration_since(Instant::now());
        if left.is_zero() {
            let _ = child.kill();
            let _ = child.wait();
            return Err(Error::Timeout { what, limit });
        }
        // No std call waits for a child with a time limit: look again, less often as it lasts.
        thread::sleep(pause.min(left));
        pause = (pause * 2).min(Duration::from_millis(50));
    }
}

#[cfg(test)]
mod tests {
    use super::*;

    fn lines_of(output: &[u8]) -> Vec<(Vec<u8>, bool)> {
        let (wake, messages) = mpsc::sync_channel(16);
        let output = output.to_vec();
        let reader = thread::spawn(move || read_lines(&output[..], 7, &wake));
        let mut lines = Vec::new();
        for message in messages {
            match message {
                Message::Line { run, line, whole } => {
                    assert_eq!(run, 7);
                    lines.push((line, whole));
                }
                Message::OutputEnded { run } => {
                    assert_eq!(run, 7);
                    lines.push((b"(end)".to_vec(), true));
                }
                Message::Wake => unreachable!(),
            }
        }
        reader.join().unwrap();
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

    /// A program with no logic of its own, for the launcher alone.
    struct Plain;

    impl Program for Plain {
        type Event = ();
        const NAME: &'static str = "plain";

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
        fn line(&mut self, _line: &[u8], _whole: bool, _events: &mut Vec<()>) -> bool {
            false
        }
        fn ended(&mut self, _error: Option<&Error>) {}
        fn restart_event(_error: Error, _restarts: u32, _delay: Duration) {}
        fn end_event(_error: Option<Error>) {}
    }

    #[test]
    fn a_stop_between_a_restart_s_wait_and_its_start_starts_nothing() {
        let (wake, _messages) = mpsc::sync_channel(WAITING_MESSAGES);
        let shared = Arc::new(Shared {
            state: Mutex::new(State {
                program: Plain,
                input: Input(None),
                pid: None,
                stopping: false,
                kill: false,
                grace_passed: None,
                finished: false,
                wake: wake.clone(),
            }),
            finished: Condvar::new(),
        });
        let mut launcher = Launcher {
            shared: Arc::clone(&shared),
            options: ProgramOptions::default(),
            path: PathBuf::from("true"),
            wake,
            runs: 0,
        };
        // The wait has ended; the owner's stop lands before the start.
        shared.lock().stopping = true;
        assert!(launcher.relaunch().is_none());
        assert_eq!((launcher.runs, shared.lock().pid), (0, None));
        shared.lock().stopping = false;
        let mut run = launcher.relaunch().unwrap().unwrap();
        assert_eq!(shared.lock().pid, Some(run.child.id()));
        run.child.wait().unwrap();
    }

    #[test]
    fn a_process_is_alive_until_reaped() {
        assert!(is_alive(std::process::id()));
        let mut child = Command::new("true").spawn().unwrap();
        let pid = child.id();
        child.wait().unwrap();
        assert!(!is_alive(pid));
        assert!(!is_alive(0));
        assert!(!is_alive(u32::MAX));
    }
}
