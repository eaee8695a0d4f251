// The SDK sees the server's JSON-RPC refusals as protocol errors with their
// codes, and a tool's own failure as a result with isError.
import assert from "node:assert/strict";

export default async function (client, { sdkRequire }) {
  const { EmptyResultSchema } = sdkRequire("@modelcontextprotocol/sdk/types.js");
  await assert.rejects(client.callTool({ name: "voro_nope", arguments: {} }), (error) => {
    assert.equal(error.code, -32602);
    assert.match(error.message, /unknown tool: voro_nope/);
    return true;
  });
  await assert.rejects(client.request({ method: "voro/nothing", params: {} }, EmptyResultSchema), (error) => {
    assert.equal(error.code, -32601);
    return true;
  });
  // A call that reaches a child always comes back as a result, never as a protocol error.
  const result = await client.callTool({ name: "voro_plan_set", arguments: { steps: [] } });
  assert.equal(result.content[0].type, "text");
  assert.equal(typeof result.content[0].text, "string");
  // An argument of the wrong type is the tool's own refusal, naming it.
  const wrong = await client.callTool({ name: "voro_read_screen", arguments: { session: "x", max_lines: "lots" } });
  assert.equal(wrong.isError, true);
  assert.equal(wrong.content[0].text, "max_lines must be a whole number, 0 or more");
  await client.ping();
}
