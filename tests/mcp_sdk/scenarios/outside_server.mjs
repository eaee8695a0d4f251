// The reference MCP server from npm (@modelcontextprotocol/server-everything,
// pinned beside the SDK) added by the user with a key in its environment: the
// key lands in the vault, not in servers.json; the agent's tool server hears
// that the tools changed, lists <id>__echo and gets the echo back; the server
// shows Ready with its tools; disabling it stops its process and removing it
// deletes its vault item.
import assert from "node:assert/strict";
import { spawnSync } from "node:child_process";
import fs from "node:fs";
import path from "node:path";
import { waitFor } from "../session_agent.mjs";

const mode = (file) => fs.statSync(file).mode & 0o777;

// The processes whose command line runs `script`.
const processesOf = (script) => {
  const pids = [];
  for (const entry of fs.readdirSync("/proc")) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      if (fs.readFileSync(`/proc/${entry}/cmdline`, "utf8").split("\0").includes(script)) pids.push(Number(entry));
    } catch {}
  }
  return pids;
};

export default async function (client, { voro, home, sdkRequire }) {
  const { ToolListChangedNotificationSchema } = sdkRequire("@modelcontextprotocol/sdk/types.js");
  let changed = 0;
  client.setNotificationHandler(ToolListChangedNotificationSchema, () => {
    changed += 1;
  });
  // The first listing starts the daemon.
  const before = (await client.listTools()).tools.map((t) => t.name);
  assert.ok(!before.some((n) => n.endsWith("__echo")), before.join(","));

  const voroDev = path.join(path.dirname(voro), "tests", "support", "voro-dev");
  const modules = path.resolve(process.argv[3]);
  const script = path.join(modules, "@modelcontextprotocol", "server-everything", "dist", "index.js");
  const dev = (...args) => {
    const r = spawnSync(voroDev, args, { env: { ...process.env, VORO_HOME: home }, encoding: "utf8", timeout: 60000 });
    assert.equal(r.status, 0, r.stderr);
    return r.stdout.split("\n").filter(Boolean).map((line) => JSON.parse(line));
  };
  const record = { id: "", name: "Everything", command: process.execPath, args: [script, "stdio"], env: { API_KEY: "abc123" } };
  const [added] = dev("mcp-add", JSON.stringify(record));
  const id = added.server.id;
  assert.equal(id, "everything");

  const listFile = path.join(home, "mcp", "servers.json");
  const text = fs.readFileSync(listFile, "utf8");
  assert.equal(mode(listFile), 0o600);
  assert.ok(!text.includes("abc123"), text);
  const saved = JSON.parse(text).servers[0];
  assert.deepEqual(Object.keys(saved), [
    "id", "name", "command", "args", "env", "url", "headers", "enabled", "projects", "agents",
    "disabled_tools", "listing", "version", "stored", "review", "oauth",
  ]);
  assert.deepEqual(saved.stored, ["API_KEY"]);
  assert.deepEqual(saved.env, {});
  const vaultFile = path.join(home, "secrets", `mcp.${id}`);
  assert.equal(mode(vaultFile), 0o600);
  assert.ok(fs.readFileSync(vaultFile, "utf8").includes("abc123"));

  await waitFor("tools/list_changed", () => changed > 0, 60000);
  const names = await waitFor("the server's tools", async () => {
    const now = (await client.listTools()).tools.map((t) => t.name);
    return now.includes(`${id}__echo`) ? now : undefined;
  }, 60000);
  assert.ok(names.includes(`${id}__get-env`), names.join(","));
  const echo = await client.callTool({ name: `${id}__echo`, arguments: { message: "hello from the agent" } });
  assert.equal(echo.isError ?? false, false);
  assert.equal(echo.content[0].text, "Echo: hello from the agent");
  // The key reached the server's environment from the vault.
  const env = await client.callTool({ name: `${id}__get-env`, arguments: {} });
  assert.match(env.content[0].text, /API_KEY/);

  const [view] = dev("mcp-servers");
  assert.equal(view.state, "Ready");
  assert.ok(view.tools.some((t) => t.name === "echo"));
  assert.ok(view.tokens > 0);
  assert.equal(processesOf(script).length, 1);

  dev("mcp-add", JSON.stringify({ ...saved, enabled: false }));
  assert.deepEqual(processesOf(script), []);
  assert.equal(JSON.parse(fs.readFileSync(listFile, "utf8")).servers[0].enabled, false);

  assert.deepEqual(dev("mcp-remove", id), []);
  assert.ok(!fs.existsSync(vaultFile));
}
