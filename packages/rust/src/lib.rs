// The README's plain program is a doc test; its testing sample, an example that the tests run.
#![doc = include_str!("../README.md")]
#![warn(missing_docs)]

mod accelerator;
mod error;
mod helpers;
mod icon;
// Where the programs can run, the process calls std lacks; elsewhere, a refusal of every start.
#[cfg_attr(
    any(target_os = "linux", target_os = "macos"),
    path = "platform/unix.rs"
)]
#[cfg_attr(
    not(any(target_os = "linux", target_os = "macos")),
    path = "platform/elsewhere.rs"
)]
mod platform;
mod policy;
mod run;
mod screens;
mod session;
mod shortcut;
mod status;
#[cfg(feature = "testing")]
pub mod testing;
mod work_area;

pub use accelerator::{
    AcceleratorError, AcceleratorErrorKind, KeyCombination, COMMAND, CONTROL, OPTION, SHIFT,
};
pub use error::{Error, InvalidArgument};
pub use helpers::helpers_path;
pub use icon::stamp_icon;
pub use policy::{end_error, EndFacts, Restart, RestartCount, RestartPolicy, RESTART_POLICY};
pub use run::ProgramOptions;
pub use screens::{read_work_areas_once, WorkAreaEvent, WorkAreaWatch};
pub use session::{Action, ProgramEnd, ReturnRequest, ShortcutSession, WorkAreaSession};
pub use shortcut::{Shortcut, ShortcutEvent, ShortcutOptions};
pub use status::{Command, StatusLine};
pub use work_area::{parse_work_areas, WorkArea, WorkAreaLineError};

/// The accelerator table's key names, for this crate's own tests against the shared table.
#[doc(hidden)]
pub fn key_names() -> impl Iterator<Item = &'static str> {
    accelerator::KEYS.iter().map(|(name, _)| *name)
}
