'use strict';

// How the package reports a failure: once, to the place the owner chose. A promise the owner took
// (read `ready`, called a method) carries it there alone; otherwise it is an 'error' event.

/**
 * A promise that settles once, whose rejection is never unhandled: when the owner took it, its
 * rejection is the owner's to handle; when not, the same failure is reported as an 'error' event.
 * `taken` says whether the owner read it.
 * @template T
 */
class Settled {
  constructor() {
    this.pending = true;
    this.taken = false;
    /** @type {(value: T) => void} */
    this.resolveWith = () => {};
    /** @type {(error: Error) => void} */
    this.rejectWith = () => {};
    /** @type {Promise<T>} */
    this.promise = new Promise((resolve, reject) => {
      this.resolveWith = resolve;
      this.rejectWith = reject;
    });
    this.promise.catch(() => {});
  }

  /** The promise, marked as the owner's. */
  take() {
    this.taken = true;
    return this.promise;
  }

  /** @param {T} value */
  resolve(value) {
    this.pending = false;
    this.resolveWith(value);
  }

  /**
   * Rejects it when pending; true when that was the failure's report to the owner.
   * @param {Error} error
   */
  reject(error) {
    const reported = this.pending && this.taken;
    this.pending = false;
    this.rejectWith(error);
    return reported;
  }
}

/**
 * Emits an event to the owner's listeners, each called in turn as emit() would call it. A listener
 * that throws is not the package's failure: its error goes on to Node, as an uncaught exception on
 * a later tick, once the package has done its own part; the other listeners, and the line or end
 * being handled, go on. An 'error' no one listens for goes the same way, as Node's own emit would
 * send it.
 * @param {import('node:events').EventEmitter} emitter
 * @param {string} name
 * @param {...unknown} values
 */
function tell(emitter, name, ...values) {
  const listeners = emitter.rawListeners(name);
  if (name === 'error' && listeners.length === 0) {
    handOn(values[0]);
  }
  for (const listener of listeners) {
    try {
      Reflect.apply(listener, emitter, values);
    } catch (error) {
      handOn(error);
    }
  }
}

/** Throws the error where Node reports what no one caught. @param {unknown} error */
function handOn(error) {
  process.nextTick(() => {
    throw error;
  });
}

module.exports = { Settled, tell };
