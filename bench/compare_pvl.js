// npm PVL parser side of bench/compare. Reads lines "path <TAB> label_bytes" on standard
// input, parses the first label_bytes bytes of each file (up to the first NUL byte when
// label_bytes is 0) repeatedly in this process, and writes
//   path <TAB> ok <TAB> seconds_per_parse
// ok is 1 when the parser returned a tree holding at least one statement, else 0.
'use strict';
const fs = require('fs');
const readline = require('readline');

const parserPath = process.argv[2];
const minSeconds = Number(process.argv[3] || 0.02);
const pvl = require(parserPath);

function parses(text) {
  try {
    const tree = pvl.pvlToJS(text);
    return Boolean(tree && Array.isArray(tree.store) && tree.store.length > 0);
  } catch (error) {
    return false;
  }
}

function labelText(path, labelBytes) {
  const bytes = fs.readFileSync(path);
  let length = labelBytes > 0 ? Math.min(labelBytes, bytes.length) : bytes.indexOf(0);
  if (length < 0) length = bytes.length;
  return bytes.subarray(0, length).toString('latin1');
}

async function main() {
  const lines = readline.createInterface({ input: process.stdin, crlfDelay: Infinity });
  for await (const line of lines) {
    if (!line) continue;
    const [path, bytes] = line.split('\t');
    const text = labelText(path, Number(bytes || 0));
    if (!parses(text)) {
      process.stdout.write(`${path}\t0\t0\n`);
      continue;
    }
    let calls = 0;
    const start = process.hrtime.bigint();
    let elapsed = 0;
    do {
      parses(text);
      calls += 1;
      elapsed = Number(process.hrtime.bigint() - start) / 1e9;
    } while (calls < 3 || elapsed < minSeconds);
    process.stdout.write(`${path}\t1\t${elapsed / calls}\n`);
  }
}

main();
