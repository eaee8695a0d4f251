// The agent of a real session: an MCP client that starts `voro mcp` the way
// an agent CLI does (with the session's environment) and uses the tools to
// start a shell, type into it, read it, list it and stop it. It writes what
// it found so far to the result file after every step ("done" once all went
// well, "error" on a failure), so a scenario that gives up can say where.
//
//   node drive_a_shell.mjs <voro program> <node_modules of the SDK> <result file>
import { createRequire } from "node:module";
import fs from "node:fs";
import path from "node:path";

const [voro, modules, resultFile] = process.argv.slice(2);
const require = createRequire(path.join(path.resolve(modules), "voro-anchor.js"));
const { Client } = require("@modelcontextprotocol/sdk/client/index.js");
const { StdioClientTransport } = require("@modelcontextprotocol/sdk/client/stdio.js");

const found = { caller: (process.env.VORO_SESSION_ID ?? "").slice(0, 8) };
const client = new Client({ name: "voro-sdk-agent", version: "1.0.0" });

const save = () => fs.writeFileSync(resultFile, JSON.stringify(found, null, 2));
const text = (result) => (result.content ?? []).map((c) => c.text ?? "").join("\n");
const call = async (name, args) => {
  const result = await client.callTool({ name, arguments: args });
  if (result.isError) throw new Error(`${name}: ${text(result)}`);
  return text(result);
};
const until = async (what, check, limit = 60000) => {
  const end = Date.now() + limit;
  for (;;) {
    const value = await check();
    if (value) return value;
    if (Date.now() > end) throw new Error(`gave up waiting for ${what}`);
    await new Promise((r) => setTimeout(r, 100));
  }
};

try {
  await client.connect(new StdioClientTransport({ command: voro, args: ["mcp"], env: process.env, stderr: "inherit" }));
  found.server = client.getServerVersion();
  found.tools_capability = client.getServerCapabilities()?.tools !== undefined;
  found.tools = (await client.listTools()).tools.map((t) => t.name);
  save();

  const spawned = await call("voro_spawn_agent", { prompt: "echo spawned-1", agent: "shell", cwd: process.cwd() });
  found.spawned = spawned;
  const id = /^Agent ([0-9a-f]{8}) started in /.exec(spawned)?.[1];
  if (!id) throw new Error(`no id in: ${spawned}`);
  found.id = id;
  save();

  const screenLines = async () => (await call("voro_read_screen", { session: id })).split("\n");
  await until("the shell to start", async () => (await screenLines()).includes("spawned-1"));
  found.sent = await call("voro_send", { session: id, text: "echo hello-42" });
  await until("hello-42 on the screen", async () => (await screenLines()).includes("hello-42"));
  found.screen_shows_hello = true;
  save();

  found.agents = JSON.parse(await call("voro_list_agents", {}));
  found.stopped = await call("voro_stop_agent", { session: id });
  found.done = true;
} catch (error) {
  found.error = String(error?.stack ?? error);
} finally {
  await client.close().catch(() => {});
  save();
}
