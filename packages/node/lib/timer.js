'use strict';

// Clearing a Node timer leaves the process's one system timer armed for the cleared time, so the
// owner's main thread would still wake then, for nothing. A due no-op timer makes Node look at its
// timers now, while it is awake anyway, and arm the system timer for what is left, or not at all.

/** @param {NodeJS.Timeout | null | undefined} timer */
function clearTimer(timer) {
  if (timer != null) {
    clearTimeout(timer);
    setTimeout(() => {}, 0).unref();
  }
}

// A limit is armed for this long first, and for the rest only if it is still wanted then.
const firstWaitMs = 50;

/**
 * A time limit of seconds that is nearly always cleared within milliseconds: a start limit at
 * READY, a stop limit at the end. Cleared within its first short wait, it leaves the system timer
 * armed no later than that, so the clear, on the way to the owner, re-arms nothing; past it, the
 * clear is clearTimer's.
 */
class Limit {
  /**
   * @param {number} ms
   * @param {() => void} onLimit
   */
  constructor(ms, onLimit) {
    this.referenced = true;
    this.pastFirstWait = false;
    const firstWait = Math.min(firstWaitMs, ms);
    const waitTheRest = () => {
      this.pastFirstWait = true;
      this.timer = this.arm(ms - firstWait, onLimit);
    };
    this.timer = this.arm(firstWait, firstWait === ms ? onLimit : waitTheRest);
  }

  /**
   * @param {number} ms
   * @param {() => void} then
   */
  arm(ms, then) {
    const timer = setTimeout(then, ms);
    if (!this.referenced) {
      timer.unref();
    }
    return timer;
  }

  /** Lets the owner's process end while the limit runs. */
  unref() {
    this.referenced = false;
    this.timer.unref();
  }

  clear() {
    if (this.pastFirstWait) {
      clearTimer(this.timer);
    } else {
      clearTimeout(this.timer);
    }
  }
}

module.exports = { clearTimer, Limit };
