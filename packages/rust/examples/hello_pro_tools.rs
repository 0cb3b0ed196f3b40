//! A plain owner: keeps Command+Shift+K alive, and each time the user presses it in Pro Tools,
//! hands the focus straight back. It prints what happens and ends after the first press.

use chordwatch_owner::{helpers_path, Shortcut, ShortcutEvent, ShortcutOptions, StatusLine};
use std::sync::mpsc;
use std::time::Duration;

fn main() -> Result<(), Box<dyn std::error::Error>> {
    let (sender, events) = mpsc::channel();
    let options = ShortcutOptions::new("Command+Shift+K").helpers(helpers_path(None)?);
    let shortcut = Shortcut::start(options, move |event| {
        let _ = sender.send(event);
    })?;
    for event in events {
        match event {
            ShortcutEvent::Status(StatusLine::Ready) => println!("ready"),
            ShortcutEvent::Status(StatusLine::Register) => {
                println!("pressed");
                shortcut.return_to_pro_tools(Duration::from_secs(5))?;
                println!("back in Pro Tools");
                break;
            }
            ShortcutEvent::Status(StatusLine::ShortcutUnavailable { status }) => {
                eprintln!("Command-Shift-K is taken ({status})");
            }
            ShortcutEvent::Restart { error, delay, .. } => {
                eprintln!("{error}; restarted after {} ms", delay.as_millis());
            }
            ShortcutEvent::End { error: Some(error) } => return Err(error.into()),
            _ => {}
        }
    }
    shortcut.stop(Duration::from_secs(2));
    Ok(())
}
