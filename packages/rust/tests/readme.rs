//! The README's programs are the examples that the end-to-end tests run.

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
