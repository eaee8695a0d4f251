// What the scenarios of an agent's browser share: fixture pages served on
// 127.0.0.1, a relay agent (agents/relay.mjs) started in a real session, its
// tool calls, and the user's live-view input through voro-dev.
import assert from "node:assert/strict";
import { spawn, spawnSync } from "node:child_process";
import fs from "node:fs";
import http from "node:http";
import path from "node:path";
import { fileURLToPath } from "node:url";
import { endHomeProcesses, homeProcesses, readJson, waitFor } from "./session_agent.mjs";

const relay = path.join(path.dirname(fileURLToPath(import.meta.url)), "agents", "relay.mjs");

export const chromium = ["/usr/bin/chromium", "/usr/bin/chromium-browser"].find((p) => fs.existsSync(p));

export const textOf = (result) => (result.content ?? []).map((c) => c.text ?? "").join("\n");

// Serves `pages` (path → body, or path → {status, type, headers, body}).
export const serve = (pages) =>
  new Promise((resolve) => {
    const server = http.createServer((req, res) => {
      const page = pages[req.url];
      const { status = 200, type = "text/html; charset=utf-8", headers = {}, body = "" } =
        typeof page === "string" ? { body: page } : page ?? { status: 404 };
      res.writeHead(status, { "Content-Type": type, ...headers });
      res.end(body);
    });
    server.listen(0, "127.0.0.1", () => resolve(server));
  });

const post = (port, what, body = {}) =>
  new Promise((resolve, reject) => {
    const req = http.request({ host: "127.0.0.1", port, path: what, method: "POST" }, (res) => {
      let data = "";
      res.on("data", (c) => (data += c));
      res.on("end", () => resolve(JSON.parse(data || "{}")));
    });
    req.on("error", reject);
    req.end(JSON.stringify(body));
  });

// Starts agent `name` in a session of its own and gives its handle: call
// (a tool result), tool (its text, failing on an error), list, input (one
// live-view input as the user) and quit.
export const startAgent = async ({ voro, home, voroRun, env }, name) => {
  const modules = path.resolve(process.argv[3]);
  const voroDev = path.join(path.dirname(voro), "tests", "support", "voro-dev");
  const work = fs.mkdtempSync(path.join(home, "work-"));
  const ready = path.join(work, "ready.json");
  const started = voroRun(["new", "--agent", `cmd:${process.execPath} ${relay} ${voro} ${modules} ${ready}`,
                           "--cwd", work, "--name", name]);
  assert.equal(started.status, 0, started.stderr);
  const { port, session } = await waitFor("the relay agent", () => readJson(ready), 30000);
  const call = (tool, args = {}) => post(port, "/call", { name: tool, arguments: args });
  return {
    session,
    voroDev,
    call,
    tool: async (tool, args = {}) => {
      const result = await call(tool, args);
      assert.equal(result.error, undefined, result.error);
      assert.equal(result.isError, undefined, textOf(result));
      return textOf(result);
    },
    // The page's snapshot once `ok` holds of it. An address typed in the
    // live view opens the browser on a thread of its own: until that is up
    // a snapshot finds no browser, which counts as not yet.
    snapshotWhen: async (what, ok, limit = 60000) => {
      let last = "";
      try {
        return await waitFor(what, async () => {
          const result = await call("voro_browser_snapshot", {});
          last = textOf(result);
          if (result.isError) {
            assert.equal(last, "the browser is not open: open a page first");
            return undefined;
          }
          return ok(last) ? last : undefined;
        }, limit);
      } catch (error) {
        throw new Error(`${error.message}; the last snapshot: ${last}`);
      }
    },
    list: () => post(port, "/list"),
    input: (live) => {
      const r = spawnSync(voroDev, ["browser", "input", session, JSON.stringify(live)],
                          { env, encoding: "utf8", timeout: 30000 });
      assert.equal(r.status, 0, r.stderr);
    },
    quit: () => post(port, "/quit").catch(() => {}),
    // Runs `act` once `voro-dev browser WHAT` listens, and waits for it to
    // see what it waits for (held: the user holds the browser; waiting: an
    // action waits at the gate meanwhile); gives {acted: what act gave}.
    whenSeen: async (what, act) => {
      const watch = spawn(voroDev, ["browser", `wait-${what}`, session], { env, stdio: ["ignore", "pipe", "inherit"] });
      const seen = new Promise((resolve) => watch.on("exit", (code) => resolve(code)));
      await new Promise((resolve) => watch.stdout.on("data", (d) => String(d).includes("Watching") && resolve()));
      const acted = act();
      assert.equal(await seen, 0, `voro-dev browser wait-${what}`);
      return { acted };
    },
  };
};

// Ends every process of the home (the agents, their browsers, the daemon)
// and waits until none is left, so that the home can be removed.
export const endBrowserHome = async (home) => {
  endHomeProcesses(home);
  await waitFor("the home's processes to end", () => homeProcesses(home).length === 0, 20000);
};
