// The cloud's TLS front, as a reverse proxy in front of a cloud service is: it terminates TLS
// with the given certificate, keeps the client's connection for as many requests as it
// sends, and passes each request on to the plain cloud over connections of its own.
//
//   node tls-front.mjs <listen host> <listen port> <cert.pem> <key.pem> <cloud host> <cloud port>
import { readFileSync } from 'node:fs';
import http from 'node:http';
import https from 'node:https';

const [host, port, cert, key, cloudHost, cloudPort] = process.argv.slice(2);
const upstream = new http.Agent({ keepAlive: true, maxSockets: 64 });
const server = https.createServer({ cert: readFileSync(cert), key: readFileSync(key), keepAliveTimeout: 60_000 }, (request, response) => {
  const forwarded = http.request(
    { host: cloudHost, port: Number(cloudPort), method: request.method, path: request.url, headers: request.headers, agent: upstream },
    (answer) => {
      const headers = { ...answer.headers };
      delete headers.connection;
      delete headers['keep-alive'];
      response.writeHead(answer.statusCode, answer.statusMessage, headers);
      answer.pipe(response);
    },
  );
  forwarded.on('error', () => response.destroy());
  request.pipe(forwarded);
});
server.on('connection', (socket) => socket.setNoDelay(true));
server.on('secureConnection', (socket) => socket.setNoDelay(true));
server.listen(Number(port), host, () => console.log('front ready'));
