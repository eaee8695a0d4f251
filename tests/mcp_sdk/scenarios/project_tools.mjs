// An MCP client running as the agent of a real session in a git project sees
// the project's approved .voro/tools script as project__greet with its schema,
// calls it (the script sees its argument as $1 and the whole call in
// VORO_TOOL_ARGS), gets a failing exit as a tool error, and never sees nor
// runs a script the user has not approved. A request that names another
// session still runs in the agent's own.
import assert from "node:assert/strict";
import { spawnSync } from "node:child_process";
import crypto from "node:crypto";
import fs from "node:fs";
import path from "node:path";
import { fileURLToPath } from "node:url";
import { runAgent } from "../session_agent.mjs";

const agentScript = path.join(path.dirname(fileURLToPath(import.meta.url)), "..", "agents", "use_project_tools.mjs");

const greet = `#!/bin/sh
# Greets someone.
# @arg name str Who
if [ "$1" = "fail" ]; then echo "no greeting today"; exit 3; fi
echo "Hello, $1! args=$VORO_TOOL_ARGS session=\${VORO_SESSION_ID:-none}"
`;
const other = "#!/bin/sh\n# Not approved.\ntouch ran-unapproved\n";

const writeTool = (project, name, text) => {
  const file = path.join(project, ".voro", "tools", name);
  fs.mkdirSync(path.dirname(file), { recursive: true });
  fs.writeFileSync(file, text, { mode: 0o755 });
};

export default async function (client, { voro, home, voroRun }) {
  const project = fs.realpathSync(fs.mkdtempSync(path.join(home, "project-")));
  assert.equal(spawnSync("git", ["init", "-q", project]).status, 0);
  writeTool(project, "greet.sh", greet);
  writeTool(project, "other.sh", other);
  const digest = crypto.createHash("sha256").update(greet).digest("hex");
  fs.writeFileSync(path.join(home, "settings.json"), JSON.stringify({ trusted_scripts: [`${project} sha256:${digest}`] }));

  const modules = path.resolve(process.argv[3]);
  const resultFile = path.join(home, "result.json");
  const otherSession = crypto.randomUUID();
  const command = `cmd:${process.execPath} ${agentScript} ${voro} ${modules} ${resultFile} ${otherSession}`;
  const found = await runAgent({ voroRun, home }, ["--agent", command, "--cwd", project, "--name", "tools-agent"],
                               resultFile);
  assert.equal(found.error, undefined, found.error);
  assert.match(found.session, /^[0-9a-f-]{36}$/);
  assert.ok(found.names.includes("project__greet"), found.names.join(","));
  assert.ok(!found.names.includes("project__other"), found.names.join(","));
  assert.deepEqual(found.greet, {
    name: "project__greet",
    description: "This project's tool (.voro/tools/greet.sh): Greets someone.",
    inputSchema: { type: "object", properties: { name: { type: "string", description: "Who" } }, required: ["name"] },
  });
  assert.deepEqual(found.ana, {
    text: `Hello, Ana! args={"name":"Ana"} session=${found.session}`,
    isError: false,
  });
  assert.deepEqual(found.failed, { text: "greet exited with code 3.\n\nno greeting today", isError: true });
  assert.equal(found.unapproved.isError, true);
  assert.match(found.unapproved.text, /^project__other is new or changed and awaits the user's approval/);
  assert.ok(!fs.existsSync(path.join(project, "ran-unapproved")));
  assert.equal(found.named_other.text, `Hello, Bea! args={"name":"Bea"} session=${found.session}`);

  // Each run is in the session's activity, as the tool's file and its output.
  const log = voroRun(["log", found.session.slice(0, 8)]);
  assert.equal(log.status, 0, log.stderr);
  assert.match(log.stdout, /greet\.sh.*Hello, Ana!/);
  assert.match(log.stdout, /greet\.sh.*greet exited with code 3\./);

  // The key that would approve the waiting script is in the daemon's log.
  const otherDigest = crypto.createHash("sha256").update(other).digest("hex");
  const daemonLog = fs.readFileSync(path.join(home, "vorod.log"), "utf8");
  assert.ok(daemonLog.includes(`${project} sha256:${otherDigest}`), daemonLog);
}
