//! The one-shot calls against stand-ins for screenfeed and badgestamp: how each end of the
//! program reads, and what a call leaves behind in the owner's process.

mod support;

use std::path::Path;
use std::time::Duration;

use chordwatch_owner::{read_work_areas_once, stamp_icon, Error, ProgramOptions};
use support::{exists, Folder, DEADLINE};

#[test]
fn a_call_past_its_limit_reaps_what_it_killed() {
    let folder = Folder::new("outlived");
    for program in ["screenfeed", "badgestamp"] {
        let pid = folder.quoted(&format!("{program}.pid"));
        folder.script(program, &format!("echo $$ >{pid}; exec sleep 60"));
    }
    let options = ProgramOptions::default().helpers(&folder.0);
    // Long enough for the stand-in to say its pid on a loaded machine.
    let limit = Duration::from_secs(1);
    type Call = Box<dyn Fn() -> Result<(), Error>>;
    let look = options.clone();
    let cases: [(&str, Call); 2] = [
        (
            "screenfeed",
            Box::new(move || read_work_areas_once(&look, limit).map(drop)),
        ),
        (
            "badgestamp",
            Box::new(move || stamp_icon(Path::new("a.png"), Path::new("b"), &options, limit)),
        ),
    ];
    for (program, call) in cases {
        let error = call().unwrap_err();
        assert_eq!(error.code(), "ERR_TIMEOUT", "{program}: {error}");
        let pid: u32 = folder.lines(&format!("{program}.pid"))[0].parse().unwrap();
        // A zombie still names a process: a reap leaves nothing.
        assert!(!exists(pid), "{program} was left unreaped");
    }
}

#[test]
fn one_look_that_does_not_end_well_is_an_unexpected_end() {
    // The stand-in's body, and its exit status or signal.
    let cases: &[(&str, Option<i32>, Option<i32>)] = &[
        ("kill -TERM $$", None, Some(15)),
        ("echo '[[0,25,1440,805]]'; kill -KILL $$", None, Some(9)),
        ("exit 1", Some(1), None),
        ("echo '[[0,25,1440,805]]'; exit 3", Some(3), None),
    ];
    for (body, exit_code, signal) in cases {
        let folder = Folder::new("ending");
        folder.script("screenfeed", body);
        let options = ProgramOptions::default().helpers(&folder.0);
        match read_work_areas_once(&options, DEADLINE) {
            Err(Error::UnexpectedEnd {
                exit_code: code,
                signal: number,
                ..
            }) => assert_eq!((code, number), (*exit_code, *signal), "{body}"),
            other => panic!("{body}: {other:?}"),
        }
    }
}
