// An agent forces an error state on its page's API calls through voro mcp:
// the page's fetch gets the forced 500 and shows its banner while the server
// sees nothing; "off" brings the real answers back; a page that leaves takes
// its state along, with a note in the agent's next answer; a page that is
// not on this machine takes none.
import assert from "node:assert/strict";
import { chromium, endBrowserHome, serve, startAgent, textOf } from "../browser_agent.mjs";
import { waitFor } from "../session_agent.mjs";

// The page asks for its items every 100 ms and shows what came; offline,
// it goes on to `next` by itself.
const poller = (title, next) =>
  `<!doctype html><title>${title}</title><link rel=icon href="data:,"><p id=state>waiting</p><script>
  let tries = 0;
  setInterval(async () => {
    try {
      tries += 1;
      const r = await fetch("/api/items");
      const body = await r.text();
      document.getElementById("state").textContent = "try " + tries + ": " + (r.ok ? "items " + body : "Banner: failed with " + r.status + " " + body);
    } catch (e) {
      location.href = "${next}";
    }
  }, 100);</script>`;

export default async function (client, { voro, home, voroRun, env }) {
  if (!chromium) {
    console.log("browser_mock: no Chromium here, skipped");
    return;
  }
  let served = 0;
  const pages = { "/app.html": poller("App", "/other.html"), "/other.html": poller("Other", "/app.html") };
  Object.defineProperty(pages, "/api/items", {
    enumerable: true,
    get: () => { served += 1; return { type: "application/json", body: "[1,2]" }; },
  });
  const server = await serve(pages);
  const base = `http://127.0.0.1:${server.address().port}`;
  try {
    const agent = await startAgent({ voro, home, voroRun, env }, "A");
    assert.ok((await agent.list()).map((t) => t.name).includes("voro_browser_mock"));

    agent.input({ Open: { url: `${base}/app.html` } });
    const page = (want) => agent.snapshotWhen(`the page to show ${want}`, (text) => text.includes(want));
    await page("items [1,2]");
    const bogus = await agent.call("voro_browser_mock", { state: "bogus" });
    assert.equal(bogus.isError, true);
    assert.equal(textOf(bogus), "state accepts error, empty, slow, huge, offline or off, not bogus");

    assert.equal(await agent.tool("voro_browser_mock", { state: "error", match: "/api/*s" }),
                 "API calls to this computer matching \u201c/api/*s\u201d on this page answer 500 until you leave /app.html" +
                 " or use state off; reload to see it from the start");
    const tries = (text) => Number(/try ([0-9]+): Banner: failed with 500 \{"error":"Internal Server Error"\}/.exec(text)?.[1] ?? 0);
    const first = tries(await page('Banner: failed with 500 {"error":"Internal Server Error"}'));
    const before = served;
    await waitFor("three more forced answers", async () => tries(await agent.tool("voro_browser_snapshot")) >= first + 3, 60000);
    assert.equal(served, before, "a forced answer reached the server");

    assert.equal(await agent.tool("voro_browser_mock", { state: "off" }),
                 "forced state turned off (error): API calls are back to normal");
    await page("items [1,2]");
    assert.equal(await agent.tool("voro_browser_mock", { state: "off" }), "no forced state");

    await agent.tool("voro_browser_mock", { state: "offline" });
    const noted = await waitFor("the note of the state left behind", async () => {
      const text = await agent.tool("voro_browser_console");
      return text.includes("the forced state (offline) left with the previous page") ? text : undefined;
    }, 60000);
    assert.equal(noted.split("\n")[0], "the forced state (offline) left with the previous page");
    await page("items [1,2]");
    assert.ok(!(await agent.tool("voro_browser_console")).includes("forced state"));
    await agent.quit();

    const other = await startAgent({ voro, home, voroRun, env }, "B");
    const outside = await other.call("voro_browser_mock", { state: "error" });
    assert.equal(outside.isError, true);
    assert.equal(textOf(outside), "(states only apply to pages on this computer; about:blank is outside");
    await other.quit();
  } finally {
    server.close();
    await endBrowserHome(home);
  }
}
