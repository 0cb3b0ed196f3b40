//! The crate as a package of the release.

#[test]
fn the_version_is_the_release_s_set_in_the_root_cmake_lists() {
    let path = concat!(env!("CARGO_MANIFEST_DIR"), "/../../CMakeLists.txt");
    let cmake_lists = match std::fs::read_to_string(path) {
        Ok(text) => text,
        // Not inside the repository: a copy of the crate alone.
        Err(_) => return,
    };
    let version = cmake_lists
        .split("project(chordwatch_suite VERSION ")
        .nth(1)
        .and_then(|rest| rest.split_whitespace().next())
        .expect("project(chordwatch_suite VERSION ...) in CMakeLists.txt");
    assert_eq!(env!("CARGO_PKG_VERSION"), version);
}
