// An MCP client running as the agent of a real session (a custom command in a
// real daemon) starts a shell through voro_spawn_agent, types into it, reads
// its screen, finds itself as the shell's parent and stops it; `voro ls`
// then shows the shell ended. A call without its session is a tool error.
import assert from "node:assert/strict";
import fs from "node:fs";
import path from "node:path";
import { fileURLToPath } from "node:url";
import { agentResult, endHomeProcesses, waitFor } from "../session_agent.mjs";

const agentScript = path.join(path.dirname(fileURLToPath(import.meta.url)), "..", "agents", "drive_a_shell.mjs");

// What the agent found, and the shell it stopped, as `voro ls` then shows it.
const checkTheAgent = async (resultFile, voroRun) => {
  const found = await agentResult(resultFile);
  assert.equal(found.error, undefined, found.error);
  assert.deepEqual(found.server, { name: "voro", version: "1.0.0" });
  assert.equal(found.tools_capability, true);
  assert.ok(found.tools.includes("voro_spawn_agent") && found.tools.includes("voro_stop_agent"), found.tools.join(","));
  assert.match(found.sent, /^Sent to /);
  assert.equal(found.screen_shows_hello, true);

  const shell = found.agents.find((a) => a.id === found.id);
  assert.ok(shell, JSON.stringify(found.agents));
  assert.equal(shell.agent, "Terminal");
  assert.equal(shell.parent, found.caller);
  assert.equal(shell.panel_terminal, true);
  assert.ok(!found.agents.some((a) => a.id === found.caller), "the caller lists itself");
  assert.match(found.stopped, / stopped\.$/);

  const ended = await waitFor("the shell to end in voro ls", () => {
    const ls = voroRun(["ls"]);
    const line = ls.stdout.split("\n").find((l) => l.includes(found.id));
    return line && /Ended/.test(line) ? line : undefined;
  }, 15000);
  assert.ok(ended);
};

export default async function (client, { voro, home, voroRun }) {
  // A required argument left out is the model's to correct: a result with
  // isError, not a protocol error.
  const missing = await client.callTool({ name: "voro_send", arguments: { text: "x" } });
  assert.equal(missing.isError, true);
  assert.equal(missing.content[0].text, "session is required");

  // run.mjs is started as: node run.mjs <voro> <node_modules> <scenario>.
  const modules = path.resolve(process.argv[3]);
  const work = fs.mkdtempSync(path.join(home, "work-"));
  const resultFile = path.join(work, "result.json");
  const command = `cmd:${process.execPath} ${agentScript} ${voro} ${modules} ${resultFile}`;
  const started = voroRun(["new", "--agent", command, "--cwd", work, "--name", "sdk-agent"]);
  assert.equal(started.status, 0, started.stderr);

  try {
    await checkTheAgent(resultFile, voroRun);
  } catch (error) {
    endHomeProcesses(home);
    throw error;
  }
}
