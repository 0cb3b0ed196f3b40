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

module.exports = { clearTimer };
