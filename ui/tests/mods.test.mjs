// The SCUM mods page (list, dock line, badge, reinstall, translation card) and
// The Isle's translation card on the play page.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startHarness } from './harness.mjs';
import { CommandError } from './fake-backend.mjs';
import { standardBackend, signedIn, SCUM, ISLE, until, deferred, eventually, settle, STARTUP } from './fixtures.mjs';

let h;
before(async () => {
  h = await startHarness();
});
after(async () => {
  await h?.close();
});

const MiB = 1048576;
const mod = (name, overrides = {}) => ({
  id: `id-${name}`,
  name,
  description: '',
  version: '1.0',
  size: 5 * MiB,
  optional: false,
  enabled: true,
  installed: true,
  kind: 'pak',
  ...overrides,
});
const vhRow = (overrides = {}) =>
  mod('Tiếng Việt', { id: 'vi', version: '2.3', size: 15 * MiB, optional: true, enabled: false, installed: false, kind: 'locres', ...overrides });
const status = (state, mods, extra = {}) => ({ state, mods, current: null, percent: null, detail: null, ...extra });

async function openLauncher(game, options = {}) {
  const opened = await h.open('/index.html', {
    setup: (b) => {
      standardBackend(b, { state: signedIn(game, { games: game === 'scum' ? [SCUM] : [ISLE] }) });
      options.setup?.(b);
    },
  });
  await until(opened.page, () => !document.getElementById('main-view').hidden, undefined, STARTUP);
  return opened;
}

// A status is drawn at the frame after it came: this waits for that frame
// (a frame runs its callbacks in the order they were asked for).
const nextFrame = (page) => page.evaluate(() => new Promise((r) => requestAnimationFrame(() => r())));

function readMods(page) {
  return page.evaluate(() => {
    const $ = (id) => document.getElementById(id);
    const line = $('mods-line');
    return {
      state: $('mods-state').textContent,
      error: $('mods-error').textContent,
      empty: !$('mods-empty').hidden,
      progress: $('mods-progress').hidden ? null : [$('mods-progress-text').textContent, $('mods-bar').style.width],
      dock: line.hidden ? null : [line.textContent, line.className],
      reinstall: $('mods-reinstall').hidden ? null : $('mods-reinstall').disabled ? 'disabled' : 'enabled',
      badge: $('nav-mods-state').hidden ? null : $('nav-mods-state').textContent,
      // Each row's leaf texts; the installed mark carries its colour class.
      list: [...document.querySelectorAll('#mods-list > li')].map((li) =>
        [...li.querySelectorAll('*')]
          .filter((e) => !e.children.length)
          .map((e) => (e.classList.contains('ok-text') ? `${e.textContent} (ok)` : e.textContent))
          .join(' | '),
      ),
      vhStatus: [$('vh-status').textContent, $('vh-status').className],
      vhVersion: $('vh-version').textContent,
      install: $('vh-install').hidden ? null : $('vh-install').disabled ? 'disabled' : 'enabled',
      remove: $('vh-remove').hidden ? null : $('vh-remove').disabled ? 'disabled' : 'enabled',
    };
  });
}

const modsCases = [
  {
    name: 'two required mods, one installed, syncing the other',
    status: status('syncing', [mod('Core'), mod('Maps', { installed: false, description: 'Bản đồ mới' }), vhRow()], { current: 'Maps', percent: 40 }),
    expect: {
      state: 'Đang tải mod…',
      error: '',
      empty: false,
      progress: ['Đang tải Maps: 40%', '40%'],
      dock: ['🧩 Đang tải mod… (1/2 mod)', 'small warn-text'],
      reinstall: 'disabled',
      badge: '1',
      list: ['Core | v1.0 · 5.0 MB | Bắt buộc | ✓ Đã cài (ok)', 'Maps | v1.0 · 5.0 MB | Bắt buộc | Bản đồ mới | Chưa cài'],
      vhStatus: ['Chưa cài. Game đang dùng ngôn ngữ bạn chọn trong game.', 'small muted'],
      vhVersion: 'Bản dịch 2.3 · 15 MB',
      install: 'enabled',
      remove: null,
    },
  },
  {
    name: 'only a translation row',
    status: status('ok', [vhRow()]),
    expect: { state: 'Đã đủ mod', empty: true, progress: null, dock: null, reinstall: null, badge: null, list: [], install: 'enabled' },
  },
  {
    name: 'an unknown state is shown as it is, with an empty word in the dock line',
    status: status('paused', [mod('Core', { installed: false })]),
    expect: { state: 'paused', dock: ['🧩  (0/1 mod)', 'small warn-text'], badge: '1', reinstall: 'enabled' },
  },
  {
    name: 'every required mod installed; sizes at the 10 MiB boundary',
    status: status('ok', [mod('Core', { size: 10485760 }), mod('Maps', { size: 10485759 }), mod('Off', { enabled: false, installed: false })]),
    expect: {
      dock: ['🧩 Đã cài 2 mod của server', 'small ok-text'],
      badge: null,
      reinstall: 'enabled',
      list: ['Core | v1.0 · 10 MB | Bắt buộc | ✓ Đã cài (ok)', 'Maps | v1.0 · 10.0 MB | Bắt buộc | ✓ Đã cài (ok)', 'Off | v1.0 · 5.0 MB | Bắt buộc | Chưa cài'],
      vhStatus: ['Server chưa có bản tiếng Việt.', 'small muted'],
      vhVersion: '',
      install: 'disabled',
    },
  },
  {
    name: 'syncing the translation: no mods progress box, the translation is busy',
    status: status('syncing', [mod('Core'), vhRow({ enabled: true })], { current: 'Tiếng Việt', percent: 10 }),
    expect: { progress: null, vhStatus: ['Đang cài tiếng Việt…', 'small muted'], install: null, remove: 'disabled', reinstall: 'disabled' },
  },
  {
    name: 'an error with its detail; the wanted translation shows it too',
    status: status('error', [mod('Core', { installed: false }), vhRow({ enabled: true })], { detail: 'Core: hash sai' }),
    expect: { state: 'Lỗi cài mod', error: 'Core: hash sai', vhStatus: ['Lỗi: Core: hash sai', 'small warn-text'], remove: 'enabled' },
  },
  {
    name: 'waiting for the game to close',
    status: status('waiting', [mod('Core', { installed: false }), vhRow({ enabled: true })], { detail: 'Thoát game để cập nhật mod.' }),
    expect: { error: 'Thoát game để cập nhật mod.', reinstall: 'disabled', vhStatus: ['Thoát game để cài tiếng Việt.', 'small muted'] },
  },
  {
    name: 'no game folder',
    status: status('no_game', [mod('Core', { installed: false }), vhRow({ enabled: true, installed: false })]),
    expect: { state: 'Không tìm thấy thư mục SCUM', reinstall: null, error: '', vhStatus: ['Không tìm thấy thư mục SCUM.', 'small muted'] },
  },
  {
    name: 'translation installed',
    status: status('ok', [mod('Core'), vhRow({ enabled: true, installed: true })]),
    expect: { vhStatus: ['✓ Đã cài tiếng Việt. Mở game là thấy menu tiếng Việt.', 'small ok-text'], install: null, remove: 'enabled' },
  },
  {
    name: 'checking, nothing known yet',
    status: status('checking', []),
    expect: { state: 'Đang kiểm tra…', empty: false, reinstall: null, dock: null, vhStatus: ['Đang kiểm tra…', 'small muted'], install: 'disabled' },
  },
];

test('mods statuses draw the list, the dock line, the badge, reinstall and the translation card', async () => {
  const { page, backend } = await openLauncher('scum', { setup: (b) => b.answer('mods_info', modsCases[0].status) });
  await until(page, () => document.getElementById('mods-state').textContent === 'Đang tải mod…');
  for (const c of modsCases) {
    await backend.emit('mods-status', c.status);
    await nextFrame(page);
    const got = await readMods(page);
    for (const [key, value] of Object.entries(c.expect)) assert.deepEqual(got[key], value, `${c.name}: ${key}`);
  }
  await h.closePage(page);
});

test("the dock's mod line shows for SCUM only: The Isle's dock never speaks of SCUM's mods", async () => {
  const noGame = status('no_game', [mod('Core', { installed: false }), mod('Maps', { installed: false })]);
  const { page } = await h.open('/index.html', {
    setup: (b) => {
      standardBackend(b, { state: signedIn('theisle', { games: [SCUM, ISLE] }) });
      b.answer('mods_info', noGame);
    },
  });
  // Two games: the start page first, then the member's choices.
  await until(page, () => !document.getElementById('game-select').hidden && typeof window.__chooseGame === 'function', undefined, STARTUP);
  await until(page, () => document.getElementById('mods-line').textContent !== '');
  const line = () => page.$eval('#mods-line', (l) => [l.checkVisibility(), l.textContent]);
  for (const [game, shown] of [['theisle', false], ['scum', true], ['theisle', false]]) {
    await page.evaluate((g) => window.__chooseGame(g), game);
    await until(page, (g) => document.body.dataset.game === g && !document.getElementById('dock').hidden, game);
    assert.deepEqual(await line(), [shown, '🧩 Không tìm thấy thư mục SCUM (0/2 mod)'], game);
  }
  await h.closePage(page);
});

test('progress events: SCUM mods in the box, the translation in its status, other names ignored', async () => {
  const s = status('syncing', [mod('Core', { installed: false }), vhRow({ enabled: true })], { current: 'Other', percent: 5 });
  const { page, backend } = await openLauncher('scum', { setup: (b) => b.answer('mods_info', s) });
  await until(page, () => document.getElementById('mods-state').textContent === 'Đang tải mod…');
  assert.equal((await readMods(page)).progress, null);
  await backend.emit('mods-progress', { name: 'Core', percent: 62 });
  assert.deepEqual((await readMods(page)).progress, ['Đang tải Core: 62%', '62%']);
  await backend.emit('mods-progress', { name: 'Tiếng Việt', percent: 40 });
  assert.equal((await readMods(page)).vhStatus[0], 'Đang cài tiếng Việt… 40%');
  await backend.emit('mods-progress', { name: 'isle-vi.locres', percent: 90 });
  const after = await readMods(page);
  assert.deepEqual(after.progress, ['Đang tải Core: 62%', '62%']);
  assert.equal(after.vhStatus[0], 'Đang cài tiếng Việt… 40%');
  await h.closePage(page);
});

// A long sync sends one whole status per download, each with every row of
// the list. Statuses queued faster than they can be drawn are drawn once per
// frame, the newest only, and a command answered amid them does not wait for
// the statuses before it to be drawn.
const burstCases = [
  {
    name: 'SCUM mods page',
    game: 'scum',
    event: 'mods-status',
    info: 'mods_info',
    first: status('ok', [mod('Core')]),
    drawn: 'mods-state',
    // Status i: mods 0..i installed, mod i+1 downloading.
    make: (i) => ({
      state: 'syncing',
      mods: Array.from({ length: 2000 }, (_, k) => ({
        id: `id-${k}`,
        name: `Mod ${k}`,
        description: `Bản ${k}`,
        version: '1.0',
        size: 4096,
        optional: false,
        enabled: true,
        installed: k <= i,
        kind: 'pak',
      })),
      current: `Mod ${i + 1}`,
      percent: 0,
      detail: null,
    }),
    progress: { name: 'Mod 200', percent: 37 },
    read: () => {
      const $ = (id) => document.getElementById(id);
      return {
        dock: $('mods-line').textContent,
        badge: $('nav-mods-state').textContent,
        progress: $('mods-progress').hidden ? null : $('mods-progress-text').textContent,
        rows: document.querySelectorAll('#mods-list > li').length,
        installed: document.querySelectorAll('#mods-list .ok-text').length,
      };
    },
    expect: { dock: '🧩 Đang tải mod… (200/2000 mod)', badge: '1800', progress: 'Đang tải Mod 200: 37%', rows: 2000, installed: 200 },
  },
  {
    name: 'The Isle translation card',
    game: 'theisle',
    event: 'isle-mods-status',
    info: 'isle_mods_info',
    first: status('ok', [vhRow({ enabled: true, installed: true })]),
    drawn: 'isle-vh-version',
    // Status i: the translation in version 2.i downloading, among 2,000 rows.
    make: (i) => ({
      state: 'syncing',
      mods: Array.from({ length: 2000 }, (_, k) => ({
        id: k === 0 ? 'vi' : `vi-${k}`,
        name: k === 0 ? 'Tiếng Việt' : `Bản dịch ${k}`,
        description: '',
        version: `2.${i}`,
        size: 5 * 1048576,
        optional: true,
        enabled: true,
        installed: false,
        kind: 'locres',
      })),
      current: 'Tiếng Việt',
      percent: 0,
      detail: null,
    }),
    progress: { name: 'Tiếng Việt', percent: 37 },
    read: () => ({
      version: document.getElementById('isle-vh-version').textContent,
      status: document.getElementById('isle-vh-status').textContent,
      remove: document.getElementById('isle-vh-remove').disabled,
    }),
    expect: { version: 'bản 2.199 · 5.0 MB', status: 'Đang cài tiếng Việt… 37%', remove: true },
  },
];

for (const c of burstCases) {
  test(`${c.name}: a burst of 200 statuses of 2,000 rows is drawn a few times, the newest last; an answer amid it is not held behind draws`, async () => {
    const count = 200;
    const { page, backend } = await openLauncher(c.game, { setup: (b) => b.answer(c.info, c.first) });
    await until(page, (id) => document.getElementById(id).textContent !== '', c.drawn);
    // The page's own order of things: every status it received (this
    // listener runs after the page's own), every draw (each writes the
    // watched element anew), and the answer of a command made amid the burst.
    // The last status is followed at once by a progress event of its download.
    await page.evaluate(
      ({ event, info, drawn, progress, count }) => {
        const log = (window.__burstLog = []);
        new MutationObserver((records) => {
          for (const r of records) if (r.addedNodes.length) log.push('draw');
        }).observe(document.getElementById(drawn), { childList: true });
        let received = 0;
        window.__ZORVIK__.listen(event, () => {
          log.push('status');
          received++;
          if (received === count / 2) window.__ZORVIK__.invoke(info).then(() => log.push('answer'));
          if (received === count) window.__fakeBackendDeliver('mods-progress', progress);
        });
      },
      { event: c.event, info: c.info, drawn: c.drawn, progress: c.progress, count },
    );
    await backend.emitBurst(c.event, count, c.make);
    await until(page, (n) => window.__burstLog.filter((e) => e === 'status').length === n && window.__burstLog.includes('answer'), count, { timeout: 120000 });
    await nextFrame(page);
    const log = await page.evaluate(() => window.__burstLog);
    const draws = log.filter((e) => e === 'draw').length;
    assert.ok(draws >= 1 && draws <= count / 10, `${c.name}: ${draws} draws of ${count} statuses`);
    const before = log.slice(0, log.indexOf('answer'));
    const statusesBefore = before.filter((e) => e === 'status').length;
    const drawsBefore = before.filter((e) => e === 'draw').length;
    assert.ok(drawsBefore < statusesBefore, `${c.name}: the answer came after ${drawsBefore} draws of the ${statusesBefore} statuses before it`);
    assert.deepEqual(await page.evaluate(c.read), c.expect, `${c.name}: the newest status and its progress`);
    await h.closePage(page);
  });
}

test('the start-up answer never draws over a status event that came before it', async () => {
  const cases = [
    {
      game: 'scum',
      event: 'mods-status',
      info: 'mods_info',
      answer: status('ok', [mod('Old')]),
      newer: status('ok', [mod('Core'), mod('Maps', { installed: false })]),
      read: () => [...document.querySelectorAll('#mods-list b')].map((b) => b.textContent).join(', ') + ' / ' + document.getElementById('mods-line').textContent,
      expect: 'Core, Maps / 🧩 Đã đủ mod (1/2 mod)',
    },
    {
      game: 'theisle',
      event: 'isle-mods-status',
      info: 'isle_mods_info',
      answer: status('ok', [vhRow({ version: '1.0', enabled: true, installed: true })]),
      newer: status('ok', [vhRow({ version: '2.0' })]),
      read: () => document.getElementById('isle-vh-version').textContent + ' / ' + document.getElementById('isle-vh-status').textContent,
      expect: 'bản 2.0 · 15 MB / Chưa cài. Game đang dùng ngôn ngữ bạn chọn trong game.',
    },
  ];
  for (const c of cases) {
    const answer = deferred();
    const { page, backend } = await openLauncher(c.game, { setup: (b) => b.on(c.info, () => answer.promise) });
    await eventually(() => backend.callsTo(c.info).length === 1, `${c.info} called`);
    await backend.emit(c.event, c.newer);
    answer.resolve(c.answer);
    await settle(page);
    await nextFrame(page);
    assert.equal(await page.evaluate(c.read), c.expect, c.game);
    await h.closePage(page);
  }
});

test('a failed mods_info leaves the load-time texts', async () => {
  const { page, backend } = await openLauncher('scum', { setup: (b) => b.fail('mods_info', 'not signed in') });
  await eventually(() => backend.callsTo('mods_info').length === 1, 'mods_info called');
  await until(page, () => document.body.dataset.game === 'scum');
  const got = await readMods(page);
  assert.deepEqual(got.vhStatus, ['Đang kiểm tra…', 'muted small']);
  assert.equal(got.install, 'disabled');
  assert.equal(got.state, '');
  await h.closePage(page);
});

test('translation switch and reinstall: the calls, their errors, the buttons back', async () => {
  const s = status('ok', [mod('Core'), vhRow()]);
  const choose = deferred();
  const { page, backend } = await openLauncher('scum', {
    setup: (b) => {
      b.answer('mods_info', s);
      b.on('mods_set_optional', () => choose.promise);
      b.fail('mods_reinstall', 'Thoát game trước khi cài lại mod.');
      b.answer('open_viet_hoa', null);
    },
  });
  await until(page, () => !document.getElementById('vh-install').disabled);
  await page.evaluate(() => window.showPage('mods'));
  await page.click('#vh-install');
  await until(page, () => document.getElementById('vh-status').textContent === 'Đang cài tiếng Việt…');
  assert.deepEqual(backend.callsTo('mods_set_optional').map((c) => c.args), [{ id: 'vi', enabled: true }]);
  assert.deepEqual(await page.evaluate(() => [document.getElementById('vh-install').disabled, document.getElementById('vh-remove').disabled]), [true, true]);
  choose.reject(new CommandError('Không tải được bản dịch: mất mạng'));
  await until(page, () => document.getElementById('vh-status').textContent === 'Không tải được bản dịch: mất mạng');
  assert.deepEqual(await page.evaluate(() => [document.getElementById('vh-install').disabled, document.getElementById('vh-remove').disabled]), [false, false]);

  await page.click('#mods-reinstall');
  await until(page, () => document.getElementById('mods-error').textContent !== '');
  assert.equal(await page.$eval('#mods-error', (e) => e.textContent), 'Thoát game trước khi cài lại mod.');
  assert.equal(await page.$eval('#mods-reinstall', (b) => b.disabled), false);
  assert.deepEqual(backend.callsTo('mods_reinstall').map((c) => c.args), [{ game: 'scum' }]);

  await page.click('#viet-hoa-open');
  await eventually(() => backend.callsTo('open_viet_hoa').length === 1, 'open_viet_hoa called');
  await h.closePage(page);
});

test('The Isle translation card in each of its states', async () => {
  const isle = (state, row, extra) => status(state, row ? [row] : [], extra);
  const cases = [
    { name: 'no translation row', s: isle('ok', null), expect: null },
    {
      name: 'not enabled',
      s: isle('ok', vhRow({ size: 5 * MiB })),
      expect: { version: 'bản 2.3 · 5.0 MB', status: ['Chưa cài. Game đang dùng ngôn ngữ bạn chọn trong game.', 'small muted'], install: 'enabled', remove: null, repair: null },
    },
    {
      name: 'enabled and installed',
      s: isle('ok', vhRow({ enabled: true, installed: true })),
      expect: { status: ['✓ Đã cài. Mở The Isle là thấy tiếng Việt.', 'small ok-text'], install: null, remove: 'enabled', repair: 'enabled' },
    },
    {
      name: 'installed, no game folder: no reinstall',
      s: isle('no_game', vhRow({ enabled: true, installed: true })),
      expect: { status: ['✓ Đã cài. Mở The Isle là thấy tiếng Việt.', 'small ok-text'], remove: 'enabled', repair: null },
    },
    {
      name: 'installing',
      s: isle('syncing', vhRow({ enabled: true })),
      expect: { status: ['Đang cài tiếng Việt…', 'small muted'], install: null, remove: 'disabled', repair: 'disabled' },
    },
    {
      name: 'waiting for the game',
      s: isle('waiting', vhRow({ enabled: true })),
      expect: { status: ['Thoát game để cài tiếng Việt.', 'small muted'], remove: 'enabled', repair: 'disabled' },
    },
    {
      name: 'no game folder',
      s: isle('no_game', vhRow({ enabled: true })),
      expect: { status: ['Không tìm thấy thư mục The Isle trong thư viện Steam.', 'small muted'], repair: null },
    },
    { name: 'error without detail', s: isle('error', vhRow({ enabled: true })), expect: { status: ['Lỗi: ', 'small warn-text'], repair: 'enabled' } },
    { name: 'a row that disappears hides the card again', s: isle('ok', null), expect: null },
  ];
  const { page, backend } = await openLauncher('theisle', { setup: (b) => b.fail('isle_mods_info', 'not signed in') });
  await until(page, () => document.body.dataset.game === 'theisle');
  assert.equal(await page.$eval('#isle-vh', (e) => e.hidden), true);
  const read = () =>
    page.evaluate(() => {
      const $ = (id) => document.getElementById(id);
      const btn = (id) => ($(id).hidden ? null : $(id).disabled ? 'disabled' : 'enabled');
      if ($('isle-vh').hidden) return null;
      return {
        shown: $('isle-vh').getClientRects().length > 0,
        version: $('isle-vh-version').textContent,
        status: [$('isle-vh-status').textContent, $('isle-vh-status').className],
        install: btn('isle-vh-install'),
        remove: btn('isle-vh-remove'),
        repair: btn('isle-vh-repair'),
      };
    });
  for (const c of cases) {
    await backend.emit('isle-mods-status', c.s);
    await nextFrame(page);
    const got = await read();
    if (c.expect === null) {
      assert.equal(got, null, c.name);
      continue;
    }
    assert.equal(got.shown, true, `${c.name}: on screen`);
    for (const [key, value] of Object.entries(c.expect)) assert.deepEqual(got[key], value, `${c.name}: ${key}`);
  }
  // Progress of its own row only.
  await backend.emit('isle-mods-status', isle('syncing', vhRow({ enabled: true })));
  await nextFrame(page);
  await backend.emit('mods-progress', { name: 'Core', percent: 70 });
  assert.equal(await page.$eval('#isle-vh-status', (e) => e.textContent), 'Đang cài tiếng Việt…');
  await backend.emit('mods-progress', { name: 'Tiếng Việt', percent: 40 });
  assert.equal(await page.$eval('#isle-vh-status', (e) => e.textContent), 'Đang cài tiếng Việt… 40%');
  await h.closePage(page);
});

test('The Isle card: switching and reinstalling, errors shown and buttons back', async () => {
  const s = status('ok', [vhRow({ enabled: true, installed: true })]);
  const { page, backend } = await openLauncher('theisle', {
    setup: (b) => {
      b.answer('isle_mods_info', s);
      b.fail('mods_set_optional', 'Thoát game trước khi cài lại mod.');
      b.fail('mods_reinstall', 'Game không hợp lệ.');
    },
  });
  await until(page, () => !document.getElementById('isle-vh').hidden);
  assert.equal(await page.$eval('#isle-vh', (e) => e.getClientRects().length > 0), true);
  await page.click('#isle-vh-remove');
  await until(page, () => document.getElementById('isle-vh-status').textContent === 'Thoát game trước khi cài lại mod.');
  assert.deepEqual(backend.callsTo('mods_set_optional').map((c) => c.args), [{ id: 'vi', enabled: false }]);
  assert.equal(await page.$eval('#isle-vh-remove', (b) => b.disabled), false);
  await page.click('#isle-vh-repair');
  await until(page, () => document.getElementById('isle-vh-status').textContent === 'Game không hợp lệ.');
  assert.deepEqual(backend.callsTo('mods_reinstall').map((c) => c.args), [{ game: 'theisle' }]);
  assert.equal(await page.$eval('#isle-vh-repair', (b) => b.disabled), false);
  await h.closePage(page);
});

test('screenshot of the mods page', async () => {
  const s = status('syncing', [mod('Thalvoren Core', { description: 'Lõi của server: xe, nghề, bộ đàm.' }), mod('Thalvoren Maps', { installed: false, size: 48 * MiB }), vhRow()], {
    current: 'Thalvoren Maps',
    percent: 40,
  });
  const { page, pageProblems } = await openLauncher('scum', { setup: (b) => b.answer('mods_info', s) });
  await until(page, () => !document.getElementById('mods-progress').hidden);
  await page.evaluate(() => window.showPage('mods'));
  await until(page, () => document.querySelector('[data-page="mods"].page').getClientRects().length > 0);
  await page.evaluate(() => document.fonts.ready);
  const file = await h.screenshot(page, 'mods-page');
  assert.ok(file.endsWith('mods-page.png'));
  assert.deepEqual(await pageProblems(), []);
  await h.closePage(page);
});
