// Every page of the five windows loads from the embedded table in headless
// Chromium without an uncaught exception or a policy violation.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startHarness } from './harness.mjs';

let h;
before(async () => {
  h = await startHarness();
});
after(async () => {
  await h?.close();
});

const pages = [
  { path: '/index.html', label: 'main', title: 'Thalvoren Launcher' },
  { path: '/map.html', label: 'map', title: 'zorvik Map' },
  { path: '/phone.html', label: 'phone', title: 'Thalvoren · Điện thoại' },
  { path: '/notify.html', label: 'notify', title: 'Thalvoren · Thông báo' },
  { path: '/islehud.html', label: 'islehud', title: 'Thalvoren · Bản đồ The Isle' },
];

for (const p of pages) {
  test(`${p.path} loads cleanly`, async () => {
    const { page, pageProblems } = await h.open(p.path, { label: p.label });
    await page.waitForLoadState('networkidle');
    assert.equal(await page.title(), p.title);
    assert.deepEqual(await pageProblems(), []);
    // Every script and style sheet the page names is a file of the table, not
    // the main page answered for a missing key.
    const names = await page.evaluate(() => [
      ...[...document.scripts].map((s) => s.getAttribute('src')).filter(Boolean),
      ...[...document.querySelectorAll('link[rel=stylesheet]')].map((l) => l.getAttribute('href')),
    ]);
    for (const name of names) {
      const res = await page.request.get(new URL(name, page.url()).href);
      assert.equal(res.status(), 200, name);
      assert.doesNotMatch((await res.text()).slice(0, 200), /^<!doctype html>/i, `${name} is missing from the table`);
    }
    await h.closePage(page);
  });
}

for (const p of pages.filter((x) => x.label === 'main' || x.label === 'phone')) {
  test(`${p.path} loads LiveKit on the first join, not with the page`, async () => {
    const { page, pageProblems } = await h.open(p.path, { label: p.label });
    await page.waitForLoadState('networkidle');
    const bundle = /\/vendor\/livekit-client\.umd\.js$/;
    const fetched = () =>
      page.evaluate(() => performance.getEntriesByType('resource').map((e) => e.name));
    assert.equal((await fetched()).some((n) => bundle.test(n)), false);
    assert.equal(await page.evaluate(() => typeof window.LivekitClient), 'undefined');
    // Two joins at once share one load, and the library is the real one.
    const loaded = await page.evaluate(async () => {
      const [a, b] = await Promise.all([window.loadLivekit(), window.loadLivekit()]);
      return { same: a === b && a === window.LivekitClient, room: typeof a.Room, events: typeof a.RoomEvent };
    });
    assert.deepEqual(loaded, { same: true, room: 'function', events: 'object' });
    assert.equal((await fetched()).filter((n) => bundle.test(n)).length, 1);
    assert.deepEqual(await pageProblems(), []);
    await h.closePage(page);
  });
}

test('the policy refuses an inline script and a plain http picture', async () => {
  const { page, pageProblems } = await h.open('/index.html');
  const ran = await page.evaluate(async () => {
    window.__inlineRan = false;
    const s = document.createElement('script');
    s.textContent = 'window.__inlineRan = true;';
    document.body.append(s);
    await new Promise((r) => setTimeout(r, 50));
    return window.__inlineRan;
  });
  assert.equal(ran, false);
  await page.evaluate(async () => {
    const img = new Image();
    img.src = 'http://example.invalid/x.png';
    document.body.append(img);
    await new Promise((r) => setTimeout(r, 100));
  });
  const problems = await pageProblems();
  assert.ok(problems.some((p) => /script-src/.test(p)), problems.join('\n'));
  assert.ok(problems.some((p) => /img-src.*http:\/\/example\.invalid/.test(p)), problems.join('\n'));

  // Data and https pictures are allowed (the https host is unreachable here,
  // which is no policy matter).
  const before = (await pageProblems()).length;
  const dataWidth = await page.evaluate(async () => {
    const img = new Image();
    img.src = 'data:image/gif;base64,R0lGODlhAQABAIAAAAAAAP///yH5BAEAAAAALAAAAAABAAEAAAIBRAA7';
    const https = new Image();
    https.src = 'https://example.invalid/x.png';
    document.body.append(img, https);
    await img.decode();
    await new Promise((r) => setTimeout(r, 100));
    return img.naturalWidth;
  });
  assert.equal(dataWidth, 1);
  assert.equal((await pageProblems()).length, before);
  await h.closePage(page);
});
