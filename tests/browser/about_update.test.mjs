// The About dialog's update panel against a loopback HTTPS update host with a throw-away
// certificate authority.
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import https from 'node:https';
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { after, test } from 'node:test';
import { Session, closeBrowser, makeHome } from './harness.mjs';

after(closeBrowser);

// A self-signed certificate for 127.0.0.1 that is also its own authority.
function makeCertificate(dir) {
  const key = join(dir, 'host.key');
  const cert = join(dir, 'host.pem');
  const run = spawnSync('openssl', ['req', '-x509', '-newkey', 'rsa:2048', '-nodes', '-days', '1',
    '-subj', '/CN=127.0.0.1', '-addext', 'subjectAltName=IP:127.0.0.1', '-keyout', key, '-out', cert],
  { encoding: 'utf8' });
  if (run.status !== 0) throw new Error(`openssl failed: ${run.stderr}`);
  return { key: readFileSync(key), cert: readFileSync(cert), certPath: cert };
}

async function serveUpdateHost(tls, versionRecord) {
  const requests = [];
  const server = https.createServer({ key: tls.key, cert: tls.cert }, (req, res) => {
    requests.push(req.url);
    if (req.url === '/products/version.json') res.writeHead(200).end(versionRecord);
    else res.writeHead(404).end();
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  return { base: `https://127.0.0.1:${server.address().port}`, requests, stop: () => new Promise((r) => server.close(r)) };
}

test('About shows the installed and the newest version from the update host', async () => {
  const dirs = makeHome();
  const tls = makeCertificate(dirs.root);
  const host = await serveUpdateHost(tls, JSON.stringify({ OrvexVideoConverter: '1.2.0' }));
  const s = await Session.open({ dirs, update: { url: host.base, caBundle: tls.certPath } });
  try {
    await s.menu('help', 'menu.help.about');
    await s.waitFor(() => s.page.locator('#modal-about').isVisible(), 'the About dialog');
    await s.waitFor(async () => (await s.text('#update-latest-version')) === '1.2.0', 'the latest version');
    assert.equal(await s.text('#update-current-version'), '1.0.0');
    assert.equal(await s.text('#about-current-version'), '1.0.0');
    assert.ok(await s.page.locator('#update-available-msg').isVisible());
    assert.ok(await s.page.locator('#btn-install-update').isVisible());
    assert.ok(host.requests.includes('/products/version.json'));
    assert.ok(s.callsOf('check_app_update_cmd').length >= 1);
    assert.deepEqual(s.pageErrors, []);
  } finally {
    await s.close();
    await host.stop();
  }
});

test('About with an unreachable update host shows dashes and the error', async () => {
  const s = await Session.open({ update: { url: 'https://127.0.0.1:9' } });
  try {
    await s.menu('help', 'menu.help.about');
    await s.waitFor(() => s.page.locator('#update-error-msg').isVisible(), 'the error line');
    assert.equal(await s.text('#about-current-version'), '\u2014');
    assert.equal(await s.text('#update-latest-version'), '\u2014');
    assert.match(await s.text('#update-error-msg'), /Failed to fetch version info: /);
    assert.ok(await s.page.locator('#update-available-msg').isHidden());
  } finally {
    await s.close();
  }
});
