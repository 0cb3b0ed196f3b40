//! The README against what it shows: its programs are the examples that the end-to-end tests
//! run, and its table of errors is the table of codes.

mod support;

/// The `index`th code block of the README that opens with `fence`.
fn block<'a>(readme: &'a str, fence: &str, index: usize) -> &'a str {
    readme
        .split(&format!("```{fence}\n"))
        .nth(index + 1)
        .and_then(|rest| rest.split("```\n").next())
        .unwrap_or_else(|| panic!("the README's block {index} of {fence}"))
}

#[test]
fn the_readme_shows_the_examples_that_run() {
    let folder = env!("CARGO_MANIFEST_DIR");
    let readme = std::fs::read_to_string(format!("{folder}/README.md")).unwrap();
    // The example, and where the README shows it.
    let cases = [
        ("hello_pro_tools", "rust,no_run", 0),
        ("owner_test", "rust,ignore", 1),
    ];
    for (example, fence, index) in cases {
        let file = std::fs::read_to_string(format!("{folder}/examples/{example}.rs")).unwrap();
        // The example file's own opening comment is not shown.
        let code: String = file
            .lines()
            .skip_while(|line| line.starts_with("//!") || line.is_empty())
            .map(|line| format!("{line}\n"))
            .collect();
        assert_eq!(block(&readme, fence, index), code, "{example}");
    }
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
