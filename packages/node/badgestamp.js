// @ts-check
'use strict';

// badgestamp IMAGE TARGET: the image becomes the target's custom icon; the exit status alone says
// whether it did.

const { spawn } = require('node:child_process');
const { StartError, endingError } = require('./program');

/** Exit status 1: no image could be loaded, or the system did not set the icon. */
class IconNotSetError extends Error {}

/**
 * Gives target the image as its custom icon. Both paths are best absolute: a relative one is taken
 * against the owner's working directory. Resolves when the icon is set; rejects with
 * IconNotSetError for status 1. It may take as long as a permission prompt stays up.
 * @param {string} path where the owner keeps badgestamp
 * @param {string} image
 * @param {string} target
 * @param {import('./program').StartOptions} [options]
 * @returns {Promise<void>}
 */
function stampIcon(path, image, target, options = {}) {
  return new Promise((resolve, reject) => {
    const child = spawn(path, [image, target], { stdio: 'ignore', env: options.env });
    child.on('error', (error) => reject(new StartError(`${path}: ${error.message}`)));
    child.on('close', (status, signal) => {
      if (status === 1) {
        reject(new IconNotSetError(`${path}: the icon of ${target} was not set`));
        return;
      }
      const error = endingError(path, status, signal, true);
      error ? reject(error) : resolve();
    });
  });
}

module.exports = { stampIcon, IconNotSetError };
