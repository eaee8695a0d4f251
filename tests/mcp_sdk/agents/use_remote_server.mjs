// The agent of a real session: an MCP client of `voro mcp` that waits until
// the remote server's echo tool is listed, then calls it. It writes what it
// found to the result file ("done" once all went well, "error" on a failure).
//
//   node use_remote_server.mjs <voro program> <node_modules of the SDK> <result file> <tool name>
import { createRequire } from "node:module";
import fs from "node:fs";
import path from "node:path";

const [voro, modules, resultFile, toolName] = process.argv.slice(2);
const require = createRequire(path.join(path.resolve(modules), "voro-anchor.js"));
const { Client } = require("@modelcontextprotocol/sdk/client/index.js");
const { StdioClientTransport } = require("@modelcontextprotocol/sdk/client/stdio.js");

const found = { session: process.env.VORO_SESSION_ID ?? "" };
const save = () => fs.writeFileSync(resultFile, JSON.stringify(found, null, 2));

const client = new Client({ name: "voro-sdk-agent", version: "1.0.0" });
try {
  await client.connect(new StdioClientTransport({ command: voro, args: ["mcp"], env: process.env, stderr: "inherit" }));
  const end = Date.now() + 60000;
  for (;;) {
    const { tools } = await client.listTools();
    found.names = tools.map((t) => t.name);
    save();
    if (found.names.includes(toolName) || Date.now() > end) break;
    await new Promise((r) => setTimeout(r, 200));
  }
  save();
  const result = await client.callTool({ name: toolName, arguments: { message: "hello over http" } });
  found.echo = { text: (result.content ?? []).map((c) => c.text ?? "").join("\n"), isError: result.isError === true };
  found.done = true;
} catch (error) {
  found.error = String(error?.stack ?? error);
} finally {
  await client.close().catch(() => {});
  save();
}
