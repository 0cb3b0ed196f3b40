'use strict';

// badgestamp IMAGE TARGET: the image becomes the target's custom icon; the exit status alone says
// whether it did.

const path = require('node:path');
const { programPath } = require('./helpers');
const { checkCommonOptions, invalidType, milliseconds, optionsObject } = require('./arguments');
const { runOnce } = require('./run');

/**
 * @typedef {object} StampOptions
 * @property {string} [helpers] the folder of the helpers; helpersPath() by default
 * @property {NodeJS.ProcessEnv} [env]
 * @property {AbortSignal} [signal] its abort ends badgestamp (AbortError); one aborted starts nothing
 * @property {number} [timeout] milliseconds after which badgestamp is ended (TimeoutError)
 */

/**
 * Gives target the image as its custom icon. Relative paths are taken against the owner's working
 * directory. Resolves when the icon is set; rejects with IconNotSetError for status 1. It may take
 * as long as a permission prompt stays up, so there is no time limit unless the owner sets one.
 * @param {string} image
 * @param {string} target
 * @param {StampOptions} [options]
 * @returns {Promise<void>}
 */
async function stampIcon(image, target, options) {
  for (const [name, value] of Object.entries({ image, target })) {
    if (typeof value !== 'string') {
      throw invalidType(name, 'a string (a path)', value);
    }
  }
  const settings = optionsObject(options);
  checkCommonOptions(settings);
  const timeout = milliseconds('timeout', settings.timeout, undefined);
  const program = programPath('badgestamp', settings);
  const args = [path.resolve(image), path.resolve(target)];
  await runOnce('badgestamp', program, args, { ...settings, timeout });
}

module.exports = { stampIcon };
