// The rankings page of The Isle, and a look at The Isle's play page with every
// card of this page set filled.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startHarness } from './harness.mjs';
import { text } from './fixtures.mjs';
import { openIsle, openScum, barrier, clickNav, until } from './island.mjs';

let h;
before(async () => {
  h = await startHarness();
});
after(async () => {
  await h?.close();
});

const T = Date.parse('2026-03-10T08:00:00Z');

function boards(overrides = {}) {
  return {
    hunters: Array.from({ length: 12 }, (_, i) => ({ name: `H${i}`, species: i === 1 ? '' : 'Rex', kills: 20 - i })),
    bySpecies: [{ name: 'A', species: 'Utahraptor', kills: 9 }],
    biggest: [{ name: 'B', dino: 'Rex', victim: 'Trike', victimGrowth: 0.876, kg: 1234.6 }, { dino: null, victim: 'Stego', kg: 10 }],
    lives: [{ name: 'L', dino: 'Pachy', growthStart: 0.1, growth: 1, days: 12 }],
    ratio: [],
    popular: [{ species: 'Rex', players: 14 }],
    ...overrides,
  };
}

const readBoards = (page) => page.evaluate(() => [...document.querySelectorAll('#ranks-grid .rk-board')].map((b) => ({
  title: b.querySelector('h3').textContent,
  rows: [...b.querySelectorAll('.rk-list li')].map((li) => [li.className, li.querySelector('.rk-name').textContent, li.querySelector('.rk-detail').textContent, li.querySelector('.rk-value').textContent]),
  empty: b.querySelector('p')?.textContent ?? null,
})));

test('rankings: boards, own figures, the period buttons and failures', async () => {
  let lb = boards();
  let me = {
    kills: 5, killedBy: 2, otherDeaths: 1, species: [{ species: 'Rex' }], longestLife: { days: 3, dino: null },
    recent: [
      { at: '2026-03-10T07:00:00Z', kind: 'kill', dino: 'Rex', other: 'Bob', otherDino: 'Trike' },
      { at: '2026-03-10T06:00:00Z', kind: 'killed', dino: 'Rex', other: 'Al', otherDino: null },
      { at: '2026-03-10T05:00:00Z', kind: 'starved', dino: 'Rex' },
    ],
  };
  const { page, backend } = await openIsle(h, {
    setup: (b) => {
      b.on('isle_leaderboards', () => {
        if (lb instanceof Error) throw lb;
        return structuredClone(lb);
      });
      b.on('isle_stats_me', () => {
        if (me instanceof Error) throw me;
        return structuredClone(me);
      });
    },
  });
  await barrier(page);
  assert.equal(backend.callsTo('isle_leaderboards').length, 0, 'nothing loads at start');
  await clickNav(page, 'ranks');
  await until(page, () => document.querySelectorAll('#ranks-grid .rk-board').length === 6 && document.getElementById('ranks-me').textContent !== '');
  assert.deepEqual(backend.calls.filter((c) => /^isle_(leaderboards|stats_me)$/.test(c.name)).map((c) => [c.name, c.args]), [['isle_leaderboards', { days: 7 }], ['isle_stats_me', { days: 7 }]]);
  const r = await readBoards(page);
  assert.deepEqual(r.map((b) => b.title), ['Săn mồi giỏi nhất', 'Giỏi nhất từng loài', 'Con mồi lớn nhất', 'Sống lâu nhất', 'Tỉ lệ hạ / chết (từ 5 lần hạ)', 'Loài được chơi nhiều']);
  assert.equal(r[0].rows.length, 10);
  assert.deepEqual(r[0].rows.slice(0, 4), [['top top1', 'H0', 'Rex', '20 lần hạ'], ['top top2', 'H1', '', '19 lần hạ'], ['top top3', 'H2', 'Rex', '18 lần hạ'], ['', 'H3', 'Rex', '17 lần hạ']]);
  assert.deepEqual(r[2].rows, [['top top1', 'B', 'Rex hạ Trike 88%', '1.235 kg'], ['top top2', '?', '? hạ Stego ', '10 kg']]);
  assert.deepEqual(r[3].rows, [['top top1', 'L', 'Pachy 10% → 100%', '12 ngày']]);
  assert.deepEqual([r[4].rows, r[4].empty], [[], 'Chưa có ai.']);
  assert.deepEqual(r[5].rows, [['top top1', 'Rex', '', '14 người']]);
  // The first rank number in the warning colour, the others muted.
  const colours = await page.$$eval('#ranks-grid .rk-board:first-child li', (lis) => lis.slice(0, 2).map((li) => getComputedStyle(li, '::before').color));
  const tokens = await page.evaluate(() => [getComputedStyle(document.body).getPropertyValue('--warn').trim(), getComputedStyle(document.body).getPropertyValue('--muted').trim()]);
  const rgb = (hex) => `rgb(${[1, 3, 5].map((i) => parseInt(hex.slice(i, i + 2), 16)).join(', ')})`;
  assert.deepEqual(colours, tokens.map(rgb));
  assert.equal(await text(page, '#ranks-state'), 'Từ log của server: số lần hạ trong khoảng thời gian đã chọn, không tính tự sát. Sống lâu nhất tính từ lúc dino xuất hiện tới khi chết.');

  const own = await page.evaluate(() => ({
    stats: [...document.querySelectorAll('#ranks-me .rk-stat')].map((s) => s.textContent),
    recent: [...document.querySelectorAll('#ranks-me .rk-recent li')].map((li) => li.lastChild.textContent),
  }));
  assert.deepEqual(own.stats, ['Lần hạ5', 'Bị hạ2', 'Chết khác1', 'Loài chơi nhiềuRex', 'Sống lâu nhất3 ngày (?)']);
  assert.deepEqual(own.recent, ['Rex hạ Bob (Trike)', 'Rex bị Al (?) hạ', 'Rex chết: ?']);
  await h.screenshot(page, 'island-ranks');

  // Twelve ratio rows are all shown; "Tất cả" sends 0; no longest life and no
  // species read "—".
  lb = boards({ ratio: Array.from({ length: 12 }, (_, i) => ({ name: `R${i}`, kills: 10, deaths: 3, ratio: 10 / 3 })) });
  me = { kills: 0, killedBy: 0, otherDeaths: 0, species: [], longestLife: null, recent: [] };
  await page.click('#ranks-period button[data-days="0"]');
  await until(page, () => document.querySelectorAll('#ranks-grid .rk-board')[4].querySelectorAll('li').length === 12);
  assert.deepEqual(backend.callsTo('isle_leaderboards').at(-1).args, { days: 0 });
  assert.deepEqual(backend.callsTo('isle_stats_me').at(-1).args, { days: 0 });
  assert.deepEqual((await readBoards(page))[4].rows[0], ['top top1', 'R0', '10 hạ · 3 chết', '3.33']);
  assert.deepEqual(await page.$$eval('#ranks-period button', (bs) => bs.map((b) => b.classList.contains('active'))), [false, false, true]);
  // The period buttons are the tabs of their tab list, the chosen one selected.
  assert.deepEqual(await page.$$eval('#ranks-period button', (bs) => bs.map((b) => [b.getAttribute('role'), b.getAttribute('aria-selected')])), [['tab', 'false'], ['tab', 'false'], ['tab', 'true']]);
  assert.equal(await page.getByRole('tablist', { name: 'Khoảng thời gian' }).getByRole('tab', { name: 'Tất cả', selected: true }).count(), 1);
  await until(page, () => document.querySelectorAll('#ranks-me .rk-stat').length === 5 && !document.querySelector('#ranks-me .rk-recent'));
  assert.deepEqual(await page.$$eval('#ranks-me .rk-stat b', (b) => b.slice(3).map((x) => x.textContent)), ['—', '—']);

  // A failed board load keeps the boards; an answer lacking a list counts as
  // failed; a failed own-figures call empties them.
  lb = new Error('network error: down');
  me = new Error('not logged in');
  await page.click('#ranks-period button[data-days="30"]');
  await until(page, () => document.getElementById('ranks-state').textContent === 'Chưa tải được bảng xếp hạng (network error: down).');
  await until(page, () => document.getElementById('ranks-me').textContent === '');
  assert.equal(await page.$eval('#ranks-me', (e) => getComputedStyle(e).display), 'none');
  assert.equal((await readBoards(page)).length, 6);
  lb = boards();
  delete lb.popular;
  await page.click('#ranks-period button[data-days="7"]');
  await until(page, () => document.getElementById('ranks-state').textContent.startsWith('Chưa tải được bảng xếp hạng ('));
  assert.equal((await readBoards(page))[4].rows.length, 12);
  await h.closePage(page);
});

test('rankings: another game loads nothing', async () => {
  const { page, backend } = await openScum(h);
  await page.evaluate(() => window.__ranks.load());
  await barrier(page);
  assert.equal(backend.callsTo('isle_leaderboards').length, 0);
  await h.closePage(page);
});

test('The Isle play page with its cards', async () => {
  const now = T + 1000;
  const at = (ms) => new Date(now + ms).toISOString();
  const servers = { servers: [{ game: 'theisle', name: 'Isle VN', online: true, players: 58, maxPlayers: 100, nextRestartAt: at(125 * 60000), queue: 0 }], notices: [] };
  const { page } = await openIsle(h, {
    clock: T,
    servers,
    setup: (b) => {
      b.answer('isle_events', {
        running: [{ kind: 'hunt', title: 'Săn đêm', endsAt: at(90 * 60000), zone: { x: 123456, y: -50000, radiusM: 299.5 }, reward: '500 điểm', scoring: 'kills', leaderboard: [{ name: 'Rex', kills: 4 }, { name: 'Mai', kills: 2 }] }],
        upcoming: [{ kind: 'migration', title: 'Đại di cư', startsAt: at(48 * 3600000), endsAt: at(50 * 3600000), zone: null }],
        past: [],
      });
      b.answer('season_info', { holiday: { theme: 'tet', emoji: '🧧', greeting: 'Chúc mừng năm mới!' } });
      b.answer('isle_dino', { current: { species: 'Utahraptor', female: true, elder: 0, growth: 0.62, prime: { conditions: [true, true, true, false, true, false, false, false, false, false], eligible: false } } });
      b.answer('isle_shop', {
        enabled: true, balance: 12345, earn: { perHour: 10, massBonus: 2, perLifeDay: 20 },
        history: [{ delta: 30, reason: 'Chơi 3 giờ' }, { delta: -200, reason: 'Mua ô chuồng' }, { delta: 15, reason: 'Nhiệm vụ' }],
      });
    },
  });
  await page.clock.runFor(1500);
  await page.evaluate(() => window.__refreshStatus());
  await clickNav(page, 'play');
  await until(page, () => !document.getElementById('events-card').hidden && !document.getElementById('isle-status').hidden
    && !document.getElementById('home-dino').hidden && !document.getElementById('home-points').hidden && document.body.dataset.season === 'tet');
  await h.screenshot(page, 'island-home-cards');
  await h.closePage(page);
});
