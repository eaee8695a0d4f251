// The agent of a real session in a git project: an MCP client that lists the
// tools of `voro mcp` and calls the project's own tools; then a second client
// whose requests name another session calls one too. It writes what it found
// to the result file ("done" once all went well, "error" on a failure).
//
//   node use_project_tools.mjs <voro program> <node_modules of the SDK> <result file> <other session id>
import { createRequire } from "node:module";
import fs from "node:fs";
import path from "node:path";

const [voro, modules, resultFile, otherSession] = process.argv.slice(2);
const require = createRequire(path.join(path.resolve(modules), "voro-anchor.js"));
const { Client } = require("@modelcontextprotocol/sdk/client/index.js");
const { StdioClientTransport } = require("@modelcontextprotocol/sdk/client/stdio.js");

const found = { session: process.env.VORO_SESSION_ID ?? "" };
const save = () => fs.writeFileSync(resultFile, JSON.stringify(found, null, 2));
const text = (result) => (result.content ?? []).map((c) => c.text ?? "").join("\n");
const connect = async (env) => {
  const client = new Client({ name: "voro-sdk-agent", version: "1.0.0" });
  await client.connect(new StdioClientTransport({ command: voro, args: ["mcp"], env, stderr: "inherit" }));
  return client;
};
const call = async (client, name, args) => {
  const result = await client.callTool({ name, arguments: args });
  return { text: text(result), isError: result.isError === true };
};

const clients = [];
try {
  const client = await connect(process.env);
  clients.push(client);
  const { tools } = await client.listTools();
  found.names = tools.map((t) => t.name);
  found.greet = tools.find((t) => t.name === "project__greet");
  save();
  found.ana = await call(client, "project__greet", { name: "Ana" });
  found.failed = await call(client, "project__greet", { name: "fail" });
  found.unapproved = await call(client, "project__other", {});
  save();
  const other = await connect({ ...process.env, VORO_SESSION_ID: otherSession });
  clients.push(other);
  found.named_other = await call(other, "project__greet", { name: "Bea" });
  found.done = true;
} catch (error) {
  found.error = String(error?.stack ?? error);
} finally {
  for (const c of clients) await c.close().catch(() => {});
  save();
}
