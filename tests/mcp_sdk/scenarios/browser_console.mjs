// An agent of a real session reads what its page did through voro mcp: five
// equal console errors fold into one line, format specifiers are filled,
// the page's requests are listed with the one that failed, a request's body
// comes by its number, and a number never used is named as such.
import assert from "node:assert/strict";
import { spawnSync } from "node:child_process";
import { chromium, endBrowserHome, serve, startAgent } from "../browser_agent.mjs";
import { waitFor } from "../session_agent.mjs";

const pages = {
  "/app.html":
    "<!doctype html><title>App</title><link rel=icon href=\"data:,\"><p>app</p><script>" +
    "for (let i = 0; i < 5; i++) console.error('boom');" +
    "console.log('a %s b %d', 'x', 3); console.error('%o', {k: 1});" +
    "fetch('/api/items').then((r) => r.text()).then(() => { document.title = 'Loaded'; });</script>",
  "/api/items": { status: 404, type: "application/json", body: '{"error":"no items"}' },
};

export default async function (client, { voro, home, voroRun, env }) {
  if (!chromium) {
    console.log("browser_console: no Chromium here, skipped");
    return;
  }
  const server = await serve(pages);
  try {
    const agent = await startAgent({ voro, home, voroRun, env }, "A");
    const names = (await agent.list()).map((t) => t.name);
    assert.ok(names.includes("voro_browser_console") && names.includes("voro_browser_network"), names.join(","));

    agent.input({ Open: { url: `http://127.0.0.1:${server.address().port}/app.html` } });
    const listed = await waitFor("the page's request", async () => {
      const result = await agent.call("voro_browser_network");
      const text = (result.content ?? []).map((c) => c.text).join("\n");
      return /GET 404 \/api\/items/.test(text) ? text : undefined;
    }, 60000);
    const line = listed.split("\n").find((l) => l.includes("/api/items"));
    const number = Number(/^#([0-9]+) /.exec(line)[1]);

    // The browser logs the failed request on its own, a moment after the
    // response, and the agent's next call reports that new error above its
    // answer. Wait for the line where the user's app peeks (a peek reports
    // nothing to the agent), let one call take the report, then read the
    // console, so the peek below sees the same lines.
    const peekConsole = () => spawnSync(agent.voroDev, ["browser", "call", agent.session, '{"Console":{"all":false,"errors_only":false,"filter":null}}'],
                                        { env, encoding: "utf8", timeout: 30000 });
    await waitFor("the failed request's console line", async () => {
      const peeked = peekConsole();
      return peeked.status === 0 && peeked.stdout.includes("Failed to load resource") ? true : undefined;
    }, 60000);
    await agent.tool("voro_browser_network");
    const console = await agent.tool("voro_browser_console");
    assert.ok(console.includes("Failed to load resource"), console);
    assert.match(console, /^error: boom \(http:\/\/127\.0\.0\.1:[0-9]+\/app\.html:1\) \(\u00d75\)$/m);
    assert.equal(console.split("\n").filter((l) => l.includes("boom")).length, 1, console);
    // Format specifiers are filled as the console API fills them.
    assert.match(console, /^a x b 3 \(http:\/\/127\.0\.0\.1:[0-9]+\/app\.html:1\)$/m);
    assert.match(console, /^error: \{k: 1\} \(http:\/\/127\.0\.0\.1:[0-9]+\/app\.html:1\)$/m);
    assert.ok(!console.includes("%"), console);

    // The duration may still grow from the first listing to the end of the
    // body's loading: the line is compared without it.
    const body = await agent.tool("voro_browser_network", { body_of: number });
    assert.match(body, new RegExp(`^#${number} GET 404 /api/items [0-9]+ ms application/json\n\\{"error":"no items"\\}$`));
    const missing = await agent.call("voro_browser_network", { body_of: 999 });
    assert.equal(missing.isError, true);
    assert.equal(missing.content[0].text, "there is no request #999");
    // The user's app peeks at the same console, outside the agent's frame.
    const peek = peekConsole();
    assert.equal(peek.status, 0, peek.stderr);
    assert.equal(peek.stdout, `${console}\n`);

    const errors = await agent.tool("voro_browser_errors");
    assert.match(errors, /^since \/app\.html \([0-9]+ s ago\)$/m);
    assert.match(errors, /^console \u00b7 5\u00d7 boom \u2014 http:\/\/127\.0\.0\.1:[0-9]+\/app\.html:1$/m);
    assert.match(errors, /^network \u00b7 GET \/api\/items 404 in [0-9]+ ms #[0-9]+ \u2014 \{"error":"no items"\}$/m);

    const shot = await agent.call("voro_browser_screenshot");
    assert.equal(shot.isError, undefined, JSON.stringify(shot).slice(0, 300));
    assert.equal(shot.content.length, 2);
    assert.match(shot.content[0].text,
                 /^capture of the screen of 127\.0\.0\.1:[0-9]+\/app\.html \([0-9]+\u00d7[0-9]+, [0-9.]+ [KM]?B\) saved to .*\/shots\/[0-9a-f]{8}\/[0-9]+\.jpg$/);
    assert.deepEqual(Object.keys(shot.content[1]).sort(), ["data", "mimeType", "type"]);
    assert.equal(shot.content[1].mimeType, "image/jpeg");
    assert.equal(Buffer.from(shot.content[1].data, "base64").subarray(0, 2).toString("hex"), "ffd8");
    await agent.quit();
  } finally {
    server.close();
    await endBrowserHome(home);
  }
}
