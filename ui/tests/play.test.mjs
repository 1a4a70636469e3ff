// The Play page: checks, reasons, ban card, Play button and its flow, recheck,
// access code, update banner, toast.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startHarness } from './harness.mjs';
import { standardBackend, signedIn, me, heartbeat, SCUM, ISLE, until, settle, deferred, text, visible } from './fixtures.mjs';

let h;
before(async () => {
  h = await startHarness();
});
after(async () => {
  await h?.close();
});

// Opens the launcher of the snapshot's single game, signed in.
async function openPlay(state, options = {}) {
  let world;
  const opened = await h.open('/index.html', {
    ...options,
    setup: (b) => {
      world = standardBackend(b, { state });
      options.setup?.(b);
    },
  });
  await until(opened.page, () => !document.getElementById('main-view').hidden && document.body.dataset.game !== 'select');
  return { ...opened, world };
}

const soon = (ms) => new Date(Date.now() + ms).toISOString();

async function readPlay(page) {
  return page.evaluate(() => {
    const $ = (id) => document.getElementById(id);
    return {
      checks: [...document.querySelectorAll('#checks li')].map((li) => [li.classList.contains('ok'), li.querySelector('.label').textContent]),
      actions: [...document.querySelectorAll('#checks li button')].map((b) => b.textContent),
      reasons: $('reasons').textContent,
      playDisabled: $('play').disabled,
      playText: $('play').textContent,
      badge: $('nav-play-badge').hidden ? null : $('nav-play-badge').textContent,
      ban: $('ban-card').hidden ? null : [$('ban-reason').textContent, $('ban-until').textContent],
      apps: $('close-apps').hidden ? null : [...document.querySelectorAll('#close-apps-list li')].map((l) => l.textContent),
      files: $('file-issues').hidden ? null : [...document.querySelectorAll('#file-issues-list li')].map((l) => l.textContent),
      steamBox: !$('steam-box').hidden,
      steamLinked: $('steam-linked').hidden ? null : $('steam-linked').textContent,
      scan: $('scan-line').hidden ? null : $('scan-line').textContent,
      gameDir: $('game-dir').textContent,
      accessForm: !$('access-code-box').hidden,
      lastBeat: $('last-beat').textContent,
    };
  });
}

const ALL_MET = [
  [true, 'Đã liên kết Steam'],
  [true, 'Whitelist SCUM đã duyệt'],
  [true, 'Không bị cấm'],
  [true, 'Kiểm tra an toàn đạt'],
];

const cases = [
  {
    name: 'everything in order',
    state: signedIn('scum', { games: [SCUM] }),
    expect: { checks: ALL_MET, reasons: '', playDisabled: false, playText: 'Vào SCUM', badge: null, ban: null, apps: null, files: null, steamBox: false, steamLinked: '🔗 Steam 76561198000000001 · liên kết vĩnh viễn, không thể đổi', accessForm: false },
  },
  {
    name: 'SCUM takes the old single-game verdict when the reply has no entry for it',
    state: signedIn('scum', { games: [SCUM], heartbeat: heartbeat({ allowed: true, games: {} }) }),
    expect: { playDisabled: false, reasons: '' },
  },
  {
    name: 'the same reply leaves The Isle without a verdict',
    state: signedIn('theisle', { games: [ISLE], heartbeat: heartbeat({ allowed: true, reasons: ['x'], games: {} }) }),
    expect: { playDisabled: true, reasons: '', playText: 'Vào The Isle' },
  },
  {
    name: 'no heartbeat reply yet',
    state: signedIn('scum', { games: [SCUM], heartbeat: null }),
    expect: { playDisabled: true, reasons: '', lastBeat: '—' },
  },
  {
    name: 'Steam and whitelist missing, apps to close',
    state: signedIn('scum', {
      games: [SCUM],
      me: me({ steamId: null, status: { steamLinked: false, whitelisted: false } }),
      heartbeat: heartbeat({
        games: { scum: { allowed: false, reasons: ['Liên kết Steam để vào server.', 'Đóng Overwolf rồi bấm Kiểm tra lại.'] } },
        closeBeforePlay: ['overwolf.exe: Overwolf', 'overwolf.exe: Overlay', 'obs64.exe:OBS 30'],
      }),
    }),
    expect: {
      checks: [
        [false, 'Chưa liên kết Steam'],
        [false, 'Chưa có whitelist SCUM'],
        [true, 'Không bị cấm'],
        [false, 'Đóng ứng dụng phủ màn hình (xem bên dưới)'],
      ],
      actions: ['Đăng ký trên Discord'],
      apps: ['overwolf.exe', 'obs64.exe'],
      reasons: 'Liên kết Steam để vào server.',
      badge: '3',
      playDisabled: true,
      steamBox: true,
      steamLinked: null,
    },
  },
  {
    name: 'whitelist not required: the Discord login is the met second check',
    state: signedIn('scum', { games: [SCUM], me: me({ status: { whitelistRequired: false, whitelisted: false } }) }),
    expect: { checks: [ALL_MET[0], [true, 'Đã đăng nhập Discord (tester)'], ALL_MET[2], ALL_MET[3]], badge: null },
  },
  {
    name: 'per-game status wins over the account status',
    state: signedIn('theisle', {
      games: [ISLE],
      me: me({ status: { whitelisted: true }, games: { theisle: { steamLinked: true, whitelisted: false, whitelistRequired: true, banned: null, flagged: [], allowed: false, reasons: [] } } }),
    }),
    expect: { checks: [[true, 'Đã liên kết Steam'], [false, 'Chưa có whitelist The Isle'], [true, 'Không bị cấm'], [true, 'Kiểm tra an toàn đạt']], badge: '1' },
  },
  {
    name: 'a ban ending in 90 seconds',
    state: () => signedIn('scum', { games: [SCUM], me: me({ status: { banned: { reason: 'Dùng hack', expiresAt: soon(90000) } } }) }),
    expect: { checks: [ALL_MET[0], ALL_MET[1], [false, 'Đang bị cấm'], ALL_MET[3]], badge: '1' },
    check: (r) => {
      assert.equal(r.ban[0], 'Dùng hack');
      assert.match(r.ban[1], /^đến .+ \(còn 2 phút\)$/);
    },
  },
  {
    name: 'a ban without end',
    state: signedIn('scum', { games: [SCUM], me: me({ status: { banned: { reason: 'Phá server', expiresAt: '' } } }) }),
    expect: { ban: ['Phá server', 'vĩnh viễn'] },
  },
  {
    name: 'a ban of 3 days',
    state: () => signedIn('scum', { games: [SCUM], me: me({ status: { banned: { reason: 'r', expiresAt: soon(2.5 * 86400000) } } }) }),
    check: (r) => assert.match(r.ban[1], /\(còn 3 ngày\)$/),
  },
  {
    name: 'game files differ',
    state: signedIn('scum', {
      games: [SCUM],
      heartbeat: heartbeat({
        games: { scum: { allowed: false, reasons: ['File game bị sửa.', 'Xoá file lạ trong thư mục game.', 'Chờ staff duyệt.'] } },
        gameFiles: { modified: ['SCUM/Content/a.pak'], missing: ['b.pak'], extra: ['c.dll'] },
        closeBeforePlay: ['x.exe: X'],
      }),
    }),
    expect: {
      checks: [ALL_MET[0], ALL_MET[1], ALL_MET[2], [false, 'File game khác bản gốc (xem bên dưới)']],
      files: ['✎ SCUM/Content/a.pak (bị sửa)', '✕ b.pak (thiếu)', '+ c.dll (file lạ: xoá đi)'],
      apps: ['x.exe'],
      reasons: 'Chờ staff duyệt.',
    },
  },
  {
    name: 'temporarily blocked comes before file issues',
    state: signedIn('scum', {
      games: [SCUM],
      me: me({ status: { flagged: ['cheat-engine'] } }),
      heartbeat: heartbeat({ games: { scum: { allowed: false, reasons: [] } }, gameFiles: { modified: ['a'], missing: [], extra: [] } }),
    }),
    expect: { checks: [ALL_MET[0], ALL_MET[1], ALL_MET[2], [false, 'Bị tạm chặn: xem lý do và cách xử lý bên dưới']], reasons: '' },
  },
  {
    name: 'first file check running, no folder yet',
    state: signedIn('scum', { games: [SCUM], gameDir: null, gameScan: { state: 'hashing', game: 'scum' }, scanPercent: 42 }),
    expect: { scan: '🔍 Đang kiểm tra file game lần đầu: 42% (chỉ lần đầu và sau mỗi bản cập nhật SCUM)', gameDir: 'chưa tìm thấy (cài SCUM qua Steam)' },
  },
  {
    name: 'Steam updating the game',
    state: signedIn('theisle', { games: [ISLE], gameScan: { state: 'updating', game: 'theisle' } }),
    expect: { scan: '⏳ Steam đang cập nhật The Isle: đợi xong rồi vào game.' },
  },
  {
    name: 'looking for the folder; the scan state of another game is not shown',
    state: signedIn('scum', { games: [SCUM], gameDir: null, gameScan: { state: 'idle', game: 'scum' } }),
    expect: { gameDir: 'đang tìm…', scan: null },
  },
  {
    name: 'a scan state of another game',
    state: signedIn('scum', { games: [SCUM], gameDir: null, gameScan: { state: 'hashing', game: 'theisle' } }),
    expect: { gameDir: 'chưa tìm thấy (cài SCUM qua Steam)', scan: null },
  },
  {
    name: 'a verdict closed by an access phase shows the access code form',
    state: signedIn('theisle', {
      games: [ISLE],
      heartbeat: heartbeat({ games: { theisle: { allowed: false, reasons: ['Server đang thử nghiệm kín.'], access: { allowed: false } } } }),
    }),
    expect: { accessForm: true, reasons: 'Server đang thử nghiệm kín.', playDisabled: true },
  },
];

for (const c of cases) {
  test(`play page: ${c.name}`, async () => {
    const { page, pageProblems } = await openPlay(typeof c.state === 'function' ? c.state() : c.state);
    const r = await readPlay(page);
    for (const [k, v] of Object.entries(c.expect || {})) assert.deepEqual(r[k], v, k);
    c.check?.(r);
    assert.deepEqual(await pageProblems(), []);
    await h.closePage(page);
  });
}

test('the header and the body follow the game', async () => {
  const { page } = await openPlay(signedIn('theisle', { games: [ISLE] }));
  assert.equal(await text(page, '#hero-kicker'), 'THE ISLE // Cổng vào khu bảo tồn');
  assert.equal(await text(page, '#play-title'), 'Sẵn sàng vào The Isle?');
  assert.deepEqual(await page.$$eval('.game-name', (n) => [...new Set(n.map((x) => x.textContent))]), ['The Isle']);
  assert.equal(await page.$eval('body', (b) => b.classList.contains('no-isle')), false);
  assert.equal(await page.$eval('#game-tabs', (t) => t.hidden), true);
  const scum = await openPlay(signedIn('scum', { games: [SCUM] }));
  assert.equal(await text(scum.page, '#hero-kicker'), 'SCUM // Máy chủ nhập vai Việt Nam');
  assert.equal(await scum.page.$eval('body', (b) => b.classList.contains('no-isle')), true);
  await h.closePage(scum.page);
  await h.closePage(page);
});

test('a state event during a pending play does not re-enable the button', async () => {
  const pending = deferred();
  const state = signedIn('scum', { games: [SCUM] });
  const { page, backend } = await openPlay(state, { setup: (b) => b.on('play', () => pending.promise) });
  await page.click('#play');
  await until(page, () => document.getElementById('play').textContent === 'Đang kiểm tra…');
  assert.equal(backend.callsTo('play').length, 1);
  await backend.emit('state', state);
  await settle(page);
  assert.equal(await page.$eval('#play', (b) => b.disabled), true);
  assert.equal(await text(page, '#play'), 'Đang kiểm tra…');
  await page.$eval('#play', (b) => b.click());  // a click on the disabled button does nothing
  pending.resolve(null);
  await until(page, () => !document.getElementById('play').disabled);
  assert.equal(await text(page, '#play'), 'Vào SCUM');
  assert.equal(backend.callsTo('play').length, 1);
  assert.ok(backend.calls.findIndex((c) => c.name === 'play') < backend.calls.map((c) => c.name).lastIndexOf('get_state'));
  await h.closePage(page);
});

for (const refusal of [
  'Game đang chạy. Muốn vào lại server thì thoát game rồi bấm Vào game.',
  'Error: Steam chưa chạy: launcher vừa mở Steam. Đăng nhập Steam xong rồi bấm Vào game lại.',
]) {
  test(`a refusal stays in the reasons line: ${refusal.slice(0, 24)}…`, async () => {
    const { page, backend } = await openPlay(signedIn('scum', { games: [SCUM] }), { setup: (b) => b.fail('play', refusal) });
    await page.click('#play');
    await until(page, () => !document.getElementById('play').disabled && document.getElementById('reasons').textContent !== '');
    assert.equal(await text(page, '#reasons'), refusal);
    assert.equal(await text(page, '#play'), 'Vào SCUM');
    // The next draw clears it.
    await backend.emit('state', signedIn('scum', { games: [SCUM] }));
    await until(page, () => document.getElementById('reasons').textContent === '');
    await h.closePage(page);
  });
}

test('a DNS step that says no stops Play before the play command', async () => {
  const { page, backend } = await openPlay(signedIn('scum', { games: [SCUM] }));
  // Stands in for the network card's step, which net.js defines at load.
  await page.evaluate(() => {
    window.dnsBeforePlay = async () => {
      document.getElementById('reasons').textContent = 'Bạn chưa chọn DNS.';
      return false;
    };
  });
  await page.click('#play');
  await until(page, () => !document.getElementById('play').disabled);
  await settle(page);
  assert.equal(backend.callsTo('play').length, 0);
  assert.equal(await text(page, '#reasons'), 'Bạn chưa chọn DNS.');
  await h.closePage(page);
});

test('a failed get_state after Play draws the last snapshot', async () => {
  const { page, backend } = await openPlay(signedIn('scum', { games: [SCUM] }), { setup: (b) => b.answer('play', null) });
  backend.fail('get_state', 'boom');
  await page.click('#play');
  await until(page, () => !document.getElementById('play').disabled);
  assert.equal(await text(page, '#play'), 'Vào SCUM');
  await h.closePage(page);
});

test('recheck cools down for 4000 ms after its answer', async () => {
  const state = signedIn('scum', {
    games: [SCUM],
    heartbeat: heartbeat({ games: { scum: { allowed: false, reasons: [] } }, closeBeforePlay: ['a.exe: A'], gameFiles: { modified: ['a'], missing: [], extra: [] } }),
  });
  const { page, backend } = await openPlay(state, { clock: Date.now(), setup: (b) => b.answer('recheck', null) });
  await page.click('#recheck');
  await until(page, () => document.getElementById('recheck').disabled);
  assert.equal(await text(page, '#recheck'), 'Đang kiểm tra…');
  await settle(page);
  assert.equal(backend.callsTo('recheck').length, 1);
  await page.click('#recheck-files');  // nothing while recheck is disabled
  await settle(page);
  assert.equal(backend.callsTo('recheck').length, 1);
  await page.clock.runFor(3999);
  assert.equal(await page.$eval('#recheck', (b) => b.disabled), true);
  await page.clock.runFor(1);
  assert.equal(await page.$eval('#recheck', (b) => b.disabled), false);
  assert.equal(await text(page, '#recheck'), 'Kiểm tra lại');
  await page.click('#recheck-files');
  await settle(page);
  assert.equal(backend.callsTo('recheck').length, 2);
  await h.closePage(page);
});

test('verify and Steam link: errors in the reasons line, the linked toast', async () => {
  const state = signedIn('scum', { games: [SCUM], me: me({ steamId: null, status: { steamLinked: false } }) });
  const { page, backend } = await openPlay(state, { clock: Date.now() });
  backend.fail('link_steam', 'no link returned');
  await page.click('#steam-link');
  await until(page, () => document.getElementById('reasons').textContent === 'no link returned');
  backend.answer('link_steam', null);
  await page.click('#steam-link');
  await until(page, () => document.getElementById('steam-link').textContent === 'Đã mở trình duyệt, đăng nhập Steam…');
  assert.equal(await text(page, '#reasons'), '');

  await backend.emit('steam-linked', '76561198000000042');
  assert.equal(await text(page, '#steam-link'), 'Liên kết Steam');
  assert.equal(await visible(page, '#toast'), true);
  assert.equal(await text(page, '#toast'), '✓ Đã liên kết Steam 76561198000000042');
  await page.clock.runFor(3000);
  await backend.emit('steam-linked', '76561198000000042');
  await page.clock.runFor(4999);
  assert.equal(await visible(page, '#toast'), true);
  await page.clock.runFor(1);
  assert.equal(await visible(page, '#toast'), false);
  await h.closePage(page);
});

test('verify_game errors show in the reasons line', async () => {
  const state = signedIn('scum', { games: [SCUM], heartbeat: heartbeat({ games: { scum: { allowed: false, reasons: [] } }, gameFiles: { modified: ['a'], missing: [], extra: [] } }) });
  const { page, backend } = await openPlay(state, { setup: (b) => b.fail('verify_game', 'xdg-open failed') });
  await page.click('#verify-game');
  await until(page, () => document.getElementById('reasons').textContent === 'xdg-open failed');
  assert.equal(backend.callsTo('verify_game').length, 1);
  await h.closePage(page);
});

test('the access code form: error without its prefix, then success and a recheck', async () => {
  const state = signedIn('theisle', { games: [ISLE], heartbeat: heartbeat({ games: { theisle: { allowed: false, reasons: [], access: { allowed: false } } } }) });
  const { page, backend } = await openPlay(state, { setup: (b) => b.answer('recheck', null) });
  backend.fail('access_code', 'Error:   Mã không đúng.');
  await page.fill('#access-code', 'SAI-MA');
  await page.click('#access-code-box button[type=submit]');
  await until(page, () => document.getElementById('access-code-msg').className === 'small error');
  assert.equal(await text(page, '#access-code-msg'), 'Mã không đúng.');
  assert.deepEqual(backend.callsTo('access_code').at(-1).args, { code: 'SAI-MA' });
  assert.equal(await page.$eval('#access-code', (i) => i.value), 'SAI-MA');
  assert.equal(await page.$eval('#access-code', (i) => i.maxLength), 40);

  backend.answer('access_code', { message: 'Đã mở khoá thử nghiệm.' });
  await page.click('#access-code-box button[type=submit]');
  await until(page, () => document.getElementById('access-code-msg').className === 'small ok-text');
  assert.equal(await text(page, '#access-code-msg'), 'Đã mở khoá thử nghiệm.');
  assert.equal(await page.$eval('#access-code', (i) => i.value), '');
  await settle(page);
  assert.equal(backend.callsTo('recheck').length, 1);
  assert.equal(new URL(page.url()).pathname, '/index.html');
  await h.closePage(page);
});

test('heartbeat errors show until the next state; file check progress rewrites the scan line', async () => {
  const state = signedIn('scum', { games: [SCUM], gameScan: { state: 'hashing', game: 'scum' }, scanPercent: 5 });
  const { page, backend } = await openPlay(state);
  await backend.emit('heartbeat-error', 'network error: timed out');
  assert.equal(await text(page, '#hb-error'), 'Lỗi kết nối: network error: timed out');
  await backend.emit('gamefiles-progress', 57);
  assert.equal(await text(page, '#scan-line'), '🔍 Đang kiểm tra file game lần đầu: 57% (chỉ lần đầu và sau mỗi bản cập nhật SCUM)');
  await backend.emit('state', signedIn('scum', { games: [SCUM] }));
  assert.equal(await text(page, '#hb-error'), '');
  assert.equal(await page.$eval('#scan-line', (l) => l.hidden), true);
  await backend.emit('gamefiles-progress', 60);
  assert.equal(await page.$eval('#scan-line', (l) => l.hidden), true);
  await h.closePage(page);
});

test('the update banner follows update-status', async () => {
  const { page, backend } = await openPlay(signedIn('scum', { games: [SCUM] }));
  const steps = [
    [{ state: 'downloading', version: '0.29.0', detail: '1200 KB' }, 'Đang tải bản 0.29.0 (1200 KB)…', ''],
    [{ state: 'current', version: null, detail: null }, null, null],
    [{ state: 'waiting', version: '0.29.0', detail: 'sẽ cập nhật khi bạn thoát game' }, 'Bản 0.29.0 đã sẵn sàng, sẽ cập nhật khi bạn thoát game.', 'warn'],
    [{ state: 'ready', version: '0.29.0', detail: 'patch applied' }, 'Đã tải bản 0.29.0: áp dụng khi bạn quay lại launcher.', ''],
    [{ state: 'restarting', version: '0.29.0', detail: 'full download' }, 'Đã cập nhật lên 0.29.0. Đang khởi động lại…', ''],
    [{ state: 'restarting' }, 'Đang khởi động lại để dùng bản mới…', ''],
    [{ state: 'manual', version: '0.30.0', detail: 'Tải trên trang web' }, 'Đã có launcher 0.30.0. Tải trên trang web.', 'warn'],
    [{ state: 'failed', version: null, detail: 'bản tải về bị hỏng' }, 'Cập nhật thất bại: bản tải về bị hỏng', 'bad'],
    [{ state: 'constructor', version: '0.30.0' }, null, null],
    [{ state: 'waiting', version: '0.29.0', detail: 'x' }, 'Bản 0.29.0 đã sẵn sàng, x.', 'warn'],
    [{ state: 'toString' }, null, null],
    [{ state: 'failed', version: null, detail: 'y' }, 'Cập nhật thất bại: y', 'bad'],
    [{ state: 'something-else' }, null, null],
  ];
  for (const [payload, shown, cls] of steps) {
    await backend.emit('update-status', payload);
    const banner = await page.$eval('#update', (u) => ({ hidden: u.hidden, text: u.textContent, cls: u.className }));
    assert.equal(banner.hidden, shown === null, payload.state);
    if (shown !== null) {
      assert.equal(banner.text, shown);
      assert.equal(banner.cls, cls);
    }
  }
  await h.closePage(page);
});

test('a missing whitelist opens Discord from its check, and so does the ban appeal', async () => {
  const state = signedIn('scum', { games: [SCUM], me: me({ status: { whitelisted: false, banned: { reason: 'x', expiresAt: '' } } }) });
  const { page, backend } = await openPlay(state, { setup: (b) => b.answer('open_discord', null) });
  await page.click('#checks li button');
  await page.click('#ban-appeal');
  await settle(page);
  assert.equal(backend.callsTo('open_discord').length, 2);
  await h.closePage(page);
});
