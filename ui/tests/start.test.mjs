// The start page, the device-code login and the privacy consent.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import path from 'node:path';
import { startHarness, buildDir } from './harness.mjs';
import { standardBackend, snapshot, signedIn, me, heartbeat, SCUM, ISLE, until, settle, visible, text, STARTUP, eventually } from './fixtures.mjs';

let h;
before(async () => {
  h = await startHarness();
});
after(async () => {
  await h?.close();
});

const TWO_GAMES = { games: [{ key: 'scum', name: 'SCUM' }, { key: 'theisle', name: 'The Isle' }], teasers: [] };

async function openStart(world, options = {}) {
  let made;
  const opened = await h.open('/index.html', { ...options, setup: (b) => (made = standardBackend(b, world)) });
  return { ...opened, world: made };
}

test('a one-game list skips the start page until a second game appears', async () => {
  const o2 = await openStart({ games: { games: [{ key: 'theisle', name: 'The Isle' }] } }, { clock: Date.now() });
  const { page, backend } = o2;
  await until(page, () => !document.getElementById('login-view').hidden);
  assert.equal(await page.$eval('body', (b) => b.dataset.game), 'theisle');
  assert.equal(await text(page, '#login-title'), 'Thalvoren · The Isle');
  assert.equal(await page.$eval('#game-select', (e) => e.hidden), true);
  assert.equal(await page.$eval('#switch-game', (e) => e.hidden), true);
  assert.equal(await page.$eval('#login-credit', (e) => e.hidden), true);
  assert.equal(backend.callsTo('select_game').length, 0);

  // Next minute's list has two games: the automatic choice is dropped.
  o2.world.games = TWO_GAMES;
  await page.clock.runFor(60000);
  await until(page, () => !document.getElementById('game-select').hidden);
  assert.equal(await page.$eval('body', (b) => b.dataset.game), 'select');
  assert.equal(await page.$$eval('#game-cards .game-card', (c) => c.length), 2);
  assert.deepEqual(await o2.pageProblems(), []);
  await h.closePage(page);
});

test('a card click calls select_game once and marks the card next time', async () => {
  const { page, backend } = await openStart({ games: TWO_GAMES });
  await until(page, () => document.querySelectorAll('#game-cards .game-card').length === 2);
  await page.click('.gc-scum');
  await until(page, () => !document.getElementById('login-view').hidden);
  await settle(page);
  assert.deepEqual(backend.callsTo('select_game').map((c) => c.args), [{ key: 'scum' }]);
  assert.equal(await text(page, '#login-title'), 'Thalvoren · SCUM');
  assert.equal(await page.$eval('#login-credit', (e) => e.hidden), false);
  assert.equal(await page.$eval('#switch-game', (e) => e.hidden), false);

  await page.reload();
  await until(page, () => document.querySelectorAll('#game-cards .game-card').length === 2);
  assert.equal(await text(page, '.gc-scum .gc-kicker'), 'Sinh tồn · nhập vai · lần trước');
  assert.equal(await text(page, '.gc-theisle .gc-kicker'), 'Khủng long · Evrima');

  // Back to the start page from the login view.
  await page.click('.gc-theisle');
  await until(page, () => !document.getElementById('login-view').hidden);
  await page.click('#switch-game');
  await until(page, () => !document.getElementById('game-select').hidden);
  await h.closePage(page);
});

for (const c of [
  { backendSelected: 'scum', selectCalls: [{ key: 'theisle' }, { key: 'theisle' }] },
  { backendSelected: 'theisle', selectCalls: [{ key: 'theisle' }] },
]) {
  test(`after login with ${c.backendSelected} selected, select_game is called ${c.selectCalls.length} time(s)`, async () => {
    const o = await openStart({ games: TWO_GAMES });
    const { page, backend } = o;
    await until(page, () => document.querySelectorAll('#game-cards .game-card').length === 2);
    await page.click('.gc-theisle');
    await until(page, () => !document.getElementById('login-view').hidden);

    backend.answer('start_login', { loginId: 'l1', pollSecret: 's', userCode: 'WXYZ-1234', verifyUrl: 'https://x.invalid/v', expiresIn: 600, interval: 5 });
    await page.click('#login');
    await until(page, () => !document.getElementById('code-box').hidden);
    assert.equal(await text(page, '#code'), 'WXYZ-1234');
    assert.equal(await page.$eval('#login', (b) => b.disabled), true);

    o.world.state = signedIn(c.backendSelected);
    await backend.emit('login-complete');
    await until(page, () => !document.getElementById('main-view').hidden && document.body.dataset.game === 'theisle');
    await settle(page);
    assert.deepEqual(backend.callsTo('select_game').map((x) => x.args), c.selectCalls);
    assert.equal(await page.$eval('#code-box', (e) => e.hidden), true);
    assert.equal(await text(page, '#play-title'), 'Sẵn sàng vào The Isle?');
    assert.deepEqual(await o.pageProblems(), []);
    await h.closePage(page);
  });
}

test('login failures are shown and the button comes back', async () => {
  const { page, backend } = await openStart({ games: { games: [{ key: 'scum', name: 'SCUM' }] } });
  await until(page, () => !document.getElementById('login-view').hidden);
  backend.fail('start_login', 'network error: Could not resolve host');
  await page.click('#login');
  await until(page, () => document.getElementById('login-error').textContent !== '');
  assert.equal(await text(page, '#login-error'), 'network error: Could not resolve host');
  assert.equal(await page.$eval('#login', (b) => b.disabled), false);

  backend.answer('start_login', { userCode: 'AAAA-BBBB' });
  await page.click('#login');
  await until(page, () => !document.getElementById('code-box').hidden);
  assert.equal(await text(page, '#login-error'), '');
  await backend.emit('login-failed', 'The login expired. Please try again.');
  await until(page, () => document.getElementById('code-box').hidden);
  assert.equal(await text(page, '#login-error'), 'The login expired. Please try again.');
  assert.equal(await page.$eval('#login', (b) => b.disabled), false);
  await h.closePage(page);
});

const privacyCases = [
  { accepted: 2, required: 3, shown: true },
  { accepted: 3, required: 3, shown: false },
  { accepted: 4, required: 3, shown: false },
  { accepted: 0, required: 0, shown: false },
];
for (const c of privacyCases) {
  test(`privacy modal with accepted ${c.accepted} and required ${c.required}: ${c.shown ? 'shown' : 'hidden'}`, async () => {
    const state = signedIn('scum', { games: [SCUM], privacyAccepted: c.accepted, privacyRequired: c.required });
    const { page } = await openStart({ state });
    await until(page, () => !document.getElementById('main-view').hidden);
    assert.equal(await page.$eval('#privacy', (e) => !e.hidden), c.shown);
    await h.closePage(page);
  });
}

test('the privacy modal is shown over the start page, and again for another account', async () => {
  const state = signedIn('scum', { privacyAccepted: 2, privacyRequired: 3 });
  const { page, backend } = await openStart({ state, games: TWO_GAMES });
  await until(page, () => !document.getElementById('game-select').hidden && !document.getElementById('privacy').hidden);

  backend.fail('accept_privacy', 'Error: Tài khoản đăng nhập vừa đổi: đọc lại thông báo rồi bấm Đồng ý.');
  await page.click('#privacy-accept');
  await until(page, () => document.getElementById('reasons').textContent !== '');
  assert.equal(await text(page, '#reasons'), 'Tài khoản đăng nhập vừa đổi: đọc lại thông báo rồi bấm Đồng ý.');
  assert.equal(await page.$eval('#privacy', (e) => e.hidden), false);

  backend.answer('accept_privacy', null);
  await page.click('#privacy-accept');
  await until(page, () => document.getElementById('privacy').hidden);
  assert.deepEqual(backend.callsTo('accept_privacy').at(-1).args, { version: 3, account: '111' });

  // The snapshot has not caught up yet: the acceptance of this page holds.
  await backend.emit('state', state);
  await settle(page);
  assert.equal(await page.$eval('#privacy', (e) => e.hidden), true);

  // A second account on the same computer is asked again.
  await backend.emit('state', signedIn('scum', { me: me({ id: '222', name: 'other' }), privacyAccepted: 0, privacyRequired: 3 }));
  await until(page, () => !document.getElementById('privacy').hidden);

  backend.answer('open_privacy', null);
  await page.click('#privacy-read');
  await until(page, () => true);
  await settle(page);
  assert.equal(backend.callsTo('open_privacy').length, 1);
  await h.closePage(page);
});

test('the privacy notice names the site the privacy link opens: the service base of the build', async () => {
  const cache = readFileSync(path.join(buildDir, 'CMakeCache.txt'), 'utf8');
  assert.doesNotMatch(cache, /^ZORVIK_SITE_URL:/m, 'no site setting beside the service base');
  const site = new URL(/^ZORVIK_API_BASE:STRING=(.*)$/m.exec(cache)[1]);
  const { page } = await openStart({});
  assert.equal(await text(page, '#privacy-site'), `${site.host}${site.pathname.replace(/\/+$/, '')}/privacy`);
  await h.closePage(page);
});

test('game cards: server lines, ready lines and one teaser per "gtavi"', async () => {
  const state = signedIn('scum', {
    games: [SCUM, ISLE, { ...SCUM, key: 'dayz', name: 'DayZ' }],
    heartbeat: heartbeat({ games: { scum: { allowed: false, reasons: [] }, theisle: { allowed: true, reasons: [] } } }),
  });
  const { page, backend } = await openStart({
    state,
    games: {
      games: [{ key: 'scum', name: 'SCUM' }, { key: 'theisle', name: 'The Isle' }, { key: 'dayz', name: 'DayZ', comingSoon: true }],
      teasers: ['gtavi', 'other'],
    },
    servers: {
      servers: [
        { game: 'scum', name: 'A', online: true, players: 12, maxPlayers: 64 },
        { game: 'scum', name: 'B', online: true, players: 3, maxPlayers: 64 },
        { game: 'theisle', name: 'C', online: false, players: 0, maxPlayers: 100 },
      ],
      notices: [],
    },
  });
  await until(page, () => document.querySelectorAll('#game-cards .game-card').length === 4 && window.__servers.length === 3);
  await settle(page);
  const cards = await page.$$eval('#game-cards .game-card', (cs) =>
    cs.map((c) => ({
      cls: c.className,
      name: c.querySelector('.gc-name').textContent,
      server: c.querySelector('.gc-server').textContent,
      state: c.querySelector('.gc-server').dataset.state,
      ready: c.querySelector('.gc-ready').textContent,
    })),
  );
  assert.deepEqual(cards, [
    { cls: 'game-card gc-scum', name: 'SCUM', server: '● 15 người đang chơi', state: 'online', ready: '1 việc cần làm trước khi vào' },
    { cls: 'game-card gc-theisle', name: 'The Isle', server: '● Server offline', state: 'offline', ready: '✓ Sẵn sàng vào' },
    { cls: 'game-card gc-dayz gc-soon', name: 'DayZ', server: 'Coming soon', state: 'soon', ready: '' },
    { cls: 'game-card gc-gtavi gc-soon', name: 'GTA VI', server: 'Coming soon', state: 'soon', ready: '' },
  ]);
  assert.equal(await page.$eval('#game-cards-wait', (e) => e.hidden), true);
  backend.answer('open_site', null);
  await page.click('.gc-gtavi');
  await settle(page);
  assert.deepEqual(backend.callsTo('open_site').map((c) => c.args), [{ page: 'gtavi' }]);
  assert.equal(backend.callsTo('select_game').length, 0);
  assert.equal(await page.$eval('body', (b) => b.classList.contains('scum-on')), true);
  await h.closePage(page);
});

test('while no game list has come, the start page waits; a list that could not be read is said so, and asked again', async () => {
  let world;
  let gate;
  const { page, backend, pageProblems } = await h.open('/index.html', {
    clock: Date.now(),
    setup: (b) => {
      world = standardBackend(b, {});
      b.fail('games_list', 'network error: offline');
      gate = b.hold('games_list');
    },
  });
  await until(page, () => !document.getElementById('game-select').hidden);
  const look = () => page.evaluate(() => ({
    wait: !document.getElementById('game-cards-wait').hidden,
    error: document.getElementById('game-cards-error').hidden ? null : document.getElementById('game-cards-error').textContent,
    cards: document.querySelectorAll('#game-cards .game-card').length,
  }));
  // The first answer is out: the page waits.
  await eventually(() => gate.waiting.length === 1, 'the list asked for');
  assert.deepEqual(await look(), { wait: true, error: null, cards: 0 });
  gate.release();
  await until(page, () => !document.getElementById('game-cards-error').hidden);
  assert.deepEqual(await look(), {
    wait: false,
    error: 'Chưa tải được danh sách game từ máy chủ (network error: offline). Launcher sẽ thử lại sau mỗi phút.',
    cards: 0,
  });
  assert.equal(backend.callsTo('games_list').length, 1);
  // The next minute's ask reads the list: the cards replace the words.
  backend.on('games_list', () => structuredClone(TWO_GAMES));
  world.games = TWO_GAMES;
  await page.clock.runFor(60000);
  await until(page, () => document.querySelectorAll('#game-cards .game-card').length === 2);
  assert.deepEqual(await look(), { wait: false, error: null, cards: 2 });
  assert.deepEqual(await pageProblems(), []);
  await h.closePage(page);
});

test('with local storage failing, the page starts on play and marks no card', async () => {
  const { page, pageProblems } = await openStart(
    { games: TWO_GAMES },
    {
      storage: { lastGame: 'scum', page: 'rules' },
      init: () => {
        for (const name of ['getItem', 'setItem', 'removeItem']) {
          Storage.prototype[name] = () => {
            throw new DOMException('denied', 'SecurityError');
          };
        }
      },
    },
  );
  await until(page, () => document.querySelectorAll('#game-cards .game-card').length === 2);
  assert.equal(await page.$eval('#nav button.active', (b) => b.dataset.page), 'play');
  assert.deepEqual(await page.$$eval('.gc-kicker', (ks) => ks.map((k) => k.textContent)), ['Sinh tồn · nhập vai', 'Khủng long · Evrima']);
  await page.click('.gc-scum');
  await until(page, () => !document.getElementById('login-view').hidden);
  assert.deepEqual(await pageProblems(), []);
  await h.closePage(page);
});

test('signed in with a chosen game: the account block, avatar address and logout', async () => {
  const { page, backend } = await openStart({ state: signedIn('scum', { games: [SCUM] }) });
  await until(page, () => !document.getElementById('account').hidden);
  assert.equal(await text(page, '#username'), 'tester');
  assert.equal(await page.$eval('#avatar', (i) => i.getAttribute('src')), 'https://cdn.discordapp.com/avatars/111/abc123.png?size=64');
  assert.equal(await text(page, '#version'), '0.28.0');
  assert.equal(await text(page, '#version-dock'), '0.28.0');
  backend.answer('logout', null);
  await page.click('#logout');
  await settle(page);
  assert.equal(backend.callsTo('logout').length, 1);
  await backend.emit('state', snapshot({ games: [] }));
  // The single public game is still chosen: its login view shows.
  await until(page, () => !document.getElementById('login-view').hidden || !document.getElementById('game-select').hidden);
  assert.equal(await page.$eval('#main-view', (e) => e.hidden), true);

  const noAvatar = await openStart({ state: signedIn('scum', { games: [SCUM], me: me({ avatar: null }) }) });
  await until(noAvatar.page, () => !document.getElementById('account').hidden);
  assert.equal(await noAvatar.page.$eval('#avatar', (i) => i.hidden && !i.getAttribute('src')), true);
  await h.closePage(noAvatar.page);
  await h.closePage(page);
});

// A snapshot answer that a `state` event overtakes on its way is older than
// that event: the page asks again rather than draw it over the event.
for (const c of [
  { name: 'the start-up answer', trigger: null },
  { name: 'the answer asked after sign-in', trigger: 'login-complete' },
]) {
  test(`${c.name}, overtaken by a state event, is not drawn over it`, async () => {
    const named = (name) => signedIn('scum', { games: [SCUM], me: me({ name }) });
    let current = named(c.trigger ? 'before' : 'fresh');
    let holding = c.trigger === null;
    let release = null;
    const { page, backend } = await h.open('/index.html', {
      setup: (b) => {
        standardBackend(b, { state: current });
        b.on('get_state', () => {
          if (!holding) return structuredClone(current);
          holding = false;
          return new Promise((resolve) => (release = () => resolve(named('stale'))));
        });
      },
    });
    if (c.trigger) {
      await until(page, () => document.getElementById('username').textContent === 'before', null, STARTUP);
      current = named('fresh');
      holding = true;
      await backend.emit(c.trigger, null);
    }
    const deadline = Date.now() + STARTUP.timeout;
    while (!release) {
      assert.ok(Date.now() < deadline, 'the page asked for its snapshot');
      await new Promise((r) => setTimeout(r, 10));
    }
    await backend.emit('state', current);
    await until(page, () => document.getElementById('username').textContent === 'fresh');
    release();
    await settle(page);
    assert.equal(await text(page, '#username'), 'fresh');
    assert.ok(backend.callsTo('get_state').length >= (c.trigger ? 3 : 2), 'the snapshot was asked for again');
    await h.closePage(page);
  });
}
