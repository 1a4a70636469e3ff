// The Isle's play page cards: island status, events, the season decorations
// and the home cards (dinosaur and points).
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startHarness } from './harness.mjs';
import { features, signedIn, ISLE, text } from './fixtures.mjs';
import { openIsle, barrier, clickNav, until } from './island.mjs';

let h;
before(async () => {
  h = await startHarness();
});
after(async () => {
  await h?.close();
});

// 15:00 in Ho Chi Minh City; the harness's clock pauses one second later.
const T = Date.parse('2026-03-10T08:00:00Z');
const NOW = T + 1000;
const at = (ms) => new Date(NOW + ms).toISOString();
const MIN = 60000;
const HOUR = 3600000;

async function readStatus(page) {
  return page.evaluate(() => {
    const $ = (id) => document.getElementById(id);
    return {
      hidden: $('isle-status').hidden,
      pill: [$('is-pill').textContent, $('is-pill').dataset.state],
      players: $('is-players').textContent,
      bar: $('is-bar').style.width,
      restart: $('is-restart').textContent,
      restartAt: $('is-restart-at').textContent,
      queue: $('is-queue').textContent,
    };
  });
}

test('island status: the chosen server, players, restart countdown and queue', async () => {
  const { page } = await openIsle(h, { clock: T });
  const cases = [
    {
      name: 'the online server beats a fuller offline one',
      servers: [
        { game: 'theisle', name: 'A', online: false, players: 40, maxPlayers: 100, queue: 2 },
        { game: 'theisle', name: 'B', online: true, players: 10, maxPlayers: 50, queue: 0 },
        { game: 'scum', name: 'S', online: true, players: 90, maxPlayers: 100 },
      ],
      expect: { hidden: false, pill: ['● Đảo đang mở', 'online'], players: '10 / 50', bar: '20%', restart: '—', restartAt: 'chưa có lịch', queue: 'Không ai chờ' },
    },
    {
      name: 'no capacity known: the bare count and an empty bar',
      servers: [{ game: 'theisle', online: true, players: 12, maxPlayers: 0, queue: 3 }],
      expect: { players: '12', bar: '0px', queue: '3 người đang chờ' },
    },
    {
      name: 'offline',
      servers: [{ game: 'theisle', online: false, players: 12, maxPlayers: 50, queue: 3 }],
      expect: { pill: ['● Đảo đang đóng', 'offline'], players: '—', bar: '0px', queue: '—' },
    },
    { name: 'an unknown queue', servers: [{ game: 'theisle', online: true, players: 1, maxPlayers: 2, queue: 'n/a' }], expect: { queue: '—', bar: '50%' } },
    { name: 'restart in 29 s', servers: [{ game: 'theisle', online: true, players: 1, nextRestartAt: at(29000) }], expect: { restart: 'đang restart' } },
    { name: 'restart already past', servers: [{ game: 'theisle', online: true, players: 1, nextRestartAt: at(-5 * MIN) }], expect: { restart: 'đang restart' } },
    { name: 'restart in 59.6 min', servers: [{ game: 'theisle', online: true, players: 1, nextRestartAt: at(59.6 * MIN) }], expect: { restart: 'sau 1 giờ' } },
    { name: 'restart in 30 min', servers: [{ game: 'theisle', online: true, players: 1, nextRestartAt: at(30 * MIN) }], expect: { restart: 'sau 30 phút' } },
    { name: 'restart in 125 min', servers: [{ game: 'theisle', online: true, players: 1, nextRestartAt: at(125 * MIN) }], expect: { restart: 'sau 2 giờ 5 phút' } },
    { name: 'no The Isle server', servers: [{ game: 'scum', online: true, players: 1 }], expect: { hidden: true } },
  ];
  for (const c of cases) {
    const got = await page.evaluate((servers) => {
      window.__servers = servers;
      window.__renderIsleStatus();
    }, c.servers).then(() => readStatus(page));
    for (const [k, v] of Object.entries(c.expect)) assert.deepEqual(got[k], v, `${c.name}: ${k}`);
  }
  await h.closePage(page);
});

test('island status follows the server list and counts down between reports', async () => {
  const servers = { servers: [{ game: 'theisle', name: 'Isle VN', online: true, players: 7, maxPlayers: 70, nextRestartAt: at(125 * MIN), queue: 0 }], notices: [] };
  const { page } = await openIsle(h, { clock: T, servers });
  await page.evaluate(() => window.__refreshStatus());
  await until(page, () => document.getElementById('is-players').textContent === '7 / 70');
  const s = await readStatus(page);
  assert.equal(s.restart, 'sau 2 giờ 5 phút');
  // 10:05 UTC is 17:05 on the member's clock.
  assert.match(s.restartAt, /17:05/);
  await page.clock.runFor(6 * MIN);
  assert.equal(await text(page, '#is-restart'), 'sau 1 giờ 59 phút');
  await h.closePage(page);
});

function eventsView(overrides = {}) {
  return { running: [], upcoming: [], past: [], ...overrides };
}

async function readEvents(page, view) {
  return page.evaluate((v) => {
    if (v) window.__renderIsleEvents(v);
    return {
      hidden: document.getElementById('events-card').hidden,
      when: document.getElementById('ev-when').textContent,
      blocks: [...document.querySelectorAll('#ev-list > .ev')].map((b) => ({
        cls: b.className,
        tag: b.querySelector('.ev-tag').textContent,
        tagCls: b.querySelector('.ev-tag').className,
        title: b.querySelector('.ev-head b').textContent,
        lines: [...b.querySelectorAll(':scope > p')].map((p) => p.textContent),
        board: b.querySelector('.ev-board') ? [...b.querySelectorAll('.ev-board li')].map((li) => li.textContent) : null,
      })),
    };
  }, view);
}

test('events card: time texts, zone text, the blocks shown and their order', async () => {
  const { page } = await openIsle(h, { clock: T });
  const zone = { x: 123456, y: -50000, radiusM: 299.5 };

  let r = await readEvents(page, eventsView({
    upcoming: [
      { kind: 'hunt', title: 'Săn đêm', startsAt: at(47 * HOUR + 59 * MIN), endsAt: at(49 * HOUR), zone, reward: '500 điểm' },
      { kind: 'weird', title: 'Lạ', startsAt: at(48 * HOUR), endsAt: at(50 * HOUR), zone: null },
      { kind: 'nest', title: 'Thứ ba', startsAt: at(60 * HOUR), endsAt: at(61 * HOUR), zone: null },
    ],
  }));
  assert.equal(r.hidden, false);
  assert.equal(r.when, 'sắp tới');
  assert.deepEqual(r.blocks.map((b) => [b.cls, b.tag, b.tagCls, b.title]), [
    ['ev', 'Sau 47 giờ 59 phút', 'ev-tag next', 'Săn mồi: Săn đêm'],
    ['ev', 'Sau 2 ngày', 'ev-tag next', 'Sự kiện: Lạ'],
  ]);
  // Start and end in the member's time zone (+7), the zone and the reward.
  assert.match(r.blocks[0].lines[0], /^14:59 .*12\/03 → 16:00 .*12\/03 · \(1\.2, -0\.5\) km, bán kính 300 m · thưởng: 500 điểm$/);
  assert.match(r.blocks[1].lines[0], / · toàn bản đồ$/);

  r = await readEvents(page, eventsView({ upcoming: [{ kind: 'arena', title: 'X', startsAt: at(60 * HOUR), endsAt: at(61 * HOUR) }] }));
  assert.equal(r.blocks[0].tag, 'Sau 3 ngày');
  r = await readEvents(page, eventsView({ upcoming: [{ kind: 'arena', title: 'X', startsAt: at(-MIN), endsAt: at(HOUR) }] }));
  assert.equal(r.blocks[0].tag, 'Sau ngay bây giờ');

  const board = [{ name: 'Rex', kills: 9 }, { kills: 7 }, { name: 'c', kills: 5 }, { name: 'd', kills: 4 }, { name: 'e', kills: 3 }, { name: 'f', kills: 2 }];
  r = await readEvents(page, eventsView({
    running: [{ kind: 'migration', title: 'Đại di cư', endsAt: at(90 * MIN), zone, scoring: 'kills', leaderboard: board, description: 'Đi về phía nam.' }],
    upcoming: [{ kind: 'custom', title: 'Sau đó', startsAt: at(3 * HOUR), endsAt: at(4 * HOUR) }],
    past: [{ title: 'Tuần trước', leaderboard: [{ name: 'Old', kills: 2 }] }, { title: 'Cũ hơn', leaderboard: [{ name: 'x', kills: 1 }] }],
  }));
  assert.equal(r.when, 'đang có sự kiện');
  assert.deepEqual(r.blocks.map((b) => [b.cls, b.tag, b.title]), [
    ['ev live', 'Đang diễn ra', 'Di cư: Đại di cư'],
    ['ev', 'Sau 3 giờ', 'Sự kiện: Sau đó'],
    ['ev past', 'Kết quả', 'Tuần trước'],
  ]);
  assert.equal(r.blocks[0].lines[0], 'Còn 1 giờ 30 phút · (1.2, -0.5) km, bán kính 300 m');
  assert.equal(r.blocks[0].lines[1], 'Đi về phía nam.');
  assert.deepEqual(r.blocks[0].board, ['Rex9', '?7', 'c5', 'd4', 'e3']);
  assert.deepEqual(r.blocks[2].board, ['Old2']);
  assert.equal(r.blocks[2].tagCls, 'ev-tag done');

  // Three running events leave no room for the result; a "kills" event
  // without scores says so; another scoring shows no board.
  const running = (scoring, leaderboard) => ({ kind: 'hunt', title: scoring, endsAt: at(HOUR), scoring, leaderboard });
  r = await readEvents(page, eventsView({
    running: [running('kills', []), running('time', [{ name: 'z', kills: 1 }]), running('kills')],
    past: [{ title: 'P', leaderboard: [{ name: 'Old', kills: 2 }] }],
  }));
  assert.equal(r.blocks.length, 3);
  assert.deepEqual(r.blocks.map((b) => [b.board, b.lines.at(-1)]), [
    [null, 'Chưa ai ghi điểm.'],
    [null, 'Còn 1 giờ · toàn bản đồ'],
    [null, 'Chưa ai ghi điểm.'],
  ]);

  // A past result without a leaderboard is never shown: nothing left, the card hides.
  r = await readEvents(page, eventsView({ past: [{ title: 'P', leaderboard: [] }] }));
  assert.deepEqual([r.hidden, r.when, r.blocks.length], [true, '', 0]);
  await h.closePage(page);
});

test('events card loads 1.5 s after start and keeps its view when a fetch fails', async () => {
  const view = eventsView({ running: [{ kind: 'nest', title: 'Tổ', endsAt: at(HOUR) }] });
  const { page, backend } = await openIsle(h, { clock: T, setup: (b) => b.answer('isle_events', view) });
  await page.clock.runFor(1500);
  await until(page, () => !document.getElementById('events-card').hidden);
  assert.equal(await text(page, '#ev-list .ev-head b'), 'Bảo vệ tổ: Tổ');
  backend.fail('isle_events', 'network error: down');
  const calls = backend.callsTo('isle_events').length;
  await page.clock.runFor(60000);
  await barrier(page);
  assert.ok(backend.callsTo('isle_events').length > calls);
  assert.equal(await text(page, '#ev-list .ev-head b'), 'Bảo vệ tổ: Tổ');
  await h.closePage(page);
});

test('season: banner and particles by theme, removed when the fetch fails', async () => {
  let answer = { holiday: { theme: 'christmas', emoji: '🎄', greeting: 'Giáng sinh an lành' } };
  const { page, backend } = await openIsle(h, { clock: T, setup: (b) => b.on('season_info', () => structuredClone(answer)) });
  await until(page, () => document.body.dataset.season === 'christmas');
  const read = () => page.evaluate(() => ({
    season: document.body.dataset.season,
    banner: document.getElementById('season-banner').hidden ? null : document.getElementById('season-banner').textContent,
    particles: [...document.querySelectorAll('#season .season-particle')].map((p) => [p.className, p.textContent, p.style.left, p.style.animationDelay]),
  }));
  let s = await read();
  assert.equal(s.banner, '🎄 Giáng sinh an lành');
  assert.equal(s.particles.length, 24);
  assert.deepEqual(s.particles.slice(0, 4).map((p) => p[1]), ['❄', '❅', '❆', '❄']);
  assert.ok(s.particles.every((p) => p[0] === 'season-particle season-fall'));
  // The same layout every time: particle 0 sits at the fractional part of
  // sin(78.233) × 43758.5453.
  const x = Math.sin(78.233) * 43758.5453;
  assert.equal(parseFloat(s.particles[0][2]).toFixed(3), ((x - Math.floor(x)) * 100).toFixed(3));
  assert.ok(s.particles.every((p) => parseFloat(p[3]) <= 0));

  const cases = [
    [{ holiday: { theme: 'lantern', emoji: '🏮', greeting: 'Trung thu' } }, 'lantern', '🏮 Trung thu', 7, 'season-particle season-rise'],
    [{ holiday: { theme: 'flag', emoji: '🇻🇳', greeting: 'Quốc khánh' } }, 'flag', '🇻🇳 Quốc khánh', 0],
    [{ holiday: { theme: 'constructor', emoji: '?', greeting: 'x' } }, 'constructor', '? x', 0],
    [{ holiday: null }, '', null, 0],
  ];
  for (const [a, theme, banner, count, cls] of cases) {
    answer = a;
    await page.clock.runFor(1800000);
    await until(page, (t) => document.body.dataset.season === t, theme);
    s = await read();
    assert.equal(s.banner, banner, theme);
    assert.equal(s.particles.length, count, theme);
    if (cls) assert.ok(s.particles.every((p) => p[0] === cls));
  }
  answer = { holiday: { theme: 'tet', emoji: '🧧', greeting: 'Chúc mừng năm mới' } };
  await page.clock.runFor(1800000);
  await until(page, () => document.body.dataset.season === 'tet');
  assert.equal((await read()).particles.length, 12);
  backend.fail('season_info', 'network error: down');
  await page.clock.runFor(1800000);
  await until(page, () => document.body.dataset.season === '');
  s = await read();
  assert.deepEqual([s.banner, s.particles.length], [null, 0]);
  await h.closePage(page);
});

function dino(current) {
  return { current, mutations: [], massPlaces: [], lives: [] };
}
const conditions = (n) => Array.from({ length: 10 }, (_, i) => i < n);
function shopView(overrides = {}) {
  return {
    enabled: true,
    balance: 12345,
    earn: { perHour: 10, maxHoursPerDay: 8, massBonus: 1.5, perLifeDay: 20, maxLifeDays: 7, eventPrizes: [300, 200, 100], eventScored: 50, bossPrize: 0 },
    perks: { stableSlots: 0, skinCredits: 0, priorityUntil: null },
    items: [],
    history: [
      { delta: 30, reason: 'Chơi 3 giờ', at: at(-HOUR) },
      { delta: -200, reason: 'Mua ô chuồng', at: at(-2 * HOUR) },
      { delta: 0, reason: 'Điều chỉnh', at: at(-3 * HOUR) },
      { delta: 5, reason: 'four', at: at(-4 * HOUR) },
      { delta: 6, reason: 'five', at: at(-5 * HOUR) },
    ],
    orders: [],
    ...overrides,
  };
}

async function readHome(page) {
  return page.evaluate(() => {
    const $ = (id) => document.getElementById(id);
    return {
      dino: $('home-dino').hidden ? null : {
        species: $('home-dino-species').textContent,
        meta: $('home-dino-meta').textContent,
        bar: $('home-dino-growth').style.width,
        growth: $('home-dino-growth-n').textContent,
        cells: [...$('home-dino-prime').children].map((c) => (c.classList.contains('on') ? 1 : 0)).join(''),
        eligible: $('home-dino-prime').classList.contains('eligible'),
        count: $('home-dino-prime-n').textContent,
        next: $('home-dino-next').textContent,
      },
      points: $('home-points').hidden ? null : {
        balance: $('home-points-n').textContent,
        chip: $('tb-points').hidden ? null : $('tb-points-n').textContent,
        earn: $('home-points-earn').textContent,
        last: [...$('home-points-last').children].map((li) => [li.firstChild.className, li.textContent]),
      },
    };
  });
}

test('home cards: growth, prime conditions, the next step and the points', async () => {
  let current = { species: 'Tyrannosaurus', female: true, elder: 2, growth: 1.2, prime: { conditions: conditions(4), eligible: false } };
  let shop = shopView();
  const { page, backend } = await openIsle(h, {
    clock: T,
    setup: (b) => {
      b.on('isle_dino', () => dino(structuredClone(current)));
      b.on('isle_shop', () => structuredClone(shop));
    },
  });
  const refresh = async () => {
    const n = backend.callsTo('isle_dino').length + backend.callsTo('isle_shop').length;
    await clickNav(page, 'play');
    await barrier(page);
    assert.equal(backend.callsTo('isle_dino').length + backend.callsTo('isle_shop').length, n + 2);
    return readHome(page);
  };

  let r = await refresh();
  assert.deepEqual(r.dino, {
    species: 'Tyrannosaurus', meta: '♀ cái · Elder ×2', bar: '100%', growth: '120%', cells: '1111000000', eligible: false, count: '4/10',
    next: 'Đã qua 75%: điều kiện Prime đã chốt cho đời này.',
  });
  assert.deepEqual(r.points, {
    balance: '12.345',
    chip: '12.345',
    earn: '10/giờ chơi (x1.5 trong đợt đại di cư), 20/ngày dino sống được, thưởng sự kiện.',
    last: [['plus', '+30Chơi 3 giờ'], ['minus', '-200Mua ô chuồng'], ['minus', '0Điều chỉnh']],
  });
  assert.deepEqual(backend.callsTo('isle_shop').at(-1).args, { itemId: null });

  const cases = [
    [{ growth: 0.5, prime: { conditions: conditions(4), eligible: false } }, { growth: '50%', bar: '50%', count: '4/10', next: 'Cần 1 điều kiện nữa trước 75% growth. Xem từng điều kiện ở Dino của tôi.' }],
    [{ growth: 0.5, prime: { conditions: conditions(7), eligible: false } }, { count: '7/10', next: 'Cần 0 điều kiện nữa trước 75% growth. Xem từng điều kiện ở Dino của tôi.' }],
    [{ growth: 0.9, prime: { conditions: conditions(6), eligible: true } }, { eligible: true, next: '✓ Đủ điều kiện Prime.' }],
    [{ species: null, female: false, elder: 0, growth: 'x', prime: { conditions: [], eligible: false } }, { species: 'Dino', meta: '♂ đực', growth: '0%', bar: '0%', cells: '0000000000' }],
    [{ growth: 0.3, prime: { conditions: conditions(0) } }, { meta: '', next: 'Cần 5 điều kiện nữa trước 75% growth. Xem từng điều kiện ở Dino của tôi.' }],
  ];
  for (const [c, expect] of cases) {
    current = { species: 'Utahraptor', ...c };
    r = await refresh();
    for (const [k, v] of Object.entries(expect)) assert.deepEqual(r.dino[k], v, `${JSON.stringify(c)}: ${k}`);
  }

  // No dinosaur, a failing dino command, a closed shop: each card hides alone.
  current = null;
  shop = shopView({ massBonus: 1, enabled: true, earn: { perHour: 5, massBonus: 1, perLifeDay: 9 }, history: [] });
  r = await refresh();
  assert.equal(r.dino, null);
  assert.equal(r.points.earn, '5/giờ chơi, 9/ngày dino sống được, thưởng sự kiện.');
  assert.deepEqual(r.points.last, []);
  // Figures grouped as the balance is; a missing one reads 0.
  const earnings = [
    [{ perHour: 1200, massBonus: 2, perLifeDay: 15000 }, '1.200/giờ chơi (x2 trong đợt đại di cư), 15.000/ngày dino sống được, thưởng sự kiện.'],
    [{ massBonus: 3 }, '0/giờ chơi (x3 trong đợt đại di cư), 0/ngày dino sống được, thưởng sự kiện.'],
    [{ perHour: 'x', perLifeDay: null }, '0/giờ chơi, 0/ngày dino sống được, thưởng sự kiện.'],
    [undefined, '0/giờ chơi, 0/ngày dino sống được, thưởng sự kiện.'],
  ];
  for (const [earn, text] of earnings) {
    shop = shopView({ earn, history: [] });
    r = await refresh();
    assert.equal(r.points.earn, text, JSON.stringify(earn));
  }
  backend.fail('isle_dino', 'not logged in');
  shop = shopView({ enabled: false });
  r = await refresh();
  assert.deepEqual(r, { dino: null, points: null });
  await h.closePage(page);
});

test('home cards: a switched-off feature hides its card without asking; the buttons open their pages', async () => {
  const state = signedIn('theisle', { games: [ISLE], features: features(true, { isleDino: false }) });
  const { page, backend } = await openIsle(h, {
    state,
    setup: (b) => {
      b.answer('isle_dino', dino({ species: 'Rex', growth: 0.2, prime: { conditions: [] } }));
      b.answer('isle_shop', shopView());
    },
  });
  await clickNav(page, 'play');
  await until(page, () => !document.getElementById('home-points').hidden);
  await barrier(page);
  assert.equal(backend.callsTo('isle_dino').length, 0);
  assert.equal(await page.$eval('#home-dino', (c) => c.hidden), true);
  await h.screenshot(page, 'island-home');
  await page.click('#home-points-open');
  assert.equal(await page.$eval('section[data-page="shop"]', (s) => s.hidden), false);
  await clickNav(page, 'play');
  await page.click('#tb-points');
  assert.equal(await page.$eval('section[data-page="shop"]', (s) => s.hidden), false);
  await h.closePage(page);
});
