// Runs one scenario against `voro mcp` through the official MCP SDK's stdio
// client, the way an agent CLI talks to it.
//
//   node run.mjs <voro program> <node_modules of the SDK> <scenario.mjs>
//
// Each run gets a fresh VORO_HOME (removed at the end, after any daemon that
// the scenario started there is stopped). A scenario module's default export
// is `async (client, ctx) => {}`; it throws (node:assert) to fail. ctx holds
// `voro` (the program), `home` (the VORO_HOME), `env` (the environment the
// server was started with), `voroRun(args)` (runs the program in that home
// and gives {status, stdout, stderr}), `connect(extraEnv)` (one more
// connected client, closed at the end) and `sdkRequire` (loads a module of
// the installed SDK, such as "@modelcontextprotocol/sdk/types.js").
import { spawnSync } from "node:child_process";
import { createRequire } from "node:module";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import { pathToFileURL } from "node:url";

const [voro, modules, scenarioPath] = process.argv.slice(2);
if (!voro || !modules || !scenarioPath) {
  console.error("usage: node run.mjs <voro> <node_modules> <scenario.mjs>");
  process.exit(2);
}
if (!fs.existsSync(path.join(modules, "@modelcontextprotocol", "sdk"))) {
  console.error(`the MCP SDK is not installed in ${modules}; run scripts/setup`);
  process.exit(1);
}
const require = createRequire(path.join(path.resolve(modules), "voro-anchor.js"));
const { Client } = require("@modelcontextprotocol/sdk/client/index.js");
const { StdioClientTransport } = require("@modelcontextprotocol/sdk/client/stdio.js");

const home = fs.mkdtempSync(path.join(os.tmpdir(), "voro-sdk-"));
const env = { ...process.env, VORO_HOME: home };
delete env.VORO_SESSION_ID;
delete env.VORO_ORCHESTRATOR;

const voroRun = (args, extraEnv = {}) => {
  const r = spawnSync(voro, args, { env: { ...env, ...extraEnv }, encoding: "utf8", timeout: 60000 });
  return { status: r.status, stdout: r.stdout ?? "", stderr: r.stderr ?? "" };
};

const clients = [];
const connect = async (extraEnv = {}) => {
  const client = new Client({ name: "voro-sdk-test", version: "1.0.0" });
  const transport = new StdioClientTransport({ command: voro, args: ["mcp"], env: { ...env, ...extraEnv }, stderr: "inherit" });
  await client.connect(transport);
  clients.push(client);
  return client;
};

// A listing or a call may have started a daemon in this home: it is ended
// (SIGTERM to the pid of its daemon.json, when that process is still a voro
// daemon) and waited for, so that no test leaves one behind.
const stopDaemon = async () => {
  let pid;
  try {
    pid = JSON.parse(fs.readFileSync(path.join(home, "daemon.json"), "utf8")).pid;
  } catch {
    return;
  }
  const alive = () => {
    try {
      return fs.readFileSync(`/proc/${pid}/cmdline`, "utf8").includes("daemon");
    } catch {
      return false;
    }
  };
  if (!Number.isInteger(pid) || !alive()) return;
  process.kill(pid, "SIGTERM");
  for (let i = 0; i < 1000 && alive(); i++) await new Promise((r) => setTimeout(r, 10));
};

let failed = false;
try {
  const scenario = (await import(pathToFileURL(path.resolve(scenarioPath)).href)).default;
  const client = await connect();
  await scenario(client, { voro, home, env, voroRun, connect, sdkRequire: require });
  console.log(`${path.basename(scenarioPath)}: passed`);
} catch (error) {
  failed = true;
  console.error(`${path.basename(scenarioPath)}: ${error?.stack ?? error}`);
} finally {
  for (const client of clients) await client.close().catch(() => {});
  await stopDaemon();
  fs.rmSync(home, { recursive: true, force: true });
}
process.exit(failed ? 1 : 0);
