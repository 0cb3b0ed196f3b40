//! The crate against the repository's shared tables, which the Node package's tests read too, and
//! against the guide's table of chordwatch's lines: a change to one entry alone fails here.

mod support;

use std::collections::BTreeSet;
use std::path::PathBuf;
use std::time::Duration;

use chordwatch_owner::{KeyCombination, Restart, StatusLine, RESTART_POLICY};

fn repository_file(path: &str) -> String {
    let full = PathBuf::from(env!("CARGO_MANIFEST_DIR"))
        .join("../..")
        .join(path);
    std::fs::read_to_string(&full).unwrap_or_else(|error| panic!("{}: {error}", full.display()))
}

#[test]
fn every_accelerator_of_the_table_means_what_it_says() {
    let rows = support::table("accelerators.tsv");
    assert!(rows.len() > 150, "the table has {} rows", rows.len());
    for row in &rows {
        let (accelerator, expected) = match row.as_slice() {
            [accelerator, kind, name] if kind == "error" => (accelerator, Err(name.as_str())),
            [accelerator, code, mask] => {
                let combination = KeyCombination {
                    key_code: code.parse().unwrap(),
                    modifiers: mask.parse().unwrap(),
                };
                (accelerator, Ok(combination))
            }
            other => panic!("a row of three fields: {other:?}"),
        };
        let parsed = KeyCombination::parse(accelerator).map_err(|error| error.kind.name());
        assert_eq!(parsed, expected, "{accelerator:?}");
    }
}

#[test]
fn the_crate_takes_exactly_the_table_s_key_names() {
    // The first rows, those with no "+", name every key alone.
    let table: BTreeSet<String> = support::table("accelerators.tsv")
        .iter()
        .filter(|row| !row[0].contains('+') && row[1] != "error")
        .map(|row| row[0].to_ascii_lowercase())
        .collect();
    let crate_names: BTreeSet<String> = chordwatch_owner::key_names()
        .map(str::to_ascii_lowercase)
        .collect();
    assert_eq!(crate_names, table);
}

#[test]
fn the_restart_policy_is_the_table_s() {
    let rows = support::table("restart-policy.tsv");
    let number = |name: &str| -> u64 {
        let row = rows.iter().find(|row| row[0] == name);
        row.unwrap_or_else(|| panic!("no {name}"))[1]
            .parse()
            .unwrap()
    };
    assert_eq!(
        RESTART_POLICY.first_delay,
        Duration::from_millis(number("first_delay_ms"))
    );
    assert_eq!(
        RESTART_POLICY.longest_delay,
        Duration::from_millis(number("longest_delay_ms"))
    );
    assert_eq!(
        RESTART_POLICY.steady,
        Duration::from_millis(number("steady_ms"))
    );
    assert_eq!(
        u64::from(RESTART_POLICY.restarts_in_a_row),
        number("restarts_in_a_row")
    );
    let cases: Vec<&Vec<String>> = rows.iter().filter(|row| row[0] == "case").collect();
    assert!(cases.len() >= 10);
    for case in cases {
        let lasted: Vec<Duration> = case[1]
            .split(',')
            .map(|ms| Duration::from_millis(ms.parse().unwrap()))
            .collect();
        let decision = match RESTART_POLICY.after_ends(&lasted) {
            Restart::After { delay, .. } => delay.as_millis().to_string(),
            Restart::GiveUp { .. } => "give-up".to_string(),
        };
        assert_eq!(decision, case[2], "after {}", case[1]);
    }
}

#[test]
fn every_line_of_the_guide_s_table_is_an_event() {
    let guide = repository_file("docs/owners.md");
    let table = guide
        .split("### Lines it writes")
        .nth(1)
        .expect("the guide's table of chordwatch's lines");
    let lines: Vec<&str> = table
        .lines()
        .skip_while(|row| !row.starts_with("| `"))
        .take_while(|row| row.starts_with('|'))
        .map(|row| row.split('`').nth(1).expect("a line in backticks"))
        .collect();
    // Each of chordwatch's lines in the table of lines, with the guide's words for its value.
    let mut expected: Vec<StatusLine> = Vec::new();
    for row in support::table("status-lines.tsv") {
        let line = match support::meant_line(&row) {
            StatusLine::Unknown(_) => continue,
            StatusLine::ShortcutUnavailable { .. } => {
                StatusLine::ShortcutUnavailable { status: -9878 }
            }
            StatusLine::ReturnFailed { .. } => StatusLine::ReturnFailed {
                description: "the system's text".to_string(),
            },
            line => line,
        };
        if !expected.contains(&line) {
            expected.push(line);
        }
    }
    let mut parsed: Vec<StatusLine> = lines
        .iter()
        .map(|line| {
            let line = line
                .replace("(STATUS)", "(-9878)")
                .replace("DESCRIPTION", "the system's text");
            StatusLine::parse(line.as_bytes())
        })
        .collect();
    let order = |line: &StatusLine| format!("{line:?}");
    parsed.sort_by_key(order);
    expected.sort_by_key(order);
    assert_eq!(parsed, expected);
}
