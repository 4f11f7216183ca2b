// A TCP relay that makes a link slow: every byte reaches the other side `oneWayMs` after it
// was sent, in each direction. The kernel accepts a connection at once, so the relay adds the
// handshake itself: what the client sends first leaves no earlier than a SYN, SYN-ACK and
// the client's first segment would take (three one-way trips). One request on a new plain
// connection thus costs two round trips, as it would over a real link.
//
//   node delay-relay.mjs <listen host> <listen port> <target host> <target port> <oneWayMs>
import net from 'node:net';
import { performance } from 'node:perf_hooks';

const [listenHost, listenPort, targetHost, targetPort, oneWay] = process.argv.slice(2);
const delay = Number(oneWay);

// Forwards `from` to `to`, each piece at the time `due` gives for it, in order; the end too.
function forward(from, to, due) {
  const queue = [];
  let ended = false;
  const flush = () => {
    const now = performance.now();
    while (queue.length && queue[0].at <= now + 0.5) {
      const { chunk } = queue.shift();
      if (chunk === null) to.end();
      else to.write(chunk);
    }
    if (queue.length) setTimeout(flush, Math.max(1, queue[0].at - now));
  };
  const push = (chunk) => {
    queue.push({ at: due(), chunk });
    if (queue.length === 1) setTimeout(flush, Math.max(0, queue[0].at - performance.now()));
  };
  const end = () => {
    if (ended) return;
    ended = true;
    push(null);
  };
  from.on('data', push).on('end', end).on('close', end);
}

net
  .createServer({ noDelay: true, allowHalfOpen: true }, (client) => {
    const accepted = performance.now();
    const upstream = net.connect({ host: targetHost, port: Number(targetPort), noDelay: true, allowHalfOpen: true });
    forward(client, upstream, () => Math.max(performance.now() + delay, accepted + 3 * delay));
    forward(upstream, client, () => performance.now() + delay);
    const destroy = () => {
      client.destroy();
      upstream.destroy();
    };
    client.on('error', destroy);
    upstream.on('error', destroy);
  })
  .listen(Number(listenPort), listenHost, () => console.log('relay ready'));
