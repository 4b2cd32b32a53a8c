// Tells whether the Node.js that runs this file can run the web interface's
// tools: exit 0 when its version lies in the "engines" range of
// apps/launcher/package.json, else exit 1 with the range on standard output
// (scripts/setup.sh and the web build's CMake step name it in their message).
// The range is read, not copied here, so the one in package.json, which npm
// enforces too, is the only one. Kept to what a Node.js far older than the
// range can still run.
import { readFileSync } from "node:fs";

const launcher = new URL("../../apps/launcher/package.json", import.meta.url);
const range = JSON.parse(readFileSync(launcher, "utf8")).engines.node;

const parse = (text) => text.split(".").map(Number);
const compare = (a, b) => {
  for (let i = 0; i < 3; i++) if (a[i] !== b[i]) return a[i] < b[i] ? -1 : 1;
  return 0;
};

// npm's range forms that the field uses: alternatives joined by "||", each
// "^X.Y.Z" (same major, at least that) or ">=X.Y.Z". Any other form is a
// mistake in package.json, and saying so beats guessing what it meant.
function fits(version, alternative) {
  const caret = /^\^(\d+\.\d+\.\d+)$/.exec(alternative);
  if (caret) {
    const low = parse(caret[1]);
    return version[0] === low[0] && compare(version, low) >= 0;
  }
  const atLeast = /^>=\s*(\d+\.\d+\.\d+)$/.exec(alternative);
  if (atLeast) return compare(version, parse(atLeast[1])) >= 0;
  console.error(`check.mjs: apps/launcher/package.json's engines.node holds "${alternative}", a form this check does not read`);
  process.exit(2);
}

const version = parse(process.versions.node);
if (!range.split("||").some((alternative) => fits(version, alternative.trim()))) {
  console.log(range);
  process.exit(1);
}
