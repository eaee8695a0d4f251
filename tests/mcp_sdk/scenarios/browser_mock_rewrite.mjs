// "empty" and "huge" rewrite an API answer that came gzip-encoded with its
// length announced (and one sent in chunks): the page reads the rewritten
// JSON whole, and the answer no longer announces the original's length or
// encoding, which describe another body.
import zlib from "node:zlib";
import { chromium, endBrowserHome, serve, startAgent } from "../browser_agent.mjs";

// The page asks for both answers every 100 ms and shows what it read of them.
const reader = `<!doctype html><title>Reader</title><link rel=icon href="data:,"><p id=state>waiting</p><script>
  const read = async (api) => {
    try {
      const r = await fetch(api);
      const items = (await r.json()).items;
      // The count and the words of the first name ("full" lengthens it).
      return items.length + " of " + (items[0]?.name.split(" ").length ?? 0) + " words (length " +
             (r.headers.get("content-length") ?? "-") + ", encoding " + (r.headers.get("content-encoding") ?? "-") + ")";
    } catch (e) {
      return "unread " + e.name;
    }
  };
  let tries = 0;
  setInterval(async () => {
    tries += 1;
    const shown = "gzip " + (await read("/api/gzip")) + "; chunked " + (await read("/api/chunked"));
    document.getElementById("state").textContent = "try " + tries + ": " + shown + ".";
  }, 100);</script>`;

const answer = JSON.stringify({ items: [{ id: 1, name: "Ada Lovelace" }, { id: 2, name: "Alan Turing" }] });
const gzipped = zlib.gzipSync(answer);

export default async function (client, { voro, home, voroRun, env }) {
  if (!chromium) {
    console.log("browser_mock_rewrite: no Chromium here, skipped");
    return;
  }
  const server = await serve({
    "/reader.html": reader,
    "/api/gzip": { type: "application/json", body: gzipped,
                   headers: { "Content-Encoding": "gzip", "Content-Length": String(gzipped.length) } },
    // No length given: node sends it in chunks.
    "/api/chunked": { type: "application/json", body: gzipped, headers: { "Content-Encoding": "gzip" } },
  });
  const base = `http://127.0.0.1:${server.address().port}`;
  // What the page reads of both answers, the server's own or rewritten.
  const served = `gzip 2 of 2 words (length ${gzipped.length}, encoding gzip); ` +
                 "chunked 2 of 2 words (length -, encoding gzip).";
  const both = (what) => `gzip ${what} (length -, encoding -); chunked ${what} (length -, encoding -).`;
  try {
    const agent = await startAgent({ voro, home, voroRun, env }, "A");
    agent.input({ Open: { url: `${base}/reader.html` } });
    const shows = (want) => agent.snapshotWhen(`the page to show ${want}`, (text) => text.includes(want));
    await shows(served);
    await agent.tool("voro_browser_mock", { state: "huge" });
    await shows(both("120 of 5 words"));
    await agent.tool("voro_browser_mock", { state: "empty" });
    await shows(both("0 of 0 words"));
    await agent.tool("voro_browser_mock", { state: "off" });
    await shows(served);
    await agent.quit();
  } finally {
    server.close();
    await endBrowserHome(home);
  }
}
