// A scripted cloud for the unit suites: answers the bridge requests from plain data, records
// what the engine reported, and lets a test replace any one answer ("METHOD path" → answer
// or function of the request).
const itemPath = /^\/api\/bridge\/items\/([^/]+)\/(file|events|label|label\/printed)$/;

export function createFakeCloud({ items = [], files = {}, pending = [], labels = {}, ...rest } = {}) {
  const cloud = {
    items,
    files,
    pending,
    labels,
    events: [],
    printedReports: [],
    overrides: new Map(),
    answer(key, response) {
      cloud.overrides.set(key, response);
      return cloud;
    },
  };
  if (Object.hasOwn(rest, 'boundMachineId')) cloud.boundMachineId = rest.boundMachineId;

  const json = (body) => ({ status: 200, body: JSON.stringify(body) });

  cloud.respond = (request) => {
    const key = `${request.method} ${request.path}`;
    if (cloud.overrides.has(key)) {
      const override = cloud.overrides.get(key);
      return typeof override === 'function' ? override(request) : override;
    }
    if (key === 'GET /api/bridge/queue') {
      const body = { items: cloud.items };
      if (Object.hasOwn(cloud, 'boundMachineId')) body.boundMachineId = cloud.boundMachineId;
      return json(body);
    }
    if (key === 'GET /api/bridge/labels/pending') return json({ ids: cloud.pending });
    if (key === 'GET /api/bridge/label/test') return { status: 200, body: 'test label pdf' };
    if (key === 'POST /api/bridge/pair') return json({ deviceToken: 'token-from-pairing' });
    const match = itemPath.exec(request.path);
    if (match) {
      const [, id, what] = match;
      if (what === 'file') return { status: 200, body: cloud.files[id] ?? `design ${id}` };
      if (what === 'events') {
        cloud.events.push({ id, ...JSON.parse(request.body) });
        return json({});
      }
      if (what === 'label') {
        return cloud.labels[id] === null ? { status: 204 } : { status: 200, body: cloud.labels[id] ?? `label ${id}` };
      }
      cloud.printedReports.push(id);
      return json({ ok: true });
    }
    return { status: 404, body: 'not found' };
  };
  return cloud;
}

export const item = (id, filename, status = 'queued') => ({ id, filename, status });
