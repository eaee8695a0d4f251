// An agent of a real session reads its browser page through voro mcp: the
// snapshot tool is listed with its definition; the login page reads as a
// header, an "@e1" textbox and a button, with the same numbers a second
// time; a password the user typed in the live view seals the site (the page
// is not read) until the user releases it, and then shows as hidden; while
// the user holds the browser the snapshot waits and comes back with the
// takeover report. From the user's own terminal the tool refuses.
import assert from "node:assert/strict";
import { chromium, endBrowserHome, serve, startAgent, textOf } from "../browser_agent.mjs";
import { waitFor } from "../session_agent.mjs";

const pages = {
  "/login.html":
    "<!doctype html><title>Sign in</title><form><label>Email <input id=email></label>" +
    "<label>Password <input id=pw type=password autofocus></label><button>Sign in</button></form>",
};

export default async function (client, { voro, home, voroRun, env }) {
  if (!chromium) {
    console.log("browser_snapshot: no Chromium here, skipped");
    return;
  }
  const outside = await client.callTool({ name: "voro_browser_snapshot", arguments: {} });
  assert.equal(outside.isError, true);
  assert.equal(textOf(outside), "The Voro browser only works inside a Voro agent.");

  const server = await serve(pages);
  const base = `http://127.0.0.1:${server.address().port}`;
  try {
    const agent = await startAgent({ voro, home, voroRun, env }, "A");
    const { input } = agent;
    const snapshot = (args = {}) => agent.tool("voro_browser_snapshot", args);

    const tools = await agent.list();
    const listed = tools.find((t) => t.name === "voro_browser_snapshot");
    assert.ok(listed, tools.map((t) => t.name).join(","));
    assert.equal(listed.description,
                 "Reads the page as a pruned accessibility tree, with @eN refs for the other tools. To read and act, prefer this over screenshot.");
    assert.deepEqual(Object.keys(listed.inputSchema.properties), ["find", "scope", "full"]);

    input({ Open: { url: `${base}/login.html` } });
    const header = `Sign in \u2014 127.0.0.1:${server.address().port}/login.html`;
    // The title comes before the body is laid out: until then the page reads
    // as "(empty page)".
    const first = await agent.snapshotWhen("the login page",
                                           (text) => text.startsWith(header + "\n") && !text.includes("(empty page)"));
    assert.match(first, /textbox "Email" @e1 = ""/);
    assert.match(first, /button "Sign in" @e[0-9]+/);
    const refs = (text) => [...text.matchAll(/@e[0-9]+/g)].map((m) => m[0]);
    assert.deepEqual(refs(await snapshot()), refs(first));

    // The password field has the focus: the user takes the browser over and
    // types there, which seals the site.
    await agent.whenSeen("held", () => input("TakeOver"));
    input({ Text: { text: "hunter2" } });
    input({ GiveBack: {} });
    // A read of a sealed site is refused: an error answer with the notice.
    const sealed = await waitFor("the sealed site", async () => {
      const result = await agent.call("voro_browser_snapshot", {});
      const text = textOf(result);
      return result.isError && text.includes("This site is sealed") ? text : undefined;
    }, 30000);
    assert.ok(!sealed.includes("hunter2"));
    input({ Unseal: { origin: base } });
    const typed = await waitFor("the released site", async () => {
      const text = await snapshot();
      return text.includes(header) ? text : undefined;
    }, 30000);
    assert.match(typed, /textbox "Password" @e[0-9]+ = \(hidden\)/);
    assert.ok(!typed.includes("hunter2"), typed);
    assert.deepEqual(refs(typed), refs(first));

    // The user holds the browser: the snapshot waits at the gate until the
    // browser comes back, then reports the takeover first.
    await agent.whenSeen("held", () => input("TakeOver"));
    const { acted: waiting } = await agent.whenSeen("waiting", () => {
      const call = agent.call("voro_browser_snapshot");
      call.catch(() => {});
      return call;
    });
    input({ GiveBack: { note: "checked the form" } });
    const resumed = textOf(await waiting);
    assert.match(resumed, /^the user took over /);
    assert.ok(resumed.includes("Note: \u201cchecked the form\u201d."), resumed);
    assert.ok(resumed.includes(header), resumed);
    await agent.quit();
  } finally {
    server.close();
    await endBrowserHome(home);
  }
}
