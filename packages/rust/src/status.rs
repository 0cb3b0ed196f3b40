//! chordwatch's protocol without any input or output: a line it writes to a typed value, a command
//! to the bytes written. An owner on an async runtime drives chordwatch with these and its own
//! process type.

/// One line of chordwatch's standard output, without its line feed.
#[derive(Debug, Clone, PartialEq, Eq)]
#[non_exhaustive]
pub enum StatusLine {
    /// `READY`: start-up is done.
    Ready,
    /// `ACTIVE`: the shortcut has just been registered.
    Active,
    /// `REGISTER`: the user pressed the shortcut in Pro Tools.
    Register,
    /// `RETURN_REQUESTED`: after `RETURN`, the system has been asked to bring Pro Tools back.
    ReturnRequested,
    /// `ERROR: shortcut is unavailable (STATUS)`: a registration failed (-9878: another
    /// application holds it). chordwatch tries again each time Pro Tools comes to the
    /// front, and at `RESUME`.
    ShortcutUnavailable {
        /// The registration's OSStatus.
        status: i32,
    },
    /// After `RETURN`: no Pro Tools runs.
    ProToolsGone,
    /// After `RETURN`: the tool that opens Pro Tools did not start; the system's text, to show.
    ReturnFailed {
        /// The system's text.
        description: String,
    },
    /// Any other line, as it came: a later chordwatch's, or not chordwatch's at all.
    Unknown(Vec<u8>),
}

const PLAIN_LINES: &[(&[u8], StatusLine)] = &[
    (b"READY", StatusLine::Ready),
    (b"ACTIVE", StatusLine::Active),
    (b"REGISTER", StatusLine::Register),
    (b"RETURN_REQUESTED", StatusLine::ReturnRequested),
    (
        b"ERROR: Pro Tools is no longer running; focus was not returned.",
        StatusLine::ProToolsGone,
    ),
];
const UNAVAILABLE_PREFIX: &[u8] = b"ERROR: shortcut is unavailable (";
const RETURN_FAILED_PREFIX: &[u8] = b"ERROR: Could not return to Pro Tools: ";

impl StatusLine {
    /// The line's meaning. Any bytes are taken: what is not one of chordwatch's lines, invalid
    /// UTF-8 included, is [`StatusLine::Unknown`].
    ///
    /// ```
    /// use chordwatch_owner::StatusLine;
    /// assert_eq!(
    ///     StatusLine::parse(b"ERROR: shortcut is unavailable (-9878)"),
    ///     StatusLine::ShortcutUnavailable { status: -9878 }
    /// );
    /// assert_eq!(StatusLine::parse(b"HELLO"), StatusLine::Unknown(b"HELLO".to_vec()));
    /// ```
    pub fn parse(line: &[u8]) -> StatusLine {
        if let Some((_, plain)) = PLAIN_LINES.iter().find(|(text, _)| *text == line) {
            return plain.clone();
        }
        if let Some(status) = unavailable_status(line) {
            return StatusLine::ShortcutUnavailable { status };
        }
        // chordwatch writes a line break of the system's text as a blank: a carriage return
        // left in it is no line of chordwatch's.
        let description = line
            .strip_prefix(RETURN_FAILED_PREFIX)
            .filter(|description| !description.contains(&b'\r'));
        if let Some(description) = description {
            return StatusLine::ReturnFailed {
                description: String::from_utf8_lossy(description).into_owned(),
            };
        }
        StatusLine::Unknown(line.to_vec())
    }

    /// Whether the line answers a `RETURN`: each `RETURN` gets exactly one.
    pub fn answers_return(&self) -> bool {
        matches!(
            self,
            StatusLine::ReturnRequested
                | StatusLine::ProToolsGone
                | StatusLine::ReturnFailed { .. }
        )
    }
}

/// STATUS of `ERROR: shortcut is unavailable (STATUS)`: an OSStatus in signed decimal as
/// chordwatch prints one, `0` or an optional `-` and digits without a leading zero.
fn unavailable_status(line: &[u8]) -> Option<i32> {
    let inner = line.strip_prefix(UNAVAILABLE_PREFIX)?.strip_suffix(b")")?;
    let digits = inner.strip_prefix(b"-").unwrap_or(inner);
    let canonical = match digits {
        [] => false,
        [b'0'] => digits.len() == inner.len(),
        [first, ..] => *first != b'0',
    };
    if !canonical || !digits.iter().all(u8::is_ascii_digit) {
        return None;
    }
    // All ASCII by now; a value beyond an OSStatus is no line of chordwatch's.
    std::str::from_utf8(inner).ok()?.parse().ok()
}

/// A command chordwatch takes on its standard input.
#[derive(Debug, Clone, Copy, PartialEq, Eq)]
#[non_exhaustive]
pub enum Command {
    /// Brings the owner to the front; nothing is written back.
    Activate,
    /// Brings Pro Tools back; exactly one of the three return lines follows.
    Return,
    /// Takes the shortcut away until `Resume`.
    Pause,
    /// Gives it back.
    Resume,
    /// Ends chordwatch at once, status 0.
    Quit,
}

impl Command {
    /// The line written for the command, with its line feed.
    pub fn as_bytes(self) -> &'static [u8] {
        match self {
            Command::Activate => b"ACTIVATE\n",
            Command::Return => b"RETURN\n",
            Command::Pause => b"PAUSE\n",
            Command::Resume => b"RESUME\n",
            Command::Quit => b"QUIT\n",
        }
    }
}

#[cfg(test)]
mod tests {
    use super::*;

    /// The meaning the table of lines gives a line of this kind.
    fn meaning(line: &StatusLine) -> &'static str {
        match line {
            StatusLine::Ready => "ready",
            StatusLine::Active => "active",
            StatusLine::Register => "register",
            StatusLine::ReturnRequested => "return-requested",
            StatusLine::ShortcutUnavailable { .. } => "unavailable",
            StatusLine::ProToolsGone => "pro-tools-gone",
            StatusLine::ReturnFailed { .. } => "return-failed",
            StatusLine::Unknown(_) => "other",
        }
    }

    #[test]
    fn every_line_the_parser_knows_is_a_row_of_the_table_of_lines() {
        let path = concat!(env!("CARGO_MANIFEST_DIR"), "/../tables/status-lines.tsv");
        let table = std::fs::read_to_string(path).unwrap();
        // The rows' lines and meanings; none of the known texts holds an escape.
        let rows: Vec<(&[u8], &str)> = table
            .lines()
            .filter(|line| !line.is_empty() && !line.starts_with('#'))
            .map(|line| {
                let fields: Vec<&str> = line.split('\t').collect();
                (fields[0].as_bytes(), fields[1])
            })
            .collect();
        for (text, line) in PLAIN_LINES {
            assert!(rows.contains(&(*text, meaning(line))), "{line:?}");
        }
        let framed = [
            (UNAVAILABLE_PREFIX, "unavailable"),
            (RETURN_FAILED_PREFIX, "return-failed"),
        ];
        for (prefix, meant) in framed {
            let of_it = |(text, _): &&(&[u8], &str)| text.starts_with(prefix);
            let meanings: Vec<&str> = rows.iter().filter(of_it).map(|row| row.1).collect();
            assert!(meanings.contains(&meant), "{meant}");
        }
    }

    #[test]
    fn unavailable_status_is_signed_decimal_within_an_os_status() {
        let cases: &[(&[u8], Option<i32>)] = &[
            (b"ERROR: shortcut is unavailable (-9878)", Some(-9878)),
            (b"ERROR: shortcut is unavailable (-9868)", Some(-9868)),
            (b"ERROR: shortcut is unavailable (0)", Some(0)),
            (b"ERROR: shortcut is unavailable (42)", Some(42)),
            (
                b"ERROR: shortcut is unavailable (-2147483648)",
                Some(i32::MIN),
            ),
            (b"ERROR: shortcut is unavailable (2147483648)", None),
            (b"ERROR: shortcut is unavailable ()", None),
            (b"ERROR: shortcut is unavailable (-)", None),
            (b"ERROR: shortcut is unavailable (+5)", None),
            (b"ERROR: shortcut is unavailable (--5)", None),
            (b"ERROR: shortcut is unavailable ( 5)", None),
            (b"ERROR: shortcut is unavailable (5) ", None),
            (b"ERROR: shortcut is unavailable (5", None),
            (b"ERROR: shortcut is unavailable (5)\r", None),
            (b"error: shortcut is unavailable (5)", None),
        ];
        for (line, status) in cases {
            let expected = match status {
                Some(status) => StatusLine::ShortcutUnavailable { status: *status },
                None => StatusLine::Unknown(line.to_vec()),
            };
            assert_eq!(StatusLine::parse(line), expected, "{line:?}");
        }
    }

    #[test]
    fn a_return_failure_keeps_its_description_whole() {
        let cases: &[(&[u8], &str)] = &[
            (b"ERROR: Could not return to Pro Tools: ", ""),
            (
                b"ERROR: Could not return to Pro Tools: no such file (2)",
                "no such file (2)",
            ),
            (b"ERROR: Could not return to Pro Tools: \xff", "\u{fffd}"),
        ];
        for (line, description) in cases {
            let expected = StatusLine::ReturnFailed {
                description: description.to_string(),
            };
            assert_eq!(StatusLine::parse(line), expected);
        }
    }

    #[test]
    fn lines_that_are_almost_chordwatch_s_are_unknown() {
        let lines: &[&[u8]] = &[
            b"",
            b"READY ",
            b" READY",
            b"ready",
            b"READY\r",
            b"READY\n",
            b"ACTIVEX",
            b"ERROR: Pro Tools is no longer running; focus was not returned",
            b"ERROR: Could not return to Pro Tools:",
            b"\xff\xfe",
        ];
        for line in lines {
            assert_eq!(StatusLine::parse(line), StatusLine::Unknown(line.to_vec()));
        }
    }

    #[test]
    fn only_the_three_return_lines_answer_return() {
        let answers: Vec<bool> = [
            StatusLine::Ready,
            StatusLine::Active,
            StatusLine::Register,
            StatusLine::ReturnRequested,
            StatusLine::ShortcutUnavailable { status: -9878 },
            StatusLine::ProToolsGone,
            StatusLine::ReturnFailed {
                description: String::new(),
            },
            StatusLine::Unknown(Vec::new()),
        ]
        .iter()
        .map(StatusLine::answers_return)
        .collect();
        assert_eq!(
            answers,
            [false, false, false, true, false, true, true, false]
        );
    }

    #[test]
    fn commands_are_whole_lines() {
        let written: Vec<&[u8]> = [
            Command::Activate,
            Command::Return,
            Command::Pause,
            Command::Resume,
            Command::Quit,
        ]
        .iter()
        .map(|command| command.as_bytes())
        .collect();
        let expected: [&[u8]; 5] = [
            b"ACTIVATE\n",
            b"RETURN\n",
            b"PAUSE\n",
            b"RESUME\n",
            b"QUIT\n",
        ];
        assert_eq!(written, expected);
    }
}
