// A minimal X11 client over the display's local socket, for what the command-line tools
// cannot do without a window manager: asking a window to close (WM_DELETE_WINDOW), as a
// window manager's close button does; and reading what a window shows on the screen.
import net from 'node:net';

function socketPath(display = process.env.DISPLAY) {
  const match = /^(?:unix)?:(\d+)(?:\.\d+)?$/.exec(display ?? '');
  if (!match) throw new Error(`x11: only local displays are supported, not ${display}`);
  return `/tmp/.X11-unix/X${match[1]}`;
}

const pad4 = (n) => (4 - (n % 4)) % 4;

// One connection; requests are answered in order, replies are read by length.
class Connection {
  constructor(socket) {
    this.socket = socket;
    this.buffer = Buffer.alloc(0);
    this.waiters = [];
    socket.on('data', (chunk) => {
      this.buffer = Buffer.concat([this.buffer, chunk]);
      this.#drain();
    });
  }

  #drain() {
    while (this.waiters.length > 0) {
      const { bytes, resolve } = this.waiters[0];
      const need = typeof bytes === 'function' ? bytes(this.buffer) : bytes;
      if (need === null || this.buffer.length < need) return;
      this.waiters.shift();
      const out = this.buffer.subarray(0, need);
      this.buffer = this.buffer.subarray(need);
      resolve(out);
    }
  }

  read(bytes) {
    return new Promise((resolve) => {
      this.waiters.push({ bytes, resolve });
      this.#drain();
    });
  }

  write(buffer) {
    this.socket.write(buffer);
  }
}

async function connect(display) {
  const socket = net.createConnection(socketPath(display));
  await new Promise((resolve, reject) => {
    socket.once('connect', resolve);
    socket.once('error', reject);
  });
  const conn = new Connection(socket);
  const setup = Buffer.alloc(12);
  setup.write('l', 0, 'ascii'); // little-endian
  setup.writeUInt16LE(11, 2);
  setup.writeUInt16LE(0, 4);
  conn.write(setup);
  const head = await conn.read(8);
  const extra = head.readUInt16LE(6) * 4;
  const rest = await conn.read(extra);
  if (head[0] !== 1) {
    socket.destroy();
    throw new Error(`x11: connection refused: ${rest.subarray(0, head[1]).toString()}`);
  }
  return conn;
}

async function internAtom(conn, name) {
  const nameBytes = Buffer.from(name, 'latin1');
  const request = Buffer.alloc(8 + nameBytes.length + pad4(nameBytes.length));
  request[0] = 16; // InternAtom
  request[1] = 0; // only-if-exists: no
  request.writeUInt16LE(request.length / 4, 2);
  request.writeUInt16LE(nameBytes.length, 4);
  nameBytes.copy(request, 8);
  conn.write(request);
  const reply = await conn.read(32);
  if (reply[0] !== 1) throw new Error(`x11: InternAtom ${name} failed (code ${reply[1]})`);
  return reply.readUInt32LE(8);
}

/** Sends the window the close request a window manager sends (WM_DELETE_WINDOW). */
export async function requestClose(windowId, display = process.env.DISPLAY) {
  const conn = await connect(display);
  try {
    const protocols = await internAtom(conn, 'WM_PROTOCOLS');
    const deleteWindow = await internAtom(conn, 'WM_DELETE_WINDOW');
    const request = Buffer.alloc(44);
    request[0] = 25; // SendEvent
    request[1] = 0; // propagate: no
    request.writeUInt16LE(11, 2);
    request.writeUInt32LE(windowId, 4); // destination
    request.writeUInt32LE(0, 8); // event mask: to the client that made the window
    const event = request.subarray(12);
    event[0] = 33; // ClientMessage
    event[1] = 32; // format
    event.writeUInt32LE(windowId, 4);
    event.writeUInt32LE(protocols, 8);
    event.writeUInt32LE(deleteWindow, 12);
    event.writeUInt32LE(0, 16); // CurrentTime
    conn.write(request);
    // A round trip makes sure the server has handled the event before we return.
    await internAtom(conn, 'WM_PROTOCOLS');
  } finally {
    conn.socket.destroy();
  }
}

/**
 * What a mapped window shows on the screen now: {width, height, rgb} with three bytes a pixel,
 * row by row. Only for the 24- and 32-bit visuals Xvfb gives (four bytes a pixel, BGRX).
 */
export async function windowPicture(windowId, display = process.env.DISPLAY) {
  const conn = await connect(display);
  try {
    const geometry = Buffer.alloc(8);
    geometry[0] = 14; // GetGeometry
    geometry.writeUInt16LE(2, 2);
    geometry.writeUInt32LE(windowId, 4);
    conn.write(geometry);
    const size = await conn.read(32);
    if (size[0] !== 1) throw new Error(`x11: GetGeometry of ${windowId} failed (code ${size[1]})`);
    const width = size.readUInt16LE(16);
    const height = size.readUInt16LE(18);

    const request = Buffer.alloc(20);
    request[0] = 73; // GetImage
    request[1] = 2; // ZPixmap
    request.writeUInt16LE(5, 2);
    request.writeUInt32LE(windowId, 4);
    request.writeUInt16LE(width, 12);
    request.writeUInt16LE(height, 14);
    request.writeUInt32LE(0xffffffff, 16); // all planes
    conn.write(request);
    const head = await conn.read(32);
    if (head[0] !== 1) throw new Error(`x11: GetImage of ${windowId} failed (code ${head[1]})`);
    const pixels = await conn.read(head.readUInt32LE(4) * 4);
    if (pixels.length !== width * height * 4) {
      throw new Error(`x11: ${pixels.length} bytes for ${width} x ${height} pixels: not a 32-bit picture`);
    }
    const rgb = Buffer.alloc(width * height * 3);
    for (let i = 0, o = 0; i < pixels.length; i += 4, o += 3) {
      rgb[o] = pixels[i + 2];
      rgb[o + 1] = pixels[i + 1];
      rgb[o + 2] = pixels[i];
    }
    return { width, height, rgb };
  } finally {
    conn.socket.destroy();
  }
}
