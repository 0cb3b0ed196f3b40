'use strict';

// A program's output cut into lines at each line feed, each line at most longestLine bytes: the
// rest of a longer line, up to its line feed, is dropped, so that a program printing without end
// cannot grow the owner's memory. A cut line, and one that the end of the output cut off, is
// handed on as not whole, for the reader to pass over.

const longestLine = 64 * 1024;

class LineSplitter {
  /** @param {(line: string, whole: boolean) => void} online */
  constructor(online) {
    this.online = online;
    /** The pieces of the line so far, at most longestLine bytes in all. @type {Buffer[]} */
    this.pieces = [];
    this.length = 0;
    this.cut = false;
  }

  /** @param {Buffer} chunk */
  push(chunk) {
    let start = 0;
    while (start < chunk.length) {
      const feed = chunk.indexOf(0x0a, start);
      if (feed !== -1 && this.length === 0 && !this.cut && feed - start <= longestLine) {
        // The common case: a whole line within one chunk, decoded where it lies.
        this.online(chunk.toString('utf8', start, feed), true);
      } else {
        this.keep(chunk.subarray(start, feed === -1 ? chunk.length : feed));
        if (feed === -1) {
          return;
        }
        this.hand(!this.cut);
      }
      start = feed + 1;
    }
  }

  /** The end of the output: a line it cut off is no whole line. */
  end() {
    if (this.length > 0 || this.cut) {
      this.hand(false);
    }
  }

  /** @param {Buffer} piece */
  keep(piece) {
    const room = longestLine - this.length;
    if (piece.length > room) {
      this.cut = true;
    }
    const kept = piece.subarray(0, Math.min(room, piece.length));
    if (kept.length > 0) {
      // A copy, so that the chunk it came in is not held for a line's whole life.
      this.pieces.push(Buffer.from(kept));
      this.length += kept.length;
    }
  }

  /** @param {boolean} whole */
  hand(whole) {
    const line = Buffer.concat(this.pieces, this.length).toString('utf8');
    this.pieces = [];
    this.length = 0;
    this.cut = false;
    this.online(line, whole);
  }
}

module.exports = { LineSplitter, longestLine };
