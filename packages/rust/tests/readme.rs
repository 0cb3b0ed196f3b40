//! The README's plain program is the example that the end-to-end tests run.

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
