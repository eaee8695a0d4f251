// A fresh client connects, sees who answers and what it offers, and lists the tools.
import assert from "node:assert/strict";

export default async function (client) {
  assert.deepEqual(client.getServerVersion(), { name: "voro", version: "1.0.0" });
  assert.equal(client.getServerCapabilities()?.tools?.listChanged, true);
  assert.match(client.getInstructions() ?? "", /^Voro runs coding agents/);

  const { tools } = await client.listTools();
  const names = tools.map((t) => t.name);
  assert.equal(names[0], "voro_list_agents");
  assert.ok(names.includes("voro_spawn_agent"), names.join(","));
  assert.ok(names.includes("voro_plan_set"), names.join(","));
  for (const tool of tools) {
    assert.equal(tool.inputSchema.type, "object", tool.name);
    assert.ok(tool.description.length > 0, tool.name);
  }
  await client.ping();
}
