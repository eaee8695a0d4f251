// Runs rows of calls through jco's transpile of an extension's component
// under Node, as a second implementation of the component model beside the
// host's: node jco_echo.mjs <tools folder> <plugin.wasm> <work folder> <rows>
// reads the file <rows>, a JSON array of rows ({"op": "tool" | "panel" |
// "command" | "event", "name": the tool, "text": ..., "at": "<u64 as
// decimal>"}) and prints
// a JSON array with one summary per row, written as the host's test writes
// its own, or "fail" when the call failed.
import { readFile, writeFile, mkdir } from 'node:fs/promises';
import { dirname, join } from 'node:path';
import { pathToFileURL } from 'node:url';

const [tools, component, work, rowsFile] = process.argv.slice(2);
const { transpileBytes } = await import(`${tools}/node_modules/@bytecodealliance/jco-transpile/dist/index.js`);
const { files } = await transpileBytes(new Uint8Array(await readFile(component)),
                                       { name: 'echo', instantiation: 'async', nodejsCompat: true });
for (const [name, bytes] of Object.entries(files)) {
  await mkdir(dirname(join(work, name)), { recursive: true });
  await writeFile(join(work, name), bytes);
}
const { instantiate } = await import(pathToFileURL(join(work, 'echo.js')).href);

const hex = (bytes) => Buffer.from(bytes).toString('hex');
const tones = ['neutral', 'good', 'warn', 'bad'];
// The host clamps every view it reads, which turns non-finite numbers into
// none: so does this summary.
const bits = (v) => {
  if (v === undefined || !Number.isFinite(v)) return 'none';
  const d = new DataView(new ArrayBuffer(8));
  d.setFloat64(0, v, true);
  return d.getBigUint64(0, true).toString(16).padStart(16, '0');
};
const view = (v) => {
  switch (v.tag) {
    case 'list': return 'list:' + v.val.map((i) => `${i.title}|${tones.indexOf(i.tone)}`).join(';');
    case 'chart': return 'chart:' + v.val.series.map((s) => `${s.name}=${s.values.map(bits).join(',')}`).join(';');
    case 'empty': return 'empty';
    default: return v.tag;
  }
};
const outcome = (o) => (o.tag === 'show' ? 'show:' + view(o.val) : o.val === undefined ? o.tag : `${o.tag}:${o.val}`);

const rows = JSON.parse(await readFile(rowsFile, 'utf8'));
const out = [];
for (const row of rows) {
  let stored = '';
  const host = {
    http() { throw new Error('no http'); },
    fleet() { throw new Error('no fleet'); },
    kvGet() { return undefined; },
    kvSet(key, value) { stored = `${key}=${hex(value)}`; },
    notify() {},
    log() {},
  };
  const ctx = { project: 'voro', agent: undefined };
  try {
    const echo = await instantiate((name) => WebAssembly.compile(require_(name)), { 'voro:plugin/host': host });
    switch (row.op) {
      case 'tool':
        try {
          out.push('ok:' + echo.callTool(row.name, row.text));
        } catch (e) {
          // An err answer is thrown: its text, or an error carrying it.
          if (typeof e === 'string') out.push('err:' + e);
          else if (e && typeof e === 'object' && 'payload' in e) out.push('err:' + e.payload);
          else throw e;
        }
        break;
      case 'panel': out.push(view(echo.renderPanel(row.text, ctx))); break;
      case 'command': out.push(outcome(echo.runCommand(row.text, ctx))); break;
      case 'event':
        echo.onEvent({ topic: 't', at: BigInt(row.at), project: 'p', agents: [], detail: undefined });
        out.push(stored);
        break;
    }
  } catch (e) {
    if (process.env.JCO_ECHO_DEBUG) console.error(e);
    out.push('fail');
  }
}
function require_(name) { return files[name]; }
console.log(JSON.stringify(out));
