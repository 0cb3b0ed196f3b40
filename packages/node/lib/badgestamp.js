'use strict';

// badgestamp IMAGE TARGET: the image becomes the target's custom icon; the exit status alone says
// whether it did.

const { spawn } = require('node:child_process');
const path = require('node:path');
const errors = require('./errors');
const { programPath } = require('./helpers');

/**
 * @typedef {object} StampOptions
 * @property {string} [helpers] the folder of the helpers; helpersPath() by default
 * @property {NodeJS.ProcessEnv} [env]
 * @property {AbortSignal} [signal] its abort ends badgestamp, which then rejects with AbortError
 */

/**
 * Gives target the image as its custom icon. Relative paths are taken against the owner's working
 * directory. Resolves when the icon is set; rejects with IconNotSetError for status 1. It may take
 * as long as a permission prompt stays up, so there is no time limit: use the signal for one.
 * @param {string} image
 * @param {string} target
 * @param {StampOptions} [options]
 * @returns {Promise<void>}
 */
function stampIcon(image, target, options = {}) {
  const program = programPath('badgestamp', options);
  const details = { program: 'badgestamp', path: program };
  return new Promise((resolve, reject) => {
    const child = spawn(program, [path.resolve(image), path.resolve(target)], {
      stdio: 'ignore',
      env: options.env,
      signal: options.signal,
    });
    child.on('error', (error) => {
      if (error.name === 'AbortError') {
        const cause = options.signal?.reason;
        const message = 'badgestamp was stopped by its AbortSignal';
        reject(new errors.AbortError(message, { ...details, cause }));
      } else if (child.pid === undefined) {
        const message = `badgestamp could not be started from ${program}: ${error.message}`;
        reject(new errors.StartError(message, { ...details, cause: error }));
      }
    });
    child.on('close', (exitCode, signal) => {
      const ended = { ...details, exitCode, signal };
      if (exitCode === 0) {
        resolve();
      } else if (exitCode === 1) {
        reject(new errors.IconNotSetError(`the icon of ${target} was not set`, ended));
      } else {
        const how = signal !== null ? `by ${signal}` : `with exit status ${exitCode}`;
        reject(new errors.UnexpectedEndError(`badgestamp ended ${how}`, ended));
      }
    });
  });
}

module.exports = { stampIcon };
