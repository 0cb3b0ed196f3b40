//! The core's parsers on generated input: any bytes are taken without a panic, and what a parser
//! accepts is exactly what the program writes. The inputs come from a small fixed-seed generator,
//! so a failure repeats.

mod support;

use chordwatch_owner::{
    parse_work_areas, KeyCombination, Restart, RestartPolicy, StatusLine, WorkArea, RESTART_POLICY,
};
use std::time::Duration;

/// xorshift64*: small, deterministic, good enough to spread inputs.
struct Random(u64);

impl Random {
    fn next(&mut self) -> u64 {
        self.0 ^= self.0 >> 12;
        self.0 ^= self.0 << 25;
        self.0 ^= self.0 >> 27;
        self.0.wrapping_mul(0x2545_f491_4f6c_dd1d)
    }

    fn below(&mut self, bound: usize) -> usize {
        (self.next() % bound as u64) as usize
    }

    fn pick<T: Copy>(&mut self, items: &[T]) -> T {
        items[self.below(items.len())]
    }

    fn bytes(&mut self, alphabet: &[u8], longest: usize) -> Vec<u8> {
        let length = self.below(longest + 1);
        (0..length).map(|_| self.pick(alphabet)).collect()
    }

    /// A value screenfeed may write, from the edges of the range as often as from its middle:
    /// a double rounded to a whole number, so one that a double holds, up to 2^63 - 1024.
    fn integer(&mut self) -> i64 {
        let any = match self.below(4) {
            0 => self.pick(&[0, 1, -1, i64::MIN, i64::MAX, i64::MAX - 1, i64::MIN + 1]),
            1 => self.next() as i64,
            _ => (self.next() % 4000) as i64 - 2000,
        };
        (any as f64).min(LARGEST_WRITTEN as f64) as i64
    }
}

const CASES: usize = 20_000;
/// The largest value below 2^63 that a double holds.
const LARGEST_WRITTEN: i64 = i64::MAX - 1023;

/// The line screenfeed writes for these areas.
fn screenfeed_line(areas: &[WorkArea]) -> Vec<u8> {
    let records: Vec<String> = areas
        .iter()
        .map(|a| format!("[{},{},{},{}]", a.x, a.y, a.width, a.height))
        .collect();
    format!("[{}]", records.join(",")).into_bytes()
}

/// One byte changed, inserted or removed: the small faults of a line cut or garbled in transit.
fn mutate(random: &mut Random, line: &mut Vec<u8>) {
    let alphabet = b"[],-0123456789 +.e\n\xff";
    let at = random.below(line.len() + 1);
    match random.below(3) {
        0 if at < line.len() => line[at] = random.pick(alphabet),
        1 => line.insert(at, random.pick(alphabet)),
        _ if at < line.len() => {
            line.remove(at);
        }
        _ => line.push(random.pick(alphabet)),
    }
}

#[test]
fn work_area_lines_round_trip_and_nothing_else_is_taken() {
    let mut random = Random(0x5eed_0001);
    for _ in 0..CASES {
        let areas: Vec<WorkArea> = (0..1 + random.below(4))
            .map(|_| WorkArea {
                x: random.integer(),
                y: random.integer(),
                width: random.integer().saturating_abs().min(LARGEST_WRITTEN),
                height: random.integer().saturating_abs().min(LARGEST_WRITTEN),
            })
            .collect();
        let mut line = screenfeed_line(&areas);
        assert_eq!(parse_work_areas(&line), Ok(areas));
        for _ in 0..1 + random.below(3) {
            mutate(&mut random, &mut line);
        }
        // A changed line is taken only when it is itself a line screenfeed would write.
        if let Ok(parsed) = parse_work_areas(&line) {
            assert_eq!(
                screenfeed_line(&parsed),
                line,
                "{:?}",
                String::from_utf8_lossy(&line)
            );
        }
    }
}

#[test]
fn any_bytes_are_a_status_line_and_known_ones_are_exact() {
    let mut random = Random(0x5eed_0002);
    let lines = support::table("status-lines.tsv");
    let fragments: &[&[u8]] = &[
        b"READY",
        b"ACTIVE",
        b"REGISTER",
        b"RETURN_REQUESTED",
        b"ERROR: shortcut is unavailable (",
        b")",
        b"-",
        b"9878",
        b"ERROR: Pro Tools is no longer running; focus was not returned.",
        b"ERROR: Could not return to Pro Tools: ",
        b"\xff",
        b"\r",
        b" ",
    ];
    for _ in 0..CASES {
        let mut line = Vec::new();
        for _ in 0..random.below(4) {
            line.extend_from_slice(random.pick(fragments));
        }
        line.extend(random.bytes(b"\x00\xc3\xa9-0123456789()", 3));
        match StatusLine::parse(&line) {
            StatusLine::Unknown(kept) => assert_eq!(kept, line),
            StatusLine::ShortcutUnavailable { status } => {
                let inner = line
                    .strip_prefix(b"ERROR: shortcut is unavailable (")
                    .and_then(|rest| rest.strip_suffix(b")"))
                    .expect("the unavailable line's frame");
                // Exactly as chordwatch prints the status: no leading zero, no "-0".
                assert_eq!(status.to_string().as_bytes(), inner, "{inner:?}");
            }
            StatusLine::ReturnFailed { description } => {
                let prefix = b"ERROR: Could not return to Pro Tools: ";
                assert!(line.starts_with(prefix));
                let rest = &line[prefix.len()..];
                assert!(!rest.contains(&b'\r'), "{line:?}");
                assert_eq!(description, String::from_utf8_lossy(rest));
            }
            // A line of one text: exactly the table's row of that meaning.
            known => {
                let row = lines.iter().find(|row| support::meant_line(row) == known);
                let text = support::unescape(&row.expect("a row of that meaning")[0]);
                assert_eq!(line, text, "{known:?}");
            }
        }
    }
}

#[test]
fn every_status_round_trips() {
    let mut random = Random(0x5eed_0003);
    for _ in 0..CASES {
        let status = random.next() as i32;
        let line = format!("ERROR: shortcut is unavailable ({status})");
        assert_eq!(
            StatusLine::parse(line.as_bytes()),
            StatusLine::ShortcutUnavailable { status }
        );
    }
}

#[test]
fn accelerators_built_from_names_mean_their_parts() {
    let mut random = Random(0x5eed_0004);
    let modifiers: &[(&str, u32)] = &[
        ("Command", 256),
        ("cmd", 256),
        ("SUPER", 256),
        ("CmdOrCtrl", 256),
        ("shift", 512),
        ("Alt", 2048),
        ("option", 2048),
        ("Ctrl", 4096),
        ("control", 4096),
    ];
    let keys: &[(&str, u16)] = &[
        ("K", 40),
        ("k", 40),
        ("F20", 90),
        ("pagedown", 121),
        ("=", 24),
        ("NUM9", 92),
        ("\\", 42),
    ];
    let blanks = ["", " ", "\t", "  "];
    for _ in 0..CASES {
        let mut text = String::new();
        let mut mask = 0;
        let mut repeated = false;
        for _ in 0..random.below(5) {
            let (name, bit) = random.pick(modifiers);
            repeated |= mask & bit != 0;
            mask |= bit;
            text += random.pick(&blanks);
            text += name;
            text += random.pick(&blanks);
            text += "+";
        }
        let (key, code) = random.pick(keys);
        text += random.pick(&blanks);
        text += key;
        text += random.pick(&blanks);
        let parsed = KeyCombination::parse(&text);
        if repeated {
            assert_eq!(
                parsed.unwrap_err().kind.name(),
                "repeated-modifier",
                "{text:?}"
            );
        } else {
            let expected = KeyCombination {
                key_code: code,
                modifiers: mask,
            };
            assert_eq!(parsed, Ok(expected), "{text:?}");
        }
    }
}

#[test]
fn any_text_is_an_accelerator_or_a_refusal() {
    let mut random = Random(0x5eed_0005);
    let alphabet = "+ aAcCdkKmMnNoOsStTfF1!=é\u{212a}\0".as_bytes();
    for _ in 0..CASES {
        let bytes = random.bytes(alphabet, 12);
        let text = String::from_utf8_lossy(&bytes);
        if let Ok(combination) = KeyCombination::parse(&text) {
            assert!(KeyCombination::new(combination.key_code, combination.modifiers).is_some());
            // The key is a name of the table, never a look-alike such as the Kelvin sign.
            let key = text.rsplit('+').next().unwrap().trim();
            let known = chordwatch_owner::key_names().any(|name| name.eq_ignore_ascii_case(key));
            assert!(known, "{text:?}");
        }
    }
}

#[test]
fn the_policy_never_waits_longer_than_its_ceiling_and_gives_up_only_in_a_loop() {
    let mut random = Random(0x5eed_0006);
    let policy: RestartPolicy = RESTART_POLICY;
    for _ in 0..2_000 {
        let lasted: Vec<Duration> = (0..1 + random.below(20))
            .map(|_| Duration::from_millis(random.pick(&[0, 59_999, 60_000, 1_000_000])))
            .collect();
        let in_a_row = policy.restarts_in_a_row as usize;
        let quick_loop = lasted
            .windows(in_a_row)
            .any(|window| window.iter().all(|run| *run < policy.steady));
        match policy.after_ends(&lasted) {
            Restart::After { delay, restarts } => {
                assert!(delay >= policy.first_delay && delay <= policy.longest_delay);
                assert!(restarts <= policy.restarts_in_a_row);
            }
            Restart::GiveUp { restarts } => {
                assert_eq!(restarts, policy.restarts_in_a_row);
                assert!(quick_loop, "{lasted:?}");
            }
        }
    }
}
