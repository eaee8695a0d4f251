// A dev server for the proxy tests, run as `node node_fixture.js [port [host]]`
// (port 0, the default, takes any free port).
//   POST /echo      the body as received and the forwarding headers, as JSON
//   POST /pattern   checks that the body is bytes i % 251; answers "ok N" or
//                   "bad at I"
//   GET /big?n=N    N bytes of i % 251
//   an upgrade      "HTTP/1.1 101", then every byte it gets back with "echo:"
//                   before each piece
const http = require('http');

const port = Number(process.argv[2] || 0);
const host = process.argv[3];

function pattern(n) {
  const out = Buffer.alloc(n);
  for (let i = 0; i < n; i++) out[i] = i % 251;
  return out;
}

function send(res, type, body) {
  res.writeHead(200, { 'Content-Type': type, 'Content-Length': Buffer.byteLength(body) });
  res.end(body);
}

const server = http.createServer((req, res) => {
  const url = new URL(req.url, 'http://x');
  if (url.pathname === '/big') {
    send(res, 'application/octet-stream', pattern(Number(url.searchParams.get('n') || 0)));
    return;
  }
  const parts = [];
  req.on('data', (d) => parts.push(d));
  req.on('end', () => {
    const body = Buffer.concat(parts);
    if (url.pathname === '/pattern') {
      for (let i = 0; i < body.length; i++) {
        if (body[i] !== i % 251) return send(res, 'text/plain', 'bad at ' + i);
      }
      return send(res, 'text/plain', 'ok ' + body.length);
    }
    send(res, 'application/json', JSON.stringify({
      method: req.method,
      body: body.toString('latin1'),
      forwardedFor: req.headers['x-forwarded-for'] || null,
      forwardedHost: req.headers['x-forwarded-host'] || null,
      forwardedProto: req.headers['x-forwarded-proto'] || null,
    }));
  });
});

server.on('upgrade', (req, socket, head) => {
  socket.write('HTTP/1.1 101 Switching Protocols\r\nUpgrade: test\r\nConnection: Upgrade\r\n\r\n');
  if (head.length) socket.write('echo:' + head.toString('latin1'));
  socket.on('data', (d) => socket.write('echo:' + d.toString('latin1')));
  socket.on('end', () => socket.end());
});

server.listen(port, host, () => console.log('listening on ' + server.address().port));
