//! The README's testing sample: an owner's test on a virtual desktop of its own, which presses
//! the shortcut once chordwatch has registered it. This crate's tests run it many times in a row.

use chordwatch_owner::testing::VirtualDesktop;
use chordwatch_owner::{Shortcut, ShortcutEvent, ShortcutOptions, StatusLine};
use std::sync::mpsc::{self, Receiver};
use std::time::Duration;

fn main() -> Result<(), Box<dyn std::error::Error>> {
    let desktop = VirtualDesktop::start()?; // desktopd on a socket in a folder of its own
    desktop.launch(
        502,
        Some("com.avid.ProTools"),
        Some("/Applications/Pro Tools.app"),
    )?;
    desktop.activate(502)?; // Pro Tools to the front
    let (key, value) = desktop.env();
    let (sender, events) = mpsc::channel();
    let options = ShortcutOptions::new("Command+Shift+K").env(key, value);
    let shortcut = Shortcut::start(options, move |event| {
        let _ = sender.send(event);
    })?;
    // Registered only once chordwatch says ACTIVE: a press before then is unclaimed.
    wait_for(&events, StatusLine::Active)?;
    assert_eq!(desktop.press("Command+Shift+K")?, "delivered");
    wait_for(&events, StatusLine::Register)?;
    assert!(shortcut.stop(Duration::from_secs(2)).is_none());
    desktop.stop()?; // ends desktopd, removes the folder
    Ok(())
}

/// Waits for the line, with a deadline: a test that fails says so rather than hanging.
fn wait_for(
    events: &Receiver<ShortcutEvent>,
    line: StatusLine,
) -> Result<(), Box<dyn std::error::Error>> {
    loop {
        match events.recv_timeout(Duration::from_secs(10))? {
            ShortcutEvent::Status(seen) if seen == line => return Ok(()),
            ShortcutEvent::End { error } => return Err(format!("ended: {error:?}").into()),
            _ => {}
        }
    }
}
