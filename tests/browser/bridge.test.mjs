// The test bridge program: token on every request, the page files, and command calls.
import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';
import { Session, makeHome } from './harness.mjs';

let s;
let origin;
let token;
before(async () => {
  s = new Session();
  s.dirs = makeHome();
  await s.startBridge();
  const url = new URL(s.url);
  origin = url.origin;
  token = url.pathname.split('/')[1];
});
after(() => s?.close());

const post = (path, body) => fetch(`${origin}${path}`, { method: 'POST', body: typeof body === 'string' ? body : JSON.stringify(body) });

test('every request without the right token is refused', async () => {
  const wrong = token.replace(/^./, (c) => (c === 'a' ? 'b' : 'a'));
  for (const [method, path] of [
    ['GET', '/'], ['GET', '/index.html'], ['GET', `/${wrong}/`], ['GET', `/${token.slice(0, 31)}/app.js`],
    ['GET', `/${token}x/app.js`], ['POST', '/invoke'], ['POST', `/${wrong}/invoke`], ['PUT', '/invoke'],
  ]) {
    const response = await fetch(`${origin}${path}`, { method, body: method === 'GET' ? undefined : '{"cmd":"get_jobs"}' });
    assert.equal(response.status, 403, `${method} ${path}`);
  }
  assert.equal((await fetch(`${origin}/${token}/invoke`, { method: 'PUT', body: '{}' })).status, 405);
});

test('serves the page files, index for unknown paths', async () => {
  for (const [path, type, start] of [
    ['', 'text/html', '<!DOCTYPE html>'], ['index.html', 'text/html', '<!DOCTYPE html>'],
    ['app.js', 'text/javascript', ''], ['styles.css', 'text/css', ''], ['nothing/here', 'text/html', '<!DOCTYPE html>'],
  ]) {
    const response = await fetch(`${origin}/${token}/${path}`);
    assert.equal(response.status, 200, path);
    assert.ok(response.headers.get('content-type').startsWith(type), `${path}: ${response.headers.get('content-type')}`);
    assert.ok((await response.text()).startsWith(start), path);
  }
});

test('invoke carries calls to the dispatcher and answers ok and value', async () => {
  const invoke = async (body) => (await post(`/${token}/invoke`, body)).json();
  assert.deepEqual(await invoke({ cmd: 'get_jobs', args: {} }), { ok: true, value: [] });
  assert.deepEqual(await invoke({ cmd: 'get_jobs' }), { ok: true, value: [] });
  const settings = await invoke({ cmd: 'get_settings', args: {} });
  assert.equal(settings.ok, true);
  assert.ok(settings.value.output_dir.startsWith(s.dirs.home), 'the state lives under the test home');

  assert.deepEqual(await invoke({ cmd: 'pause_job', args: { jobId: 'nope' } }),
    { ok: false, value: 'Job error: Job nope not found' });
  for (const body of ['not json', '[]', '{"args":{}}', '{"cmd":1}', '{"cmd":"get_jobs","args":[1]}', { cmd: 'no_such_command' }]) {
    const reply = await invoke(body);
    assert.equal(reply.ok, false, JSON.stringify(body));
    assert.equal(typeof reply.value, 'string');
  }
});
