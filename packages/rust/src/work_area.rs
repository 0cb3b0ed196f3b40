//! screenfeed's line without any input or output: `[[x,y,width,height],...]`, taken strictly, as
//! screenfeed writes it. A line it would never write is an error, not a guess.

use std::fmt;

/// A screen's usable area in points: origin at the primary screen's top-left corner, y downward.
#[derive(Debug, Clone, Copy, PartialEq, Eq, Hash)]
pub struct WorkArea {
    /// The left edge.
    pub x: i64,
    /// The top edge.
    pub y: i64,
    /// The width, never negative.
    pub width: i64,
    /// The height, never negative.
    pub height: i64,
}

/// A line that screenfeed never writes, and where reading it stopped.
#[derive(Debug, Clone, PartialEq, Eq)]
pub struct WorkAreaLineError {
    /// The offset of the first byte that does not fit, or the line's length when it ends early.
    pub offset: usize,
}

impl fmt::Display for WorkAreaLineError {
    fn fmt(&self, f: &mut fmt::Formatter<'_>) -> fmt::Result {
        write!(
            f,
            "not a work-area line of screenfeed's (at byte {})",
            self.offset
        )
    }
}

impl std::error::Error for WorkAreaLineError {}

/// The work areas of a line without its line feed, the primary screen first.
///
/// screenfeed writes one compact JSON array of at least one record of four integers, each in
/// plain decimal (no "+", no leading zero, no "-0", no blank) and each a value that a double
/// holds exactly, width and height never negative.
///
/// ```
/// use chordwatch_owner::{parse_work_areas, WorkArea};
/// let areas = parse_work_areas(b"[[0,25,1440,805],[1440,-155,1920,1055]]").unwrap();
/// assert_eq!(areas[1], WorkArea { x: 1440, y: -155, width: 1920, height: 1055 });
/// assert!(parse_work_areas(b"[]").is_err()); // with no screen, screenfeed writes nothing
/// ```
pub fn parse_work_areas(line: &[u8]) -> Result<Vec<WorkArea>, WorkAreaLineError> {
    let mut reader = Reader { line, at: 0 };
    let mut areas = Vec::new();
    reader.expect(b'[')?;
    loop {
        areas.push(reader.record()?);
        if reader.next_is(b']') {
            break;
        }
        reader.expect(b',')?;
    }
    reader.expect(b']')?;
    if reader.at != line.len() {
        return Err(reader.error());
    }
    Ok(areas)
}

struct Reader<'a> {
    line: &'a [u8],
    at: usize,
}

impl Reader<'_> {
    fn error(&self) -> WorkAreaLineError {
        WorkAreaLineError { offset: self.at }
    }

    fn next_is(&self, byte: u8) -> bool {
        self.line.get(self.at) == Some(&byte)
    }

    fn expect(&mut self, byte: u8) -> Result<(), WorkAreaLineError> {
        if !self.next_is(byte) {
            return Err(self.error());
        }
        self.at += 1;
        Ok(())
    }

    /// `[x,y,width,height]`.
    fn record(&mut self) -> Result<WorkArea, WorkAreaLineError> {
        self.expect(b'[')?;
        let x = self.integer()?;
        self.expect(b',')?;
        let y = self.integer()?;
        self.expect(b',')?;
        let width = self.size()?;
        self.expect(b',')?;
        let height = self.size()?;
        self.expect(b']')?;
        Ok(WorkArea {
            x,
            y,
            width,
            height,
        })
    }

    fn size(&mut self) -> Result<i64, WorkAreaLineError> {
        let start = self.at;
        let value = self.integer()?;
        if value < 0 {
            return Err(WorkAreaLineError { offset: start });
        }
        Ok(value)
    }

    /// A signed 64-bit integer as screenfeed prints one: `0`, or an optional `-` and digits
    /// without a leading zero.
    fn integer(&mut self) -> Result<i64, WorkAreaLineError> {
        let start = self.at;
        let negative = self.next_is(b'-');
        if negative {
            self.at += 1;
        }
        let digits_start = self.at;
        while self.line.get(self.at).map_or(false, u8::is_ascii_digit) {
            self.at += 1;
        }
        let digits = &self.line[digits_start..self.at];
        let canonical = match digits {
            [] => false,
            [b'0'] => !negative,
            [first, ..] => *first != b'0',
        };
        if !canonical {
            return Err(WorkAreaLineError { offset: start });
        }
        // ASCII by now; the parse fails only outside the 64-bit range. screenfeed prints doubles
        // rounded to whole numbers: a value that no double holds is none of its.
        std::str::from_utf8(&self.line[start..self.at])
            .ok()
            .and_then(|text| text.parse().ok())
            .filter(|value: &i64| (*value as f64) as i128 == i128::from(*value))
            .ok_or(WorkAreaLineError { offset: start })
    }
}

#[cfg(test)]
mod tests {
    use super::*;

    fn area(x: i64, y: i64, width: i64, height: i64) -> WorkArea {
        WorkArea {
            x,
            y,
            width,
            height,
        }
    }

    #[test]
    fn lines_screenfeed_writes() {
        let cases: &[(&[u8], Vec<WorkArea>)] = &[
            (b"[[0,25,1440,805]]", vec![area(0, 25, 1440, 805)]),
            (
                b"[[0,25,1440,805],[1440,-155,1920,1055]]",
                vec![area(0, 25, 1440, 805), area(1440, -155, 1920, 1055)],
            ),
            (b"[[-1,-2,0,0]]", vec![area(-1, -2, 0, 0)]),
            (
                b"[[-9223372036854775808,9223372036854774784,9223372036854774784,0]]",
                vec![area(i64::MIN, i64::MAX - 1023, i64::MAX - 1023, 0)],
            ),
        ];
        for (line, expected) in cases {
            assert_eq!(&parse_work_areas(line).unwrap(), expected);
        }
    }

    #[test]
    fn lines_screenfeed_never_writes_and_where_they_go_wrong() {
        let cases: &[(&[u8], usize)] = &[
            (b"", 0),
            (b"[]", 1),
            (b"[[]]", 2),
            (b"[[0,25,1440]]", 11),
            (b"[[0,25,1440,805,1]]", 15),
            (b"[[0,25,1440,805]", 16),
            (b"[[0,25,1440,805]],", 17),
            (b"[[0,25,1440,805]]\n", 17),
            (b"[[0,25,1440,805]]\r", 17),
            (b" [[0,25,1440,805]]", 0),
            (b"[ [0,25,1440,805]]", 1),
            (b"[[0, 25,1440,805]]", 4),
            (b"[[+0,25,1440,805]]", 2),
            (b"[[00,25,1440,805]]", 2),
            (b"[[-0,25,1440,805]]", 2),
            (b"[[01,25,1440,805]]", 2),
            (b"[[0,25,-1440,805]]", 7),
            (b"[[0,25,1440,-805]]", 12),
            (b"[[0.5,25,1440,805]]", 3),
            (b"[[1e3,25,1440,805]]", 3),
            (b"[[9223372036854775808,0,0,0]]", 2),
            (b"[[-9223372036854775809,0,0,0]]", 2),
            (b"[[0,9007199254740993,0,0]]", 4),
            (b"[[0,25,1440,805],]", 17),
            (b"[[0,25,1440,805][0,0,1,1]]", 16),
            (b"[[0,25,1440,\xff]]", 12),
        ];
        for (line, offset) in cases {
            assert_eq!(
                parse_work_areas(line),
                Err(WorkAreaLineError { offset: *offset }),
                "{:?}",
                String::from_utf8_lossy(line)
            );
        }
    }
}
