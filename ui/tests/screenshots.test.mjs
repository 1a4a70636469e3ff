// Pictures of the main window for a person to look at, saved under the build
// folder's page-screenshots/: the start page, the sign-in and the Play page.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { statSync } from 'node:fs';
import { startHarness } from './harness.mjs';
import { standardBackend, snapshot, signedIn, heartbeat, me, SCUM, ISLE, until, settle } from './fixtures.mjs';

let h;
before(async () => {
  h = await startHarness();
});
after(async () => {
  await h?.close();
});

const games = { games: [{ key: 'scum', name: 'SCUM' }, { key: 'theisle', name: 'The Isle' }], teasers: ['gtavi'] };
const servers = {
  servers: [
    { game: 'scum', name: 'Thalvoren #1', online: true, players: 37, maxPlayers: 64 },
    { game: 'theisle', name: 'Thalvoren Isle', online: true, players: 58, maxPlayers: 100 },
  ],
  notices: [
    { game: 'theisle', icon: '🌋', label: 'Reset đảo', ongoing: false, kind: 'reset', startsAt: new Date(Date.now() + 26 * 3600000).toISOString(), endsAt: new Date(Date.now() + 30 * 3600000).toISOString(), reason: 'Đảo mới cho mùa xuân.' },
  ],
};

async function save(page, name) {
  await page.evaluate(() => document.fonts.ready);
  await settle(page);
  const file = await h.screenshot(page, name);
  assert.ok(statSync(file).size > 10000, `${file} is too small to be a picture of the page`);
}

test('start page', async () => {
  const { page, pageProblems } = await h.open('/index.html', { setup: (b) => standardBackend(b, { games, servers }) });
  await until(page, () => document.querySelectorAll('#game-cards .game-card').length === 3 && window.__servers.length === 2);
  await save(page, 'start-page');
  assert.deepEqual(await pageProblems(), []);
  await h.closePage(page);
});

test('sign-in with the code', async () => {
  const { page, backend } = await h.open('/index.html', { setup: (b) => standardBackend(b, { games, servers, state: snapshot() }) });
  await until(page, () => document.querySelectorAll('#game-cards .game-card').length === 3);
  await page.click('.gc-scum');
  backend.answer('start_login', { userCode: 'KX7P-4QZD' });
  await page.click('#login');
  await until(page, () => !document.getElementById('code-box').hidden);
  await save(page, 'sign-in');
  await h.closePage(page);
});

test('Play page of SCUM and of The Isle', async () => {
  const scum = signedIn('scum', {
    me: me({ steamId: null, status: { steamLinked: false } }),
    heartbeat: heartbeat({
      games: { scum: { allowed: false, reasons: ['Liên kết Steam để vào server.'] } },
      closeBeforePlay: ['overwolf.exe: Overwolf'],
    }),
  });
  let o = await h.open('/index.html', { setup: (b) => standardBackend(b, { games, servers, state: scum }) });
  await until(o.page, () => document.querySelectorAll('#game-cards .game-card').length === 3);
  await o.page.click('.gc-scum');
  await until(o.page, () => document.body.dataset.game === 'scum' && !document.getElementById('main-view').hidden);
  await save(o.page, 'play-scum');
  await h.closePage(o.page);

  o = await h.open('/index.html', { setup: (b) => standardBackend(b, { games, servers, state: signedIn('theisle') }) });
  await until(o.page, () => document.querySelectorAll('#game-cards .game-card').length === 3);
  await o.page.click('.gc-theisle');
  await until(o.page, () => document.body.dataset.game === 'theisle' && !document.getElementById('island-card').hidden);
  await save(o.page, 'play-theisle');
  await h.closePage(o.page);
});
