//! The README against what it shows: its plain program is the example that the end-to-end tests
//! run, and its table of errors is the table of codes.

mod support;

#[test]
fn the_readme_shows_the_example_that_runs() {
    let folder = env!("CARGO_MANIFEST_DIR");
    let readme = std::fs::read_to_string(format!("{folder}/README.md")).unwrap();
    let example = std::fs::read_to_string(format!("{folder}/examples/hello_pro_tools.rs")).unwrap();
    let shown = readme
        .split("```rust,no_run\n")
        .nth(1)
        .and_then(|rest| rest.split("```\n").next())
        .expect("the README's plain program");
    // The example file's own opening comment is not shown.
    let code: String = example
        .lines()
        .skip_while(|line| line.starts_with("//!") || line.is_empty())
        .map(|line| format!("{line}\n"))
        .collect();
    assert_eq!(shown, code);
}

/// The README's table of errors against the table of codes: each variant with its code.
#[test]
fn the_readme_s_errors_are_the_table_of_codes() {
    let folder = env!("CARGO_MANIFEST_DIR");
    let readme = std::fs::read_to_string(format!("{folder}/README.md")).unwrap();
    // Each row: the variant in backticks, then its codes.
    let shown: Vec<(String, String)> = readme
        .lines()
        .filter(|line| line.starts_with("| `"))
        .filter_map(|line| {
            let cells: Vec<&str> = line.split(" | ").collect();
            let variant = cells[0].trim_start_matches("| ").trim_matches('`');
            cells
                .get(1)
                .map(|codes| (variant.to_string(), codes.to_string()))
        })
        .filter(|(_, codes)| codes.contains("`ERR_"))
        .collect();
    let codes = support::table("error-codes.tsv");
    let named: Vec<(&str, &str)> = codes
        .iter()
        .filter_map(|row| {
            let variant = row[3].strip_prefix("Error::")?;
            let variant = variant.split(|c: char| !c.is_ascii_alphanumeric()).next()?;
            Some((variant, row[0].as_str()))
        })
        .collect();
    for (variant, code) in &named {
        let row = shown.iter().find(|(shown, _)| shown == variant);
        let (_, codes) = row.unwrap_or_else(|| panic!("no row of the README for {variant}"));
        assert!(codes.contains(&format!("`{code}`")), "{variant}: {codes}");
    }
    for (variant, _) in &shown {
        assert!(
            named.iter().any(|(named, _)| named == variant),
            "{variant} is in no row of the table of codes"
        );
    }
}
