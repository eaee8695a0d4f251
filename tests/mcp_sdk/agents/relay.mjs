// The agent of a real session as a relay: an MCP client that starts
// `voro mcp` the way an agent CLI does (with the session's environment) and
// makes the tool calls a scenario outside the session asks for. It serves
// them on 127.0.0.1: POST /call {name, arguments} answers the tool result as
// JSON, POST /list the tool listing, POST /quit ends the agent. Once it
// listens, it writes {port, session} to the ready file.
//
//   node relay.mjs <voro program> <node_modules of the SDK> <ready file>
import { createRequire } from "node:module";
import fs from "node:fs";
import http from "node:http";
import path from "node:path";

const [voro, modules, readyFile] = process.argv.slice(2);
const require = createRequire(path.join(path.resolve(modules), "voro-anchor.js"));
const { Client } = require("@modelcontextprotocol/sdk/client/index.js");
const { StdioClientTransport } = require("@modelcontextprotocol/sdk/client/stdio.js");

const client = new Client({ name: "voro-sdk-relay", version: "1.0.0" });
await client.connect(new StdioClientTransport({ command: voro, args: ["mcp"], env: process.env, stderr: "inherit" }));

const answer = async (url, body) => {
  if (url === "/list") return (await client.listTools()).tools;
  if (url === "/call") {
    const { name, arguments: args } = JSON.parse(body);
    return client.callTool({ name, arguments: args }, undefined, { timeout: 110000 });
  }
  return { error: `no ${url}` };
};

const server = http.createServer((req, res) => {
  let body = "";
  req.on("data", (chunk) => (body += chunk));
  req.on("end", async () => {
    if (req.url === "/quit") {
      res.end("{}");
      await client.close().catch(() => {});
      process.exit(0);
    }
    try {
      res.end(JSON.stringify(await answer(req.url, body)));
    } catch (error) {
      res.end(JSON.stringify({ error: String(error?.message ?? error) }));
    }
  });
});
server.listen(0, "127.0.0.1", () => {
  const ready = { port: server.address().port, session: process.env.VORO_SESSION_ID ?? "" };
  fs.writeFileSync(`${readyFile}.tmp`, JSON.stringify(ready));
  fs.renameSync(`${readyFile}.tmp`, readyFile);
});
