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

/** The programs that folder lacks, or holds but cannot be run: none when it serves. */
function missingPrograms(/** @type {string} */ folder) {
  return programs.filter((program) => {
    try {
      fs.accessSync(path.join(folder, program), fs.constants.X_OK);
      return false;
    } catch {
      return true;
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
 * The folder the setting names, checked to hold the three programs: the first of the owner's
 * choice, the variable and a packaged application's Contents/Helpers that applies must hold
 * them, since the owner meant that one; the package's own folder is taken only when it does.
 * @param {Setting} setting
 * @returns {string}
 */
function resolveHelpers(setting) {
  const chosen = [
    { what: 'the dir option', folder: setting.dir ? path.resolve(setting.dir) : undefined },
    {
      what: 'the environment variable CHORDWATCH_HELPERS',
      folder: setting.variable ? path.resolve(setting.variable) : undefined,
    },
    { what: 'Contents/Helpers of a packaged Electron application', folder: bundleHelpers(setting) },
  ].find(({ folder }) => folder !== undefined);
  if (chosen !== undefined) {
    const folder = /** @type {string} */ (chosen.folder);
    const missing = missingPrograms(folder);
    if (missing.length > 0) {
      const message = `${folder}, from ${chosen.what}, has no runnable ${missing.join(', ')}`;
      throw new HelpersNotFoundError(message, { searched: [`${chosen.what}: ${folder}`] });
    }
    return folder;
  }
  if (missingPrograms(setting.packageHelpers).length === 0) {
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
 * The folder that holds chordwatch, screenfeed and badgestamp, each runnable; a
 * HelpersNotFoundError when the folder chosen lacks one, or none is found.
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
