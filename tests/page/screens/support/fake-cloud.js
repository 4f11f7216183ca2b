// A scripted cloud service for the screen tests, answering the bridge requests that the
// fake host's HTTP client hands it. Each route can be replaced by a test; `hold` parks the
// next answers of a route until the test lets them go, to put screens between a request
// and its answer.

const json = (status, body) => ({ status, body });

export function createFakeCloud({
  machines = [],
  items = [],
  boundMachineId,
  validCodes = ['K7M2XQ9P'],
} = {}) {
  const cloud = {
    token: 'device-secret-token',
    machines: machines.map((machine) => ({ ...machine })),
    items: items.map((item) => ({ ...item })),
    boundMachineId,
    events: [],
    validCodes,
    nextMachine: 1,
    routes: {},
    held: {},
  };

  cloud.defaults = {
    'POST /api/bridge/pair': ({ json: body }) =>
      cloud.validCodes.includes(body.code) ? json(200, { deviceToken: cloud.token }) : json(400, { error: 'bad code' }),
    'GET /api/bridge/machines': () => json(200, { machines: cloud.machines }),
    'POST /api/bridge/machines': ({ json: body }) => {
      const machine = { id: `m-new-${cloud.nextMachine++}`, name: body.name, format: body.format };
      cloud.machines.push(machine);
      return json(200, { machine });
    },
    'POST /api/bridge/bind': ({ json: body }) => {
      cloud.boundMachineId = body.machineId;
      return json(200, {});
    },
    'GET /api/bridge/queue': () =>
      json(200, { items: cloud.items, boundMachineId: cloud.boundMachineId ?? null }),
    'GET /api/bridge/items/:id/file': ({ id }) => ({ status: 200, body: `design ${id}` }),
    'POST /api/bridge/items/:id/events': ({ id, json: body }) => {
      cloud.events.push({ id, ...body });
      return json(200, {});
    },
    'GET /api/bridge/labels/pending': () => json(200, { ids: [] }),
    'GET /api/bridge/label/test': () => ({ status: 200, body: '%PDF-1.4 test label' }),
  };

  const routeOf = (method, path) => {
    const itemPath = path.match(/^\/api\/bridge\/items\/([^/]+)\/(file|events)$/);
    if (itemPath) return { key: `${method} /api/bridge/items/:id/${itemPath[2]}`, id: itemPath[1] };
    return { key: `${method} ${path}` };
  };

  cloud.answer = async (request) => {
    const { key, id } = routeOf(request.method, request.path);
    const parsed = { ...request, id, json: request.body ? JSON.parse(request.body) : undefined };
    const queue = cloud.held[key];
    if (queue) {
      await new Promise((resolve) => queue.push(resolve));
    }
    const handler = cloud.routes[key] ?? cloud.defaults[key];
    if (!handler) return json(404, {});
    return handler(parsed);
  };

  // Parks every answer of one route until release() is called; returns how many wait.
  cloud.hold = (key) => {
    cloud.held[key] = [];
    return {
      waiting: () => (cloud.held[key] ?? []).length,
      release: () => {
        const queue = cloud.held[key] ?? [];
        delete cloud.held[key];
        for (const resolve of queue) resolve();
      },
    };
  };

  return cloud;
}
