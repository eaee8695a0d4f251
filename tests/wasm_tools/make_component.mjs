// Makes a test extension's component with the pinned component tools:
//   node make_component.mjs <tools folder> new <plugin.wit> <core.wasm> <out>
//   node make_component.mjs <tools folder> parse <component.wat> <out>
// "new" embeds the world `plugin` in the core module and wraps it, as an
// extension's toolchain does; "parse" assembles component text without
// validating it, for shapes no toolchain writes.
import { existsSync } from 'node:fs';
import { readFile, writeFile } from 'node:fs/promises';

const [tools, mode, ...args] = process.argv.slice(2);
const entry = `${tools}/node_modules/@bytecodealliance/jco-transpile/dist/wasm-tools.js`;
if (!existsSync(entry)) {
  console.error(`make_component: the component tools are not installed in ${tools} (scripts/setup installs them)`);
  process.exit(1);
}
const { componentEmbed, componentNew, parse } = await import(entry);
if (mode === 'new') {
  const [wit, core, out] = args;
  const binary = new Uint8Array(await readFile(core));
  const embedded = await componentEmbed({ binary, witSource: await readFile(wit, 'utf8'), world: 'plugin' });
  await writeFile(out, await componentNew(embedded));
} else if (mode === 'parse') {
  const [wat, out] = args;
  await writeFile(out, await parse(await readFile(wat, 'utf8')));
} else {
  console.error(`make_component: unknown mode ${mode}`);
  process.exit(2);
}
