'use strict';

// Where the helper programs are: named by the owner, by CHORDWATCH_HELPERS, in a packaged
// Electron application's Contents/Helpers, or in this package's own helpers/ folder.

const fs = require('node:fs');
const path = require('node:path');
const { HelpersNotFoundError } = require('./errors');

const programs = ['chordwatch', 'screenfeed', 'badgestamp'];
const packageHelpers = path.join(__dirname, '..', 'helpers');

/**
 * What helpersPath looks at, so that a test can give the facts of another process.
 * @typedef {object} Setting
 * @property {string | undefined} dir the owner's own choice
 * @property {string | undefined} variable the value of CHORDWATCH_HELPERS
 * @property {string | undefined} resourcesPath Electron's process.resourcesPath
 * @property {boolean} defaultApp Electron's process.defaultApp: started as `electron .`
 * @property {string} execPath
 * @property {string} packageHelpers this package's helpers/ folder
 */

/** True when folder holds the three programs, each executable. */
function holdsPrograms(/** @type {string} */ folder) {
  return programs.every((program) => {
    try {
      fs.accessSync(path.join(folder, program), fs.constants.X_OK);
      return true;
    } catch {
      return false;
    }
  });
}

/**
 * Contents/Helpers of the application bundle when this runs in a packaged Electron application on
 * macOS; else undefined. Electron in development is itself an Electron.app whose Helpers are not
 * ours: as Electron's app.isPackaged does, an executable named electron is not packaged.
 * @param {Setting} setting
 */
function bundleHelpers(setting) {
  const resources = setting.resourcesPath;
  if (resources === undefined || setting.defaultApp) {
    return undefined;
  }
  if (path.basename(setting.execPath).toLowerCase() === 'electron') {
    return undefined;
  }
  const contents = path.dirname(resources);
  if (path.basename(resources) !== 'Resources' || path.basename(contents) !== 'Contents') {
    return undefined;
  }
  return path.join(contents, 'Helpers');
}

/**
 * @param {Setting} setting
 * @returns {string}
 */
function resolveHelpers(setting) {
  if (setting.dir) {
    return path.resolve(setting.dir);
  }
  if (setting.variable) {
    return path.resolve(setting.variable);
  }
  const bundled = bundleHelpers(setting);
  if (bundled !== undefined) {
    return bundled;
  }
  if (holdsPrograms(setting.packageHelpers)) {
    return setting.packageHelpers;
  }
  const searched = [
    'the dir option',
    'the environment variable CHORDWATCH_HELPERS',
    'Contents/Helpers of a packaged Electron application',
    `${programs.join(', ')} in ${setting.packageHelpers}`,
  ];
  const message =
    `no folder of chordwatch's helper programs: looked for ${searched.join('; ')}. ` +
    'In development, set CHORDWATCH_HELPERS to the folder that holds them';
  throw new HelpersNotFoundError(message, { searched });
}

/**
 * The folder that holds chordwatch, screenfeed and badgestamp.
 * @param {{ dir?: string }} [options]
 */
function helpersPath(options = {}) {
  const electron = /** @type {{ resourcesPath?: string, defaultApp?: boolean }} */ (process);
  return resolveHelpers({
    dir: options.dir,
    variable: process.env.CHORDWATCH_HELPERS,
    resourcesPath: electron.resourcesPath,
    defaultApp: electron.defaultApp === true,
    execPath: process.execPath,
    packageHelpers,
  });
}

/**
 * The path of one program: in options.helpers when given, else in helpersPath().
 * @param {string} program
 * @param {{ helpers?: string }} options
 */
function programPath(program, options) {
  return path.join(options.helpers ?? helpersPath(), program);
}

module.exports = { helpersPath, resolveHelpers, programPath };
