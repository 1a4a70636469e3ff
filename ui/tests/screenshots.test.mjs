// Pictures of the main window for a person to look at, saved under the build
// folder's page-screenshots/: the start page, the sign-in, the Play page, the
// radio and voice pages and the phone overlay.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { statSync } from 'node:fs';
import { startHarness } from './harness.mjs';
import { standardBackend, snapshot, signedIn, heartbeat, me, SCUM, ISLE, until, settle } from './fixtures.mjs';
import { installAudioFakes } from './audio-fakes.mjs';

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

test('radio page, on a channel', async () => {
  const { page } = await h.open('/index.html', {
    init: installAudioFakes,
    setup: (b) => {
      standardBackend(b, { games, servers, state: signedIn('scum', { games: [SCUM] }) });
      b.answer('radio_info', {
        enabled: true,
        game: 'scum',
        requiresItem: { items: ['Radio', 'Walkie Talkie'], needsBattery: true },
        publicRange: { min: 100, max: 199.9 },
        channels: [
          { frequency: '145.5', name: 'Clan Sói', allowed: true },
          { frequency: '150.0', name: 'Cảnh sát', allowed: false },
          { frequency: '160.2', name: 'Chợ', allowed: true },
        ],
      });
      b.answer('radio_join', { url: 'wss://radio.example.invalid', token: 'tok', name: 'Clan Sói', callsign: 'SÓI-7' });
      b.answer('get_ptt_key', 'CapsLock');
      b.answer('phone_api', { number: '5550142', name: 'Trần Văn A' });
      b.answer('get_phone_key', 'Alt+P');
    },
  });
  await until(page, () => !document.getElementById('main-view').hidden && !document.body.classList.contains('off-radio'));
  await page.click('#nav button[data-page="radio"]');
  await until(page, () => document.querySelectorAll('#radio-channels button').length === 3);
  await page.click('#radio-channels button');
  await until(page, () => !document.getElementById('radio-on-air').hidden && document.getElementById('phone-number').textContent === '5550142');
  await save(page, 'radio-page');
  await h.closePage(page);
});

test('voice page', async () => {
  const { page } = await h.open('/index.html', {
    init: installAudioFakes,
    setup: (b) => {
      standardBackend(b, { games, servers, state: signedIn('theisle', { games: [ISLE], gameRunning: true }) });
      b.on('voice_api', ({ method }) =>
        method === 'POST' ? { url: 'wss://media.example.invalid', token: 'tok' } : { hear: [], allow: [], rangeM: 40, pitch: -3 });
      b.answer('get_voice_key', 'Alt+V');
    },
  });
  await until(page, () => !document.getElementById('main-view').hidden && !document.body.classList.contains('off-voice'));
  await page.click('#nav button[data-page="voice"]');
  await until(page, () => document.getElementById('voice-mic').options.length === 3 && document.getElementById('voice-key').textContent === 'Alt+V');
  await save(page, 'voice-page');
  await h.closePage(page);
});

test('phone overlay, keying a received message', async () => {
  const at = new Date('2026-12-14T10:00:00Z');
  const other = { name: 'Lê Văn B', number: '5550199' };
  const view = {
    enabled: true,
    number: '5550142',
    name: 'Trần Văn A',
    calls: true,
    call: null,
    recent: [],
    messages: [{ id: 'm1', direction: 'in', read: false, other, text: 'Gặp ở trạm xăng nhé', at: at.toISOString() }],
    unread: 1,
    blocked: [],
  };
  const { page, backend, pageProblems } = await h.open('/phone.html', {
    label: 'phone',
    clock: at,
    init: installAudioFakes,
    viewport: { width: 300, height: 580 },
    setup: (b) => {
      b.answer('get_state', { loggedIn: true, gameRunning: true, features: { phone: true, phoneCalls: true } });
      b.answer('get_phone_key', 'Alt+P');
      b.answer('phone_show', null);
      b.on('phone_api', ({ path }) => (path === '/launcher/phone' ? structuredClone(view) : path === '/launcher/phone/item' ? { carried: true, detail: 'có điện thoại còn 80% pin' } : {}));
    },
  });
  await settle(page);
  await backend.emit('phone-open');
  await settle(page);
  // Part-way through the message: some of the text and of its Morse shown.
  const keyed = () => page.evaluate(() => document.getElementById('device').classList.contains('tele') && document.getElementById('lcd-sub').textContent.length >= 10);
  for (let i = 0; i < 80 && !(await keyed()); i++) {
    await page.clock.runFor(250);
    await settle(page);
  }
  assert.ok(await keyed(), 'the message is being keyed');
  // The game behind the transparent window.
  await page.evaluate(() => {
    document.documentElement.style.background = 'linear-gradient(160deg, #4b5a3c, #1c2418)';
  });
  await save(page, 'phone-overlay');
  assert.deepEqual(await pageProblems(), []);
  await h.closePage(page);
});
