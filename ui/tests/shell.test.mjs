// The main window's shell: remembered page, side bar, feature switches,
// headings, title bar with its server status and the announcement card.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startHarness } from './harness.mjs';
import { standardBackend, signedIn, snapshot, features, SCUM, ISLE, until, settle, text, visible } from './fixtures.mjs';

let h;
before(async () => {
  h = await startHarness();
});
after(async () => {
  await h?.close();
});

async function open(world, options = {}) {
  let made;
  const opened = await h.open('/index.html', { ...options, setup: (b) => (made = standardBackend(b, world)) });
  return { ...opened, world: made };
}

const shownPage = (page) =>
  page.evaluate(() => ({
    active: document.querySelector('#nav button.active')?.dataset.page ?? null,
    sections: [...document.querySelectorAll('#main-view > section.page')].filter((s) => !s.hidden).map((s) => s.dataset.page),
    stored: localStorage.getItem('page'),
    title: document.getElementById('tb-page').textContent,
  }));

const remembered = [
  { stored: 'radio', shown: 'play', why: 'its switch is off at load' },
  { stored: 'mods', shown: 'mods', why: 'no switch' },
  { stored: 'rules', shown: 'rules', why: 'no switch' },
  { stored: 'gacha', shown: 'gacha', why: 'its class is never on at load' },
  { stored: 'nope', shown: 'play', why: 'not a page' },
  { stored: null, shown: 'play', why: 'empty store' },
];
for (const c of remembered) {
  test(`remembered page ${c.stored} opens ${c.shown} (${c.why})`, async () => {
    const { page, pageProblems } = await open({ state: signedIn('scum', { games: [SCUM, ISLE] }) }, { storage: c.stored ? { page: c.stored } : {} });
    await settle(page);
    const s = await shownPage(page);
    assert.equal(s.active, c.shown);
    assert.deepEqual(s.sections, [c.shown]);
    assert.equal(s.stored, c.shown);
    assert.deepEqual(await pageProblems(), []);
    await h.closePage(page);
  });
}

test('a side-bar click shows its page and names it in the title bar', async () => {
  const { page } = await open({ state: signedIn('scum', { games: [SCUM] }) });
  await until(page, () => !document.getElementById('sidebar').hidden);
  await page.click('#nav button[data-page="rules"]');
  let s = await shownPage(page);
  assert.deepEqual(s, { active: 'rules', sections: ['rules'], stored: 'rules', title: 'Luật' });
  assert.equal(await visible(page, '#tb-page'), true);
  await page.evaluate(() => window.showPage('not-a-page'));
  s = await shownPage(page);
  assert.equal(s.active, 'play');
  assert.equal(s.title, 'Vào game');
  await h.closePage(page);
});

test('feature switches hide their pages; switching the shown page off brings play', async () => {
  const state = signedIn('theisle', { games: [ISLE] });
  const { page, backend } = await open({ state });
  await until(page, () => !document.getElementById('sidebar').hidden && !document.body.classList.contains('off-isleShop'));
  assert.equal(await page.evaluate(() => window.featureOn('isleShop')), true);
  await page.click('#nav button[data-page="shop"]');
  assert.equal((await shownPage(page)).active, 'shop');

  await backend.emit('state', { ...state, features: features(true, { isleShop: false }) });
  assert.equal((await shownPage(page)).active, 'play');
  assert.equal(await page.evaluate(() => window.featureOn('isleShop')), false);
  assert.equal(await visible(page, '#nav button[data-page="shop"]'), false);
  assert.equal(await visible(page, '#tb-points'), false);

  await backend.emit('state', { ...state, features: features(true) });
  assert.equal((await shownPage(page)).active, 'play');
  assert.equal(await visible(page, '#nav button[data-page="shop"]'), true);

  // A switch missing from the object counts as on; `phoneCalls` has no class.
  const partial = features(true);
  delete partial.radio;
  partial.phoneCalls = false;
  await backend.emit('state', { ...state, features: partial });
  const classes = await page.$eval('body', (b) => [...b.classList].filter((c) => c.startsWith('off-')));
  assert.deepEqual(classes, []);
  await h.closePage(page);
});

test('the page starts with twelve features switched off and no-isle', async () => {
  const { page } = await open({});
  const html = await (await page.request.get(h.origin + '/index.html')).text();
  assert.equal(
    /<body class="([^"]*)"/.exec(html)[1],
    'off-radio off-phone off-map off-tips off-spawnCode off-notifications off-stable off-voice off-isleMap off-isleShop off-isleDino off-isleReport no-isle',
  );
  await h.closePage(page);
});

test('headings follow the game', async () => {
  const headings = (page) =>
    page.$$eval('#nav .nav-group', (gs) => gs.filter((g) => getComputedStyle(g).display !== 'none').map((g) => g.textContent));
  const scum = await open({ state: signedIn('scum', { games: [SCUM, ISLE] }) });
  await until(scum.page, () => !document.getElementById('game-select').hidden);
  await scum.page.click('.gc-scum');
  await until(scum.page, () => document.body.dataset.game === 'scum' && !document.getElementById('sidebar').hidden);
  await settle(scum.page);
  assert.deepEqual(await headings(scum.page), ['Công cụ', 'Máy chủ']);
  await h.closePage(scum.page);

  const isle = await open({ state: signedIn('theisle', { games: [SCUM, ISLE] }) });
  await until(isle.page, () => !document.getElementById('game-select').hidden);
  await isle.page.click('.gc-theisle');
  await until(isle.page, () => document.body.dataset.game === 'theisle' && !document.getElementById('sidebar').hidden);
  await settle(isle.page);
  assert.deepEqual(await headings(isle.page), ['Khủng long', 'Trên đảo', 'Máy chủ']);
  // Every page of "Khủng long" switched off: the heading goes too.
  await isle.backend.emit('state', signedIn('theisle', { games: [SCUM, ISLE], features: features(true, { isleDino: false, isleReport: false, isleMap: false, stable: false }) }));
  await settle(isle.page);
  assert.deepEqual(await headings(isle.page), ['Trên đảo', 'Máy chủ']);
  await h.closePage(isle.page);
});

test('choosing a game on the start page falls back to play when the page does not fit', async () => {
  const { page } = await open({ state: signedIn('scum', { games: [SCUM, ISLE] }) }, { storage: { page: 'mods' } });
  await until(page, () => !document.getElementById('game-select').hidden);
  assert.equal((await shownPage(page)).active, 'mods');
  await page.click('.gc-theisle');
  await until(page, () => document.body.dataset.game === 'theisle' && !document.getElementById('main-view').hidden);
  await settle(page);
  assert.equal((await shownPage(page)).active, 'play');
  await h.closePage(page);
});

test('an automatic choice keeps a remembered SCUM page for The Isle', async () => {
  const { page } = await open({ state: signedIn('theisle', { games: [ISLE] }) }, { storage: { page: 'mods' } });
  await until(page, () => document.body.dataset.game === 'theisle' && !document.getElementById('main-view').hidden);
  await settle(page);
  assert.equal((await shownPage(page)).active, 'mods');
  assert.equal(await visible(page, '#nav button[data-page="mods"]'), false);
  await h.closePage(page);
});

test('the title bar buttons drive the current window', async () => {
  const { page, backend } = await open({});
  await page.click('#tb-min');
  await page.click('#tb-max');
  await page.click('#tb-close');
  await settle(page);
  assert.deepEqual(
    backend.calls.filter((c) => c.name.startsWith('window:')).map((c) => c.name),
    ['window:minimize', 'window:toggle_maximize', 'window:close'],
  );
  await h.closePage(page);
});

const statusCases = [
  {
    name: 'two servers, one online: the online one leads with its slots',
    game: 'scum',
    servers: [
      { game: 'scum', name: 'Thalvoren A', online: false, players: 0, maxPlayers: 40 },
      { game: 'scum', name: 'Thalvoren B', online: true, players: 3, maxPlayers: 40 },
      { game: 'theisle', name: 'Isle', online: true, players: 90, maxPlayers: 100 },
    ],
    notices: [],
    state: 'online',
    text: 'Thalvoren B · 3/40 người chơi',
    title: 'Thalvoren A: offline\nThalvoren B: online, 3 người chơi',
  },
  {
    name: 'an offline server names the ongoing notice',
    game: 'theisle',
    servers: [{ game: 'theisle', name: 'Isle', online: false, players: 0, maxPlayers: 0 }],
    notices: [
      { game: 'scum', icon: '🛠', label: 'Bảo trì SCUM', ongoing: true, kind: 'maintenance', startsAt: '2026-01-01T00:00:00Z', reason: '' },
      { game: 'theisle', icon: '🌋', label: 'Reset đảo', ongoing: true, kind: 'reset', startsAt: '2026-01-01T00:00:00Z', reason: '' },
    ],
    state: 'offline',
    text: 'Isle · Reset đảo',
    title: 'Isle: offline',
  },
  {
    name: 'offline without a notice',
    game: 'theisle',
    servers: [{ game: 'theisle', name: 'Isle', online: false, players: 0 }],
    notices: [],
    state: 'offline',
    text: 'Isle · Offline',
  },
  {
    name: 'online without a slot count',
    game: 'theisle',
    servers: [{ game: 'theisle', name: 'Isle', online: true, players: 7, maxPlayers: 0 }],
    notices: [],
    state: 'online',
    text: 'Isle · 7 người chơi',
  },
  {
    name: 'no server of the game',
    game: 'theisle',
    servers: [{ game: 'scum', name: 'S', online: true, players: 1, maxPlayers: 2 }],
    notices: [],
    state: 'none',
    text: 'Server sắp mở',
    title: 'Server chưa hoạt động',
  },
];
for (const c of statusCases) {
  test(`server status: ${c.name}`, async () => {
    const { page } = await open({ state: signedIn(c.game, { games: [c.game === 'scum' ? SCUM : ISLE] }), servers: { servers: c.servers, notices: c.notices } });
    await until(page, (g) => document.body.dataset.game === g, c.game);
    await page.evaluate(() => window.__refreshStatus());
    await until(page, (t) => document.getElementById('server-status-text').textContent === t, c.text);
    const line = await page.$eval('#server-status', (s) => ({ state: s.dataset.state, title: s.title }));
    assert.equal(line.state, c.state);
    if (c.title !== undefined) assert.equal(line.title, c.title);
    assert.equal(await page.evaluate(() => window.__servers.length), c.servers.length);
    await h.closePage(page);
  });
}

test('server status failure keeps the last servers and sends no event', async () => {
  const servers = { servers: [{ game: 'scum', name: 'S', online: true, players: 4, maxPlayers: 10 }], notices: [] };
  const { page, backend } = await open({ state: signedIn('scum', { games: [SCUM] }), servers });
  await until(page, () => document.getElementById('server-status').dataset.state === 'online');
  await page.evaluate(() => {
    window.__serversEvents = 0;
    window.addEventListener('servers', () => window.__serversEvents++);
  });
  backend.fail('server_status', 'network error: offline');
  await page.evaluate(() => window.__refreshStatus());
  await until(page, () => document.getElementById('server-status').dataset.state === 'unknown');
  assert.equal(await text(page, '#server-status-text'), 'Không kết nối được máy chủ Thalvoren');
  assert.equal(await page.$eval('#server-status', (s) => s.title), 'S: online, 4 người chơi');
  assert.equal(await page.evaluate(() => window.__servers.length), 1);
  assert.equal(await page.evaluate(() => window.__serversEvents), 0);
  await h.closePage(page);
});

test('the announcement card counts down on the clock and follows the notice', async () => {
  const now = Date.parse('2026-03-10T08:00:00Z');
  const notice = { game: 'theisle', icon: '🌋', label: 'Reset đảo', ongoing: false, kind: 'reset', startsAt: new Date(now + 1000 + 90 * 60000).toISOString(), endsAt: new Date(now + 5 * 3600000).toISOString(), reason: 'Đảo mới theo mùa.' };
  const world = { state: signedIn('theisle', { games: [ISLE] }), servers: { servers: [], notices: [notice] } };
  const { page, world: live } = await open(world, { clock: now });
  await until(page, () => !document.getElementById('island-card').hidden);
  assert.equal(await text(page, '#island-title'), '🌋 Reset đảo');
  assert.match(await text(page, '#island-when'), /^.+ \(còn 2 giờ\) · đảo mới mở dự kiến .+$/);
  assert.equal(await text(page, '#island-reason'), 'Đảo mới theo mùa.');
  assert.equal(await page.$eval('#island-card', (c) => c.classList.contains('ongoing')), false);

  await page.clock.runFor(30 * 60000);  // 60 minutes left
  assert.match(await text(page, '#island-when'), /\(còn 1 giờ\)/);
  await page.clock.runFor(60000);  // 59 minutes
  assert.match(await text(page, '#island-when'), /\(còn 59 phút\)/);
  await page.clock.runFor(59 * 60000 + 30000);  // already past: still 1 minute
  assert.match(await text(page, '#island-when'), /\(còn 1 phút\)/);

  live.servers = { servers: [], notices: [{ ...notice, kind: 'wipe', ongoing: true, endsAt: null }] };
  await page.clock.runFor(30000);
  assert.equal(await text(page, '#island-title'), '🌋 Reset đảo · đang diễn ra');
  assert.match(await text(page, '#island-when'), /^Từ .+\. Server sẽ mở lại sau khi xong\.$/);
  assert.doesNotMatch(await text(page, '#island-when'), /dự kiến/);
  assert.equal(await page.$eval('#island-card', (c) => c.classList.contains('ongoing')), true);

  live.servers = { servers: [], notices: [{ ...notice, kind: 'event', endsAt: notice.endsAt, startsAt: new Date(now + 5 * 86400000).toISOString() }] };
  await page.clock.runFor(30000);
  assert.match(await text(page, '#island-when'), /\(còn \d ngày\) → dự kiến xong .+$/);

  // Notices of another game are dropped; none left hides the card.
  live.servers = { servers: [], notices: [{ ...notice, game: 'scum' }] };
  await page.clock.runFor(30000);
  assert.equal(await page.$eval('#island-card', (c) => c.hidden), true);
  await h.closePage(page);
});

test('the SCUM clip plays behind SCUM and gives way to the still art when it fails', async () => {
  const { page, backend } = await open({ state: signedIn('scum', { games: [SCUM] }) });
  await until(page, () => document.body.dataset.game === 'scum');
  await until(page, () => !!document.getElementById('bg-video').getAttribute('src'));
  assert.equal(await page.$eval('#bg-video', (v) => v.getAttribute('src')), 'https://launcher.example.invalid/games/scum/scum-v-world.mp4');
  // Cut off from the network, the clip fails: the still background stays.
  await until(page, () => !document.body.classList.contains('bg-clip'));
  assert.equal(backend.callsTo('api_base').length, 1);
  await h.closePage(page);

  const isle = await open({ state: signedIn('theisle', { games: [ISLE] }) });
  await until(isle.page, () => document.body.dataset.game === 'theisle');
  await settle(isle.page);
  assert.equal(await isle.page.$eval('body', (b) => b.classList.contains('bg-clip')), false);
  assert.equal(isle.backend.callsTo('api_base').length, 0);
  await h.closePage(isle.page);
});
