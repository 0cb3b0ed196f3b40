//! Where the helper programs are: named by the owner, by CHORDWATCH_HELPERS, or beside the
//! owner's own executable, where Tauri puts its sidecars in development and in the bundle.

use std::env;
use std::ffi::OsString;
use std::path::{Path, PathBuf};

use crate::error::Error;

const PROGRAMS: [&str; 3] = ["chordwatch", "screenfeed", "badgestamp"];

/// The folder that holds the helper programs, the first of: `folder` when given; the
/// environment variable `CHORDWATCH_HELPERS`; the folder of the current executable, when it
/// holds any of chordwatch, screenfeed and badgestamp (an application may ship one alone; a
/// start looks there for its own program). Otherwise [`Error::HelpersNotFound`], listing what it
/// looked at.
pub fn helpers_path(folder: Option<&Path>) -> Result<PathBuf, Error> {
    resolve(
        folder,
        env::var_os("CHORDWATCH_HELPERS"),
        env::current_exe().ok(),
        &PROGRAMS,
    )
}

/// [`helpers_path(None)`](helpers_path) for a start of one program: a folder that holds it.
pub(crate) fn helpers_path_for(program: &str) -> Result<PathBuf, Error> {
    resolve(
        None,
        env::var_os("CHORDWATCH_HELPERS"),
        env::current_exe().ok(),
        &[program],
    )
}

/// [`helpers_path`] on the given facts rather than this process's: beside the executable is
/// taken when it holds any of `programs`.
fn resolve(
    folder: Option<&Path>,
    variable: Option<OsString>,
    executable: Option<PathBuf>,
    programs: &[&str],
) -> Result<PathBuf, Error> {
    if let Some(folder) = folder {
        return Ok(folder.to_path_buf());
    }
    if let Some(variable) = variable.filter(|value| !value.is_empty()) {
        return Ok(PathBuf::from(variable));
    }
    let beside = executable.as_deref().and_then(Path::parent);
    let holds = |folder: &&Path| {
        programs
            .iter()
            .any(|program| is_program(&folder.join(program)))
    };
    if let Some(beside) = beside.filter(holds) {
        return Ok(beside.to_path_buf());
    }
    let place = beside.map_or_else(
        || "the current executable's folder (unknown)".to_string(),
        |folder| format!("{} in {}", programs.join(" or "), folder.display()),
    );
    Err(Error::HelpersNotFound {
        searched: vec![
            "the folder passed to helpers_path()".to_string(),
            "the environment variable CHORDWATCH_HELPERS".to_string(),
            place,
        ],
    })
}

/// True when the path is a file with an execute bit.
#[cfg(unix)]
fn is_program(path: &Path) -> bool {
    use std::os::unix::fs::PermissionsExt;
    std::fs::metadata(path)
        .map(|metadata| metadata.is_file() && metadata.permissions().mode() & 0o111 != 0)
        .unwrap_or(false)
}

/// Where the programs cannot run, a file of the name is all there is to find.
#[cfg(not(unix))]
fn is_program(path: &Path) -> bool {
    path.is_file()
}

#[cfg(test)]
mod tests {
    use super::*;
    use std::fs;
    use std::os::unix::fs::PermissionsExt;

    /// A fresh folder under the system's temporary one, removed when dropped.
    struct Folder(PathBuf);

    impl Folder {
        fn new(name: &str) -> Folder {
            let path = env::temp_dir().join(format!("helpers-{name}-{}", std::process::id()));
            let _ = fs::remove_dir_all(&path);
            fs::create_dir_all(&path).unwrap();
            Folder(path)
        }

        fn program(&self, name: &str, mode: u32) {
            let path = self.0.join(name);
            fs::write(&path, "#!/bin/sh\n").unwrap();
            fs::set_permissions(&path, fs::Permissions::from_mode(mode)).unwrap();
        }
    }

    impl Drop for Folder {
        fn drop(&mut self) {
            let _ = fs::remove_dir_all(&self.0);
        }
    }

    #[test]
    fn the_first_place_that_answers_wins() {
        let full = Folder::new("full");
        for program in PROGRAMS {
            full.program(program, 0o755);
        }
        let owner = Some(full.0.join("owner"));
        let mine = Path::new("/mine");
        // The folder given, the variable, the executable, and the folder found.
        type Case<'a> = (
            Option<&'a Path>,
            Option<&'a str>,
            &'a Option<PathBuf>,
            &'a Path,
        );
        let cases: &[Case] = &[
            (Some(mine), Some("/variable"), &owner, mine),
            (None, Some("/variable"), &owner, Path::new("/variable")),
            (None, Some(""), &owner, &full.0),
            (None, None, &owner, &full.0),
        ];
        for (folder, variable, executable, expected) in cases {
            let found = resolve(
                *folder,
                variable.map(OsString::from),
                (*executable).clone(),
                &PROGRAMS,
            );
            assert_eq!(found.unwrap(), *expected);
        }
    }

    #[test]
    fn beside_the_executable_is_a_folder_with_the_program_started() {
        let partial = Folder::new("partial");
        partial.program("chordwatch", 0o755);
        partial.program("badgestamp", 0o644);
        let owner = Some(partial.0.join("owner"));
        // The programs looked for, and whether the folder is taken.
        let cases: &[(&[&str], bool)] = &[
            (&PROGRAMS, true),
            (&["chordwatch"], true),
            (&["badgestamp"], false),
            (&["screenfeed"], false),
        ];
        for (programs, taken) in cases {
            let found = resolve(None, None, owner.clone(), programs);
            assert_eq!(
                found.ok().as_ref(),
                taken.then(|| &partial.0),
                "{programs:?}"
            );
        }
        for executable in [owner, Some(PathBuf::from("/")), None] {
            let error = resolve(None, None, executable, &["screenfeed"]).unwrap_err();
            let message = error.to_string();
            assert_eq!(error.code(), "ERR_HELPERS_NOT_FOUND");
            assert!(message.contains("CHORDWATCH_HELPERS"), "{message}");
            match error {
                Error::HelpersNotFound { searched } => assert_eq!(searched.len(), 3),
                other => panic!("{other:?}"),
            }
        }
        let message = resolve(None, None, Some(partial.0.join("owner")), &["screenfeed"])
            .unwrap_err()
            .to_string();
        assert!(message.contains(&*partial.0.to_string_lossy()), "{message}");
    }
}
