// What scenarios that run an MCP client as the agent of a real session share:
// waiting on a condition, reading the agent's result file, and ending every
// process of the test's home when a scenario gives up early.
import assert from "node:assert/strict";
import fs from "node:fs";

// The test's time limit is 120 s from its start; giving up a little before
// leaves room to clean up.
const giveUpAt = Date.now() + 95000;

export const waitFor = async (what, check, limit = 120000) => {
  const end = Math.min(Date.now() + limit, giveUpAt);
  for (;;) {
    const value = await check();
    if (value) return value;
    if (Date.now() > end) throw new Error(`gave up waiting for ${what}`);
    await new Promise((r) => setTimeout(r, 100));
  }
};

export const readJson = (file) => {
  try {
    return JSON.parse(fs.readFileSync(file, "utf8"));
  } catch {
    return undefined;
  }
};

// The agent's result once it is done or failed; the error says how far it got.
export const agentResult = async (resultFile) => {
  try {
    return await waitFor("the agent's result", () => {
      const now = readJson(resultFile);
      return now && (now.done || now.error) ? now : undefined;
    });
  } catch (error) {
    throw new Error(`${error.message}; the agent got as far as: ${JSON.stringify(readJson(resultFile))}`);
  }
};

// The agents of this home live on in their terminal holders when the test
// gives up early; every process started with this home's VORO_HOME ends,
// the daemon last, and nothing else is touched.
// The processes (not yet ended) started with this home's VORO_HOME, or
// naming a folder of the home on their command line (a browser's profile).
export const homeProcesses = (home) => {
  const mark = `VORO_HOME=${home}\0`;
  const pids = [];
  for (const entry of fs.readdirSync("/proc")) {
    const pid = Number(entry);
    if (!Number.isInteger(pid) || pid === process.pid) continue;
    try {
      if (fs.readFileSync(`/proc/${entry}/environ`, "latin1").includes(mark) ||
          fs.readFileSync(`/proc/${entry}/cmdline`, "latin1").includes(`${home}/`)) {
        pids.push(pid);
      }
    } catch {}
  }
  return pids;
};

export const endHomeProcesses = (home) => {
  const pids = homeProcesses(home);
  const isDaemon = (pid) => {
    try {
      return fs.readFileSync(`/proc/${pid}/cmdline`, "utf8").split("\0")[1] === "daemon";
    } catch {
      return false;
    }
  };
  for (const pid of [...pids.filter((p) => !isDaemon(p)), ...pids.filter(isDaemon)]) {
    try {
      process.kill(pid, "SIGKILL");
    } catch {}
  }
};

// Starts a session with `voro new ARGS` and waits for its agent's result;
// a scenario that gives up ends the home's processes before it fails.
export const runAgent = async ({ voroRun, home }, args, resultFile) => {
  const started = voroRun(["new", ...args]);
  assert.equal(started.status, 0, started.stderr);
  try {
    return await agentResult(resultFile);
  } catch (error) {
    endHomeProcesses(home);
    throw error;
  }
};
