// The reference MCP server from npm in its Streamable HTTP mode on 127.0.0.1,
// added by the user as a remote (`url`) server: the daemon runs it through
// `voro mcp-bridge`; the agent of a real session lists its echo tool through
// `voro mcp` and gets the echo back; the server shows Ready.
import assert from "node:assert/strict";
import { spawn, spawnSync } from "node:child_process";
import fs from "node:fs";
import net from "node:net";
import path from "node:path";
import { fileURLToPath } from "node:url";
import { runAgent, waitFor } from "../session_agent.mjs";

const agentScript = path.join(path.dirname(fileURLToPath(import.meta.url)), "..", "agents", "use_remote_server.mjs");

const freePort = () =>
  new Promise((resolve, reject) => {
    const probe = net.createServer();
    probe.once("error", reject);
    probe.listen(0, "127.0.0.1", () => {
      const { port } = probe.address();
      probe.close(() => resolve(port));
    });
  });

const accepts = (port) =>
  new Promise((resolve) => {
    const socket = net.connect(port, "127.0.0.1");
    socket.once("connect", () => {
      socket.destroy();
      resolve(true);
    });
    socket.once("error", () => resolve(false));
  });

export default async function (client, { voro, home, voroRun }) {
  const modules = path.resolve(process.argv[3]);
  const dist = path.join(modules, "@modelcontextprotocol", "server-everything", "dist");
  const port = await freePort();
  // Started by its name in its own folder: the scenario that runs the same
  // server over stdio counts the processes named by the script's full path.
  const server = spawn(process.execPath, ["index.js", "streamableHttp"], {
    cwd: dist,
    env: { ...process.env, PORT: String(port) },
    stdio: ["ignore", "ignore", "inherit"],
  });
  try {
    await waitFor("the HTTP server", () => accepts(port), 30000);

    const voroDev = path.join(path.dirname(voro), "tests", "support", "voro-dev");
    const dev = (...args) => {
      const r = spawnSync(voroDev, args, { env: { ...process.env, VORO_HOME: home }, encoding: "utf8", timeout: 60000 });
      assert.equal(r.status, 0, r.stderr);
      return r.stdout.split("\n").filter(Boolean).map((line) => JSON.parse(line));
    };
    // The first listing starts the daemon.
    await client.listTools();
    const url = `http://127.0.0.1:${port}/mcp`;
    const [added] = dev("mcp-add", JSON.stringify({ id: "", name: "Everything", url }));
    const id = added.server.id;

    const project = fs.realpathSync(fs.mkdtempSync(path.join(home, "project-")));
    assert.equal(spawnSync("git", ["init", "-q", project]).status, 0);
    const resultFile = path.join(home, "result.json");
    const command = `cmd:${process.execPath} ${agentScript} ${voro} ${modules} ${resultFile} ${id}__echo`;
    const found = await runAgent({ voroRun, home }, ["--agent", command, "--cwd", project, "--name", "remote-agent"],
                                 resultFile);
    assert.equal(found.error, undefined, found.error);
    assert.match(found.session, /^[0-9a-f-]{36}$/);
    assert.ok(found.names.includes(`${id}__echo`), found.names.join(","));
    assert.deepEqual(found.echo, { text: "Echo: hello over http", isError: false });

    const [view] = dev("mcp-servers");
    assert.equal(view.server.url, url);
    assert.equal(view.state, "Ready");
    assert.ok(view.tools.some((t) => t.name === "echo"));
  } finally {
    server.kill("SIGTERM");
  }
}
