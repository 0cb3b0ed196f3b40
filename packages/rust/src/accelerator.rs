//! Electron-style accelerators ("Command+Shift+K", "CommandOrControl+F5") turned into chordwatch's
//! key code and Carbon modifier mask. A key code names a key's position as macOS numbers the keys
//! of the ANSI (US) layout, not the character it types: code 0 is the key labelled A on a US
//! keyboard and Q on a French one, so "Command+A" means that position on every layout.

use std::fmt;

/// A key and its modifiers, as chordwatch takes them on its command line.
#[derive(Debug, Clone, Copy, PartialEq, Eq, Hash)]
pub struct KeyCombination {
    /// 0 to 127: a key position of the ANSI layout.
    pub key_code: u16,
    /// A sum of [`COMMAND`], [`SHIFT`], [`OPTION`] and [`CONTROL`], or 0.
    pub modifiers: u32,
}

/// The Command key's bit of the modifier mask.
pub const COMMAND: u32 = 256;
/// The Shift key's bit.
pub const SHIFT: u32 = 512;
/// The Option key's bit.
pub const OPTION: u32 = 2048;
/// The Control key's bit.
pub const CONTROL: u32 = 4096;
const ALL_MODIFIERS: u32 = COMMAND | SHIFT | OPTION | CONTROL;

/// Every modifier name, compared in any letter case. chordwatch runs on macOS alone, where
/// CommandOrControl means Command.
const MODIFIERS: &[(&str, u32)] = &[
    ("Command", COMMAND),
    ("Cmd", COMMAND),
    ("Super", COMMAND),
    ("Meta", COMMAND),
    ("CommandOrControl", COMMAND),
    ("CmdOrCtrl", COMMAND),
    ("Shift", SHIFT),
    ("Option", OPTION),
    ("Alt", OPTION),
    ("Control", CONTROL),
    ("Ctrl", CONTROL),
];

/// Every key name an accelerator may use, with its key position on the ANSI layout.
#[rustfmt::skip]
pub(crate) const KEYS: &[(&str, u16)] = &[
    ("A", 0), ("S", 1), ("D", 2), ("F", 3), ("H", 4), ("G", 5), ("Z", 6), ("X", 7), ("C", 8),
    ("V", 9), ("B", 11), ("Q", 12), ("W", 13), ("E", 14), ("R", 15), ("Y", 16), ("T", 17),
    ("O", 31), ("U", 32), ("I", 34), ("P", 35), ("L", 37), ("J", 38), ("K", 40), ("N", 45),
    ("M", 46),
    ("0", 29), ("1", 18), ("2", 19), ("3", 20), ("4", 21), ("5", 23), ("6", 22), ("7", 26),
    ("8", 28), ("9", 25),
    ("=", 24), ("-", 27), ("]", 30), ("[", 33), ("'", 39), (";", 41), ("\\", 42), (",", 43),
    ("/", 44), (".", 47), ("`", 50),
    ("F1", 122), ("F2", 120), ("F3", 99), ("F4", 118), ("F5", 96), ("F6", 97), ("F7", 98),
    ("F8", 100), ("F9", 101), ("F10", 109), ("F11", 103), ("F12", 111), ("F13", 105),
    ("F14", 107), ("F15", 113), ("F16", 106), ("F17", 64), ("F18", 79), ("F19", 80), ("F20", 90),
    ("Return", 36), ("Enter", 36), ("Tab", 48), ("Space", 49), ("Backspace", 51),
    ("Escape", 53), ("Esc", 53), ("Delete", 117), ("Home", 115), ("End", 119),
    ("PageUp", 116), ("PageDown", 121), ("Left", 123), ("Right", 124), ("Down", 125),
    ("Up", 126), ("Plus", 24),
    ("num0", 82), ("num1", 83), ("num2", 84), ("num3", 85), ("num4", 86), ("num5", 87),
    ("num6", 88), ("num7", 89), ("num8", 91), ("num9", 92), ("numdec", 65), ("nummult", 67),
    ("numadd", 69), ("numdiv", 75), ("numsub", 78),
];

/// Characters typed with Shift on the ANSI layout, and the key that types each.
#[rustfmt::skip]
const SHIFTED: &[(&str, &str)] = &[
    ("~", "`"), ("!", "1"), ("@", "2"), ("#", "3"), ("$", "4"), ("%", "5"), ("^", "6"),
    ("&", "7"), ("*", "8"), ("(", "9"), (")", "0"), ("_", "-"), ("{", "["), ("}", "]"),
    ("|", "\\"), (":", ";"), ("\"", "'"), ("<", ","), (">", "."), ("?", "/"),
];

/// Keys that Electron names but macOS cannot take as a system-wide hot key.
#[rustfmt::skip]
const UNREGISTRABLE: &[&str] = &[
    "F21", "F22", "F23", "F24", "VolumeUp", "VolumeDown", "VolumeMute", "MediaNextTrack",
    "MediaPreviousTrack", "MediaStop", "MediaPlayPause", "Capslock", "Numlock", "Scrolllock",
    "PrintScreen", "Insert",
];

/// Why an accelerator was refused, as the shared table names the refusals.
#[derive(Debug, Clone, Copy, PartialEq, Eq, Hash)]
#[non_exhaustive]
pub enum AcceleratorErrorKind {
    /// A "+" with nothing (or only blanks) before it.
    EmptyPart,
    /// Nothing after the last modifier.
    NoKey,
    /// A part before the key that names no modifier.
    NotAModifier,
    /// One modifier named twice, under any of its names.
    RepeatedModifier,
    /// A character typed with Shift on the ANSI layout ("!" is Shift+1).
    ShiftedCharacter,
    /// A key macOS cannot take as a system-wide hot key.
    CannotRegister,
    /// Any other key name.
    UnknownKey,
}

impl AcceleratorErrorKind {
    /// The refusal's name in the shared table, such as `"empty-part"`.
    pub fn name(self) -> &'static str {
        match self {
            AcceleratorErrorKind::EmptyPart => "empty-part",
            AcceleratorErrorKind::NoKey => "no-key",
            AcceleratorErrorKind::NotAModifier => "not-a-modifier",
            AcceleratorErrorKind::RepeatedModifier => "repeated-modifier",
            AcceleratorErrorKind::ShiftedCharacter => "shifted-character",
            AcceleratorErrorKind::CannotRegister => "cannot-register",
            AcceleratorErrorKind::UnknownKey => "unknown-key",
        }
    }
}

/// An accelerator that chordwatch cannot take, with the first fault from the left.
#[derive(Debug, Clone, PartialEq, Eq)]
pub struct AcceleratorError {
    /// Why, as the shared table names it.
    pub kind: AcceleratorErrorKind,
    /// The accelerator refused.
    pub accelerator: String,
    /// The part at fault, as written.
    pub part: String,
}

impl fmt::Display for AcceleratorError {
    fn fmt(&self, f: &mut fmt::Formatter<'_>) -> fmt::Result {
        write!(f, "accelerator {:?}: ", self.accelerator)?;
        let part = &self.part;
        match self.kind {
            AcceleratorErrorKind::EmptyPart => {
                write!(f, "an empty part (the + key is \"Shift+=\")")
            }
            AcceleratorErrorKind::NoKey => write!(f, "no key after the modifiers"),
            AcceleratorErrorKind::NotAModifier => write!(f, "{part:?} is not a modifier"),
            AcceleratorErrorKind::RepeatedModifier => write!(f, "{part:?} repeats a modifier"),
            AcceleratorErrorKind::ShiftedCharacter => {
                let base = lookup(SHIFTED, part).map_or("", |(_, base)| *base);
                write!(
                    f,
                    "{part:?} is typed with Shift on the ANSI layout; write \"Shift+{base}\""
                )
            }
            AcceleratorErrorKind::CannotRegister => write!(
                f,
                "macOS cannot take {part:?} as a system-wide shortcut; choose another key"
            ),
            AcceleratorErrorKind::UnknownKey => write!(f, "chordwatch has no key {part:?}"),
        }
    }
}

impl std::error::Error for AcceleratorError {}

impl KeyCombination {
    /// The combination of an Electron-style accelerator: modifiers first, then exactly one key,
    /// joined by "+", in any letter case, blanks allowed around each "+".
    ///
    /// ```
    /// use chordwatch_owner::KeyCombination;
    /// let combo = KeyCombination::parse("Command+Shift+K").unwrap();
    /// assert_eq!((combo.key_code, combo.modifiers), (40, 256 + 512));
    /// assert!(KeyCombination::parse("Command+!").is_err()); // write Command+Shift+1
    /// ```
    pub fn parse(accelerator: &str) -> Result<KeyCombination, AcceleratorError> {
        let refuse = |kind, part: &str| AcceleratorError {
            kind,
            accelerator: accelerator.to_owned(),
            part: part.to_owned(),
        };
        let mut parts: Vec<&str> = accelerator.split('+').map(trim_blanks).collect();
        let key = parts.pop().unwrap_or("");
        let mut modifiers = 0;
        for part in parts {
            if part.is_empty() {
                return Err(refuse(AcceleratorErrorKind::EmptyPart, part));
            }
            let bit = match lookup(MODIFIERS, part) {
                Some((_, bit)) => *bit,
                None => return Err(refuse(AcceleratorErrorKind::NotAModifier, part)),
            };
            if modifiers & bit != 0 {
                return Err(refuse(AcceleratorErrorKind::RepeatedModifier, part));
            }
            modifiers |= bit;
        }
        if key.is_empty() {
            return Err(refuse(AcceleratorErrorKind::NoKey, key));
        }
        if let Some((_, key_code)) = lookup(KEYS, key) {
            return Ok(KeyCombination {
                key_code: *key_code,
                modifiers,
            });
        }
        let kind = if lookup(SHIFTED, key).is_some() {
            AcceleratorErrorKind::ShiftedCharacter
        } else if UNREGISTRABLE
            .iter()
            .any(|name| name.eq_ignore_ascii_case(key))
        {
            AcceleratorErrorKind::CannotRegister
        } else {
            AcceleratorErrorKind::UnknownKey
        };
        Err(refuse(kind, key))
    }

    /// A key code and mask given as numbers, checked as chordwatch checks its command line.
    pub fn new(key_code: u16, modifiers: u32) -> Option<KeyCombination> {
        let valid = key_code <= 127 && modifiers & !ALL_MODIFIERS == 0;
        valid.then_some(KeyCombination {
            key_code,
            modifiers,
        })
    }
}

/// A part without the blanks around it: spaces and tabs, as in Electron's accelerators and the
/// Node package, and no other white space.
fn trim_blanks(part: &str) -> &str {
    part.trim_matches(|c| c == ' ' || c == '\t')
}

/// The entry whose name is the given one in any letter case.
fn lookup<'a, T>(table: &'a [(&'static str, T)], name: &str) -> Option<&'a (&'static str, T)> {
    table
        .iter()
        .find(|(candidate, _)| candidate.eq_ignore_ascii_case(name))
}

#[cfg(test)]
mod tests {
    use super::*;

    #[test]
    fn key_names_are_distinct_in_any_case() {
        for (index, (name, _)) in KEYS.iter().enumerate() {
            assert_eq!(lookup(&KEYS[index..], name).map(|e| e.0), Some(*name));
            assert!(lookup(&KEYS[..index], name).is_none(), "{name} twice");
        }
    }

    #[test]
    fn messages_name_the_fault_and_the_way_out() {
        let cases = [
            ("Command+!", "write \"Shift+1\""),
            ("Command++K", "the + key is \"Shift+=\""),
            ("Hyper+K", "\"Hyper\" is not a modifier"),
            ("Command+F24", "choose another key"),
        ];
        for (accelerator, expected) in cases {
            let message = KeyCombination::parse(accelerator).unwrap_err().to_string();
            assert!(message.contains(expected), "{message}");
        }
    }

    #[test]
    fn only_spaces_and_tabs_are_blanks() {
        let ok = Ok(KeyCombination {
            key_code: 40,
            modifiers: COMMAND,
        });
        let cases = [
            (" \tCommand\t+ K ", ok),
            ("Command+\u{a0}K", Err(AcceleratorErrorKind::UnknownKey)),
            ("Command\u{2003}+K", Err(AcceleratorErrorKind::NotAModifier)),
            ("Command+K\n", Err(AcceleratorErrorKind::UnknownKey)),
            ("\u{3000}+K", Err(AcceleratorErrorKind::NotAModifier)),
        ];
        for (accelerator, expected) in cases {
            let parsed = KeyCombination::parse(accelerator).map_err(|error| error.kind);
            assert_eq!(parsed, expected, "{accelerator:?}");
        }
    }

    #[test]
    fn numbers_are_checked_as_chordwatch_checks_them() {
        assert_eq!(
            KeyCombination::new(127, 6912),
            Some(KeyCombination {
                key_code: 127,
                modifiers: 6912
            })
        );
        assert_eq!(KeyCombination::new(128, 0), None);
        assert_eq!(KeyCombination::new(0, 1), None);
        assert_eq!(KeyCombination::new(0, 8192), None);
    }
}
