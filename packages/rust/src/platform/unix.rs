//! The process calls that std has only on Unix, on the two systems the programs run on:
//! macOS, and Linux for their tests.

use std::io;
use std::os::unix::io::AsRawFd;
use std::os::unix::process::ExitStatusExt;
use std::process::{Child, ChildStdin, Command, ExitStatus};
use std::time::Duration;

/// Why no program can be started here: never, here.
pub(crate) fn refusal() -> Option<io::Error> {
    None
}

pub(crate) fn spawn(command: &mut Command) -> io::Result<Child> {
    command.spawn()
}

pub(crate) fn signal(status: ExitStatus) -> Option<i32> {
    status.signal()
}

#[cfg(target_os = "linux")]
const O_NONBLOCK: i32 = 0o4000;
#[cfg(target_os = "macos")]
const O_NONBLOCK: i32 = 0x4;
#[cfg(target_os = "linux")]
type PollCount = u64;
#[cfg(target_os = "macos")]
type PollCount = u32;

#[repr(C)]
struct PollFd {
    fd: i32,
    events: i16,
    revents: i16,
}

extern "C" {
    fn fcntl(fd: i32, command: i32, ...) -> i32;
    fn poll(fds: *mut PollFd, count: PollCount, timeout: i32) -> i32;
}

/// Makes writes to the input fail at once rather than wait when the pipe is full: a command
/// (shorter than PIPE_BUF) is then written whole or not at all.
pub(crate) fn never_block(input: &ChildStdin) -> io::Result<()> {
    const F_GETFL: i32 = 3;
    const F_SETFL: i32 = 4;
    let fd = input.as_raw_fd();
    // SAFETY: fcntl on a descriptor this process owns, with integer arguments only.
    let flags = unsafe { fcntl(fd, F_GETFL) };
    // SAFETY: as above.
    if flags < 0 || unsafe { fcntl(fd, F_SETFL, flags | O_NONBLOCK) } < 0 {
        return Err(io::Error::last_os_error());
    }
    Ok(())
}

/// Waits until the input can take more, or has gone, or a second has passed: a process that the
/// run started may hold the input open after the run's end, which the caller then looks for.
pub(crate) fn wait_writable(input: &ChildStdin) {
    const POLLOUT: i16 = 4;
    let mut fd = PollFd {
        fd: input.as_raw_fd(),
        events: POLLOUT,
        revents: 0,
    };
    const SECOND: i32 = 1000;
    // SAFETY: one pollfd that outlives the call. A failure returns at once, and the write that
    // follows says why.
    unsafe { poll(&mut fd, 1, SECOND) };
}

extern "C" {
    fn kill(pid: i32, signal: i32) -> i32;
}

/// True when the pid names a process; one of another user counts, as it does for chordwatch.
pub(crate) fn is_alive(pid: u32) -> bool {
    const EPERM: i32 = 1;
    let pid = match i32::try_from(pid) {
        Ok(pid) if pid > 0 => pid,
        _ => return false,
    };
    // SAFETY: signal 0 sends nothing; the call only checks that the process exists.
    let result = unsafe { kill(pid, 0) };
    result == 0 || io::Error::last_os_error().raw_os_error() == Some(EPERM)
}

/// A wait for one child's end with a time limit, opened while the child is unreaped, so that its
/// pid is still its own: on Linux a pidfd, on macOS a kqueue that watches for its exit.
pub(crate) struct EndWait(i32);

extern "C" {
    fn close(fd: i32) -> i32;
}

impl Drop for EndWait {
    fn drop(&mut self) {
        // SAFETY: the descriptor is this value's own, closed once.
        unsafe { close(self.0) };
    }
}

#[cfg(target_os = "linux")]
impl EndWait {
    /// None when it cannot be opened (a kernel older than 5.3).
    pub(crate) fn open(pid: u32) -> Option<EndWait> {
        extern "C" {
            fn syscall(number: i64, ...) -> i64;
        }
        // The same number on every Linux architecture. The descriptor is close-on-exec.
        const PIDFD_OPEN: i64 = 434;
        // SAFETY: pidfd_open takes a pid and flags and returns a new descriptor or -1.
        let fd = unsafe { syscall(PIDFD_OPEN, i64::from(pid), 0i64) };
        i32::try_from(fd).ok().filter(|fd| *fd >= 0).map(EndWait)
    }

    /// Returns once the child has ended or `limit` has passed, or sooner.
    pub(crate) fn wait(&self, limit: Duration) {
        const POLLIN: i16 = 1;
        let mut fd = PollFd {
            fd: self.0,
            events: POLLIN,
            revents: 0,
        };
        // Rounded up, so that a wait short of a millisecond waits rather than spins.
        let milliseconds = limit.as_micros().saturating_add(999) / 1000;
        let timeout = i32::try_from(milliseconds).unwrap_or(i32::MAX);
        // SAFETY: one pollfd that outlives the call.
        unsafe { poll(&mut fd, 1, timeout) };
    }
}

#[cfg(target_os = "macos")]
#[repr(C)]
struct KEvent {
    ident: usize,
    filter: i16,
    flags: u16,
    fflags: u32,
    data: isize,
    udata: *mut std::ffi::c_void,
}

#[cfg(target_os = "macos")]
#[repr(C)]
struct TimeSpec {
    seconds: i64,
    nanoseconds: i64,
}

#[cfg(target_os = "macos")]
extern "C" {
    fn kqueue() -> i32;
    fn kevent(
        queue: i32,
        changes: *const KEvent,
        change_count: i32,
        events: *mut KEvent,
        event_count: i32,
        timeout: *const TimeSpec,
    ) -> i32;
}

#[cfg(target_os = "macos")]
impl EndWait {
    /// None when it cannot be opened, as for a child that has ended already.
    pub(crate) fn open(pid: u32) -> Option<EndWait> {
        const EVFILT_PROC: i16 = -5;
        const EV_ADD: u16 = 0x1;
        const EV_ONESHOT: u16 = 0x10;
        const NOTE_EXIT: u32 = 0x8000_0000;
        // SAFETY: kqueue takes nothing and returns a new descriptor or -1; a kqueue is not
        // inherited by a child.
        let queue = unsafe { kqueue() };
        if queue < 0 {
            return None;
        }
        let end_wait = EndWait(queue);
        let change = KEvent {
            ident: usize::try_from(pid).ok()?,
            filter: EVFILT_PROC,
            flags: EV_ADD | EV_ONESHOT,
            fflags: NOTE_EXIT,
            data: 0,
            udata: std::ptr::null_mut(),
        };
        // SAFETY: one change that outlives the call, no events asked for, no wait.
        let added = unsafe { kevent(queue, &change, 1, std::ptr::null_mut(), 0, std::ptr::null()) };
        (added == 0).then_some(end_wait)
    }

    /// Returns once the child has ended or `limit` has passed, or sooner: after a tenth of a
    /// second at most, as its exit is told once, a moment before it can be reaped.
    pub(crate) fn wait(&self, limit: Duration) {
        let limit = limit.min(Duration::from_millis(100));
        let timeout = TimeSpec {
            seconds: 0,
            nanoseconds: i64::from(limit.subsec_nanos()),
        };
        let mut event = KEvent {
            ident: 0,
            filter: 0,
            flags: 0,
            fflags: 0,
            data: 0,
            udata: std::ptr::null_mut(),
        };
        // SAFETY: room for one event and a timeout, both outliving the call.
        unsafe { kevent(self.0, std::ptr::null(), 0, &mut event, 1, &timeout) };
    }
}

#[cfg(target_os = "linux")]
const WAIT_FLAGS: (i32, i32) = (4, 0x0100_0000);
#[cfg(target_os = "macos")]
const WAIT_FLAGS: (i32, i32) = (4, 0x20);

/// Waits until the child has ended, leaving it to be reaped: until then its pid stays its
/// own, so that a kill meanwhile cannot reach another process.
pub(crate) fn wait_ended(pid: u32) -> io::Result<()> {
    extern "C" {
        fn waitid(idtype: i32, id: u32, info: *mut u64, options: i32) -> i32;
    }
    const P_PID: i32 = 1;
    let (exited, no_wait) = WAIT_FLAGS;
    // Room for any system's siginfo_t, which is not read.
    let mut info = [0u64; 32];
    loop {
        // SAFETY: `info` outlives the call and is larger than a siginfo_t.
        if unsafe { waitid(P_PID, pid, info.as_mut_ptr(), exited | no_wait) } == 0 {
            return Ok(());
        }
        let error = io::Error::last_os_error();
        if error.kind() != io::ErrorKind::Interrupted {
            return Err(error);
        }
    }
}

#[cfg(test)]
mod tests {
    use super::*;

    #[test]
    fn a_process_is_alive_until_reaped() {
        assert!(is_alive(std::process::id()));
        let mut child = std::process::Command::new("true").spawn().unwrap();
        let pid = child.id();
        child.wait().unwrap();
        assert!(!is_alive(pid));
        assert!(!is_alive(0));
        assert!(!is_alive(u32::MAX));
    }
}
