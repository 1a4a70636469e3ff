// The deaths page (summary, death rows, revive requests, the report button)
// and the report page (about a death or free, sending, the member's reports).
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

const T = Date.parse('2026-03-10T08:00:00Z');
const NOW = T + 1000;
const ago = (ms) => new Date(NOW - ms).toISOString();
const HOUR = 3600000;

function death(id, overrides = {}) {
  return {
    id, at: ago(HOUR), species: 'Utahraptor', growth: 0.5, growthStart: 0.1, female: true, cause: 'player', causeText: '',
    killer: null, verdict: 'other', near: 0, lifeSeconds: null, prime: false, elder: 0, mutations: [], revive: null, reviveBlocker: null,
    ...overrides,
  };
}

function deathsView(deaths, overrides = {}) {
  return {
    windowHours: 48,
    reasons: { bug: 'Lỗi game', lag: 'Lag' },
    causes: { player: { label: 'Bị người chơi hạ', hint: 'Đi theo nhóm' }, fall: { label: 'Té ngã', hint: 'Cẩn thận vách' } },
    analysis: {
      total: deaths.length, avgLifeSeconds: 7200, top: { label: 'Bị Người Chơi Hạ', share: 60, hint: 'Đi theo nhóm.' },
      causes: [{ label: 'Bị người chơi hạ', count: 3, share: 60 }, { label: 'Té ngã', count: 2, share: 40 }],
      killers: [{ name: 'Rex', count: 2 }], killerSpecies: [], lost: [{ species: 'Utahraptor', count: 5 }], stages: [],
    },
    deaths,
    ...overrides,
  };
}

async function readDeaths(page) {
  return page.evaluate(() => ({
    window: document.getElementById('deaths-window').textContent,
    head: [...document.querySelectorAll('.deaths-head > div')].map((d) => d.textContent),
    blocks: [...document.querySelectorAll('.dbar-block')].map((b) => [b.querySelector('h3').textContent, ...[...b.querySelectorAll('.dbar')].map((r) => `${r.children[0].textContent}|${r.querySelector('i').style.width}|${r.children[2].textContent}`)]),
    analysis: document.getElementById('deaths-analysis').textContent,
    rows: [...document.querySelectorAll('#deaths-list article')].map((a) => ({
      cls: a.className,
      lines: [...a.querySelectorAll('.death-main > p')].map((p) => p.textContent),
      cause: a.querySelector('.death-cause').title,
      side: [...a.querySelector('.death-side').children].map((c) => (c.tagName === 'BUTTON' ? `[${c.textContent}]` : `${c.className}:${c.textContent}`)),
    })),
    list: document.getElementById('deaths-list').textContent,
    badge: document.getElementById('nav-deaths-badge').hidden ? null : document.getElementById('nav-deaths-badge').textContent,
  }));
}

test('deaths page: summary, life spans, why and facts lines, revive states and the report button', async () => {
  let view = deathsView([
    death(1, { killer: { name: 'Rex' }, lifeSeconds: 59, causeText: 'Killed by Rex', verdict: 'fight', near: 3, revive: { status: 'pending' } }),
    death(2, { cause: 'fall', lifeSeconds: 3599, verdict: 'alone', near: 2, female: false, prime: true, elder: 2, mutations: ['Nhanh', 'Khoẻ'], revive: { status: 'approved', stableStatus: 'done', staffNote: 'OK' } }),
    death(3, { cause: 'starve', at: ago(25 * HOUR), killer: { name: 'Old', dino: 'Rex', growth: 0.9 }, lifeSeconds: 3600, female: null, growthStart: null, revive: { status: 'rejected', staffNote: 'Không đủ bằng chứng' } }),
    death(4, { cause: 'slay', species: null, growth: null, lifeSeconds: 90000, verdict: 'mystery', near: 1, reviveBlocker: 'Đã quá 48 giờ.' }),
    death(5, { cause: 'unknown', at: ago(23 * HOUR), near: 1, revive: { status: 'weird' } }),
  ]);
  const { page, backend } = await openIsle(h, { clock: T, setup: (b) => b.on('isle_deaths', () => structuredClone(view)) });
  await clickNav(page, 'deaths');
  await until(page, () => document.querySelectorAll('#deaths-list article').length === 5);
  assert.deepEqual(backend.callsTo('isle_deaths')[0].args, { days: 30 });
  const r = await readDeaths(page);
  assert.equal(r.window, '48');
  assert.deepEqual(r.head, ['5lần chết trong 30 ngày', '2.0 giờsống trung bình mỗi đời', 'Hay chết nhất: bị người chơi hạ (60%)Đi theo nhóm.']);
  assert.deepEqual(r.blocks, [
    ['Nguyên nhân', 'Bị người chơi hạ|100%|3 · 60%', 'Té ngã|67%|2 · 40%'],
    ['Bị ai hạ nhiều nhất', 'Rex|100%|2'],
    ['Loài bạn mất', 'Utahraptor|100%|5'],
  ]);
  const [d1, d2, d3, d4, d5] = r.rows;
  assert.equal(d1.cls, 'death cause-player');
  assert.match(d1.lines[0], /^Utahraptor 50%♀ .*14:00/);
  assert.equal(d1.lines[1], 'Bị người chơi hạ');
  assert.equal(d1.cause, 'Đi theo nhóm');
  assert.equal(d1.lines[2], 'Bị Rex hạ (? ?) · Game ghi: "Killed by Rex" · Lúc chết: có người chơi khác ở gần (3 người)');
  assert.equal(d1.lines[3], 'Sống 1 phút · 10% → 50%');
  assert.deepEqual(d1.side, ['small:⏳ Đã gửi, chờ staff duyệt', '[🚩 Tố cáo]']);

  assert.equal(d2.lines[2], 'Lúc chết: không ai ở gần');
  assert.equal(d2.lines[3], 'Sống 60 phút · 10% → 50% · Prime · Elder ×2 · Nhanh, Khoẻ');
  assert.match(d2.lines[0], /♂ /);
  assert.deepEqual(d2.side, ['small ok:✓ Staff đã duyệt: dino đã về chuồng, hồi sinh đúng loài rồi Lấy ra. Staff: OK', '[🚩 Tố cáo]']);

  // 25 hours old: no report button, even with a killer.
  assert.equal(d3.lines[2], 'Bị Old hạ (Rex 90%)');
  assert.equal(d3.lines[3], 'Sống 1.0 giờ');
  assert.deepEqual(d3.side, ['small bad:✕ Staff không duyệt. Staff: Không đủ bằng chứng']);
  assert.equal(d3.lines[1], 'starve');

  assert.match(d4.lines[0], /^Không rõ loài \?/);
  assert.deepEqual(d4.lines.slice(2), ['Sống 1.0 ngày']);
  assert.deepEqual(d4.side.slice(0, 1), ['small muted:Đã quá 48 giờ.']);
  assert.equal(d5.side[0], 'small:weird');
  assert.equal(r.badge, '1');

  // The report button opens the report page about that death.
  backend.answer('isle_reports', { windowHours: 24, at: ago(HOUR), targets: [], rules: [], mine: [], statuses: {} });
  await page.click('#deaths-list article:nth-child(1) .death-side button');
  await until(page, () => !document.querySelector('section[data-page="report"]').hidden && !document.getElementById('report-free').hidden);
  assert.deepEqual(backend.callsTo('isle_reports').at(-1).args, { deathId: 1 });

  // An empty period; the 7-day button; a failed load keeps the drawing.
  view = deathsView([], { analysis: { total: 0, causes: [], killers: [], killerSpecies: [], lost: [], stages: [] } });
  await clickNav(page, 'deaths');
  await page.click('#deaths-days button[data-days="7"]');
  await until(page, () => document.getElementById('deaths-list').textContent === 'Chưa có.');
  assert.deepEqual(backend.callsTo('isle_deaths').at(-1).args, { days: 7 });
  const empty = await readDeaths(page);
  assert.deepEqual([empty.analysis, empty.blocks, empty.badge], ['Không có lần chết nào trong 7 ngày qua. Giữ vững phong độ!', [], null]);
  backend.fail('isle_deaths', 'server error 500: x');
  await page.click('#deaths-days button[data-days="90"]');
  await until(page, () => document.getElementById('deaths-error').textContent === 'server error 500: x');
  assert.equal(await text(page, '#deaths-list'), 'Chưa có.');
  await h.closePage(page);
});

test('deaths page: the report button needs the report feature; the revive form and the 10 s reload', async () => {
  const state = signedIn('theisle', { games: [ISLE], features: features(true, { isleReport: false }) });
  let view = deathsView([death(7, { killer: { name: 'Rex', dino: 'Rex', growth: 1 } }), death(8, { cause: 'fall' })]);
  const { page, backend } = await openIsle(h, {
    clock: T,
    state,
    setup: (b) => {
      b.on('isle_deaths', () => structuredClone(view));
      b.fail('isle_revive', 'Đã hết hạn xin hồi sinh.');
    },
  });
  await clickNav(page, 'deaths');
  await until(page, () => document.querySelectorAll('#deaths-list article').length === 2);
  let r = await readDeaths(page);
  assert.deepEqual(r.rows[0].side, ['[Xin hồi sinh]']);

  const loads = () => backend.callsTo('isle_deaths').length;
  let n = loads();
  await page.clock.runFor(10000);
  await barrier(page);
  assert.equal(loads(), n + 1, 'the periodic load runs while the page shows');

  // An open form stops the periodic load and keeps the typing.
  await page.click('#deaths-list article:nth-child(1) .death-side button');
  await page.selectOption('.revive-form select', 'lag');
  await page.fill('.revive-form textarea', 'Kẹt trong đá lúc 21h');
  n = loads();
  await page.clock.runFor(30000);
  await barrier(page);
  assert.equal(loads(), n);
  assert.equal(await page.$eval('.revive-form textarea', (t) => t.value), 'Kẹt trong đá lúc 21h');

  // A refused send keeps the form; a good one closes it and reloads.
  await page.click('.revive-form button.primary');
  await until(page, () => document.querySelector('.revive-form .error')?.textContent === 'Đã hết hạn xin hồi sinh.');
  assert.deepEqual(backend.callsTo('isle_revive')[0].args, { deathId: 7, reason: 'lag', message: 'Kẹt trong đá lúc 21h' });
  assert.equal(await page.$eval('.revive-form button.primary', (b) => b.disabled), false);
  backend.answer('isle_revive', null);
  view = deathsView([death(7, { revive: { status: 'pending' } }), death(8, { cause: 'fall' })]);
  await page.click('.revive-form button.primary');
  await until(page, () => !document.querySelector('.revive-form') && document.getElementById('nav-deaths-badge').textContent === '1');

  // Cancel closes a form; the periodic load then runs again, but not while
  // another page shows.
  await page.click('#deaths-list article:nth-child(2) .death-side button');
  assert.equal(await page.$eval('.revive-form select', (s) => [...s.options].map((o) => o.textContent).join(',')), 'Lỗi game,Lag');
  await page.click('.revive-form button.ghost');
  n = loads();
  await page.clock.runFor(10000);
  await barrier(page);
  assert.equal(loads(), n + 1);
  await clickNav(page, 'play');
  n = loads();
  await page.clock.runFor(20000);
  await barrier(page);
  assert.equal(loads(), n);
  await h.closePage(page);
});

function reportsView(overrides = {}) {
  return {
    windowHours: 48,
    at: ago(2 * HOUR),
    targets: [{ steamId: '765611', name: 'Rex (VN)', why: 'Đã Hạ Bạn' }, { steamId: '765612', name: 'Bob', why: 'ở gần' }],
    rules: [{ id: 'R1', label: 'Giết bừa' }, { id: 'R2', label: 'Chửi bới' }],
    mine: [
      { accused: 'Kẻ xấu', rule: 'R1', at: ago(HOUR), status: 'upheld', staffNote: 'Đã xử lý' },
      { accused: null, rule: 'other', at: ago(HOUR), status: 'dismissed', staffNote: '' },
      { accused: 'Z', rule: 'R2', at: ago(HOUR), status: 'open' },
    ],
    statuses: { upheld: 'Đúng luật vi phạm', dismissed: 'Không vi phạm' },
    ...overrides,
  };
}

test('reports: about a death, free with the time in UTC, the confirmation and the member reports', async () => {
  let view = reportsView();
  const { page, backend } = await openIsle(h, {
    clock: T,
    setup: (b) => {
      b.on('isle_reports', () => structuredClone(view));
      b.fail('isle_report', 'Đã quá thời hạn tố cáo.');
    },
  });
  await page.evaluate(() => window.__report.about(42));
  await until(page, () => !!document.querySelector('#report-form select'));
  assert.deepEqual(backend.callsTo('isle_reports')[0].args, { deathId: 42 });
  const form = () => page.evaluate(() => ({
    lines: [...document.querySelectorAll('#report-form > p')].map((p) => [p.className, p.textContent]),
    targets: [...document.querySelectorAll('#report-form select')[0].options].map((o) => [o.value, o.textContent]),
    rules: [...document.querySelectorAll('#report-form select')[1].options].map((o) => o.value),
    time: document.querySelector('#report-form input[type="datetime-local"]')
      ? [document.querySelector('#report-form input').value, document.querySelector('#report-form input').min, document.querySelector('#report-form input').max]
      : null,
    free: !document.getElementById('report-free').hidden,
    window: document.getElementById('report-window').textContent,
  }));
  let f = await form();
  assert.equal(f.free, true);
  assert.equal(f.time, null);
  assert.deepEqual(f.targets, [['765611', 'Rex (VN) (đã hạ bạn)'], ['765612', 'Bob (ở gần)']]);
  assert.deepEqual(f.rules, ['', 'R1', 'R2']);
  assert.match(f.lines[0][1], /^Về lần chết lúc 13:00.*\.$/);

  // No rule chosen: nothing sent.
  await page.click('#report-form button.primary');
  assert.equal(await text(page, '#report-error'), 'Chọn điều luật bị vi phạm.');
  await barrier(page);
  assert.equal(backend.callsTo('isle_report').length, 0);

  await page.selectOption('#report-form select >> nth=1', 'R2');
  await page.fill('#report-form textarea', 'Chửi trong chat');
  await page.click('#report-form button.primary');
  await until(page, () => document.getElementById('report-error').textContent === 'Đã quá thời hạn tố cáo.');
  assert.deepEqual(backend.callsTo('isle_report')[0].args, { target: '765611', rule: 'R2', deathId: 42, at: null, message: 'Chửi trong chat' });
  assert.equal(await page.$eval('#report-form textarea', (t) => t.value), 'Chửi trong chat');

  // Sent: the page turns into a free report with the confirmation on top.
  backend.answer('isle_report', null);
  await page.click('#report-form button.primary');
  await until(page, () => document.getElementById('report-free').hidden && !!document.querySelector('#report-form .ok-text'));
  f = await form();
  assert.deepEqual(f.lines[0], ['small ok-text', 'Đã gửi tố cáo Rex. Staff xem rồi báo kết quả ở đây và trong thông báo.']);
  assert.deepEqual(backend.callsTo('isle_reports').at(-1).args, { deathId: null });
  // The time field: now to the minute on the member's clock, back 48 hours.
  assert.deepEqual(f.time, ['2026-03-10T15:00', '2026-03-08T15:00', '2026-03-10T15:00']);
  assert.equal(f.window, '48');

  // A free report sends the typed local time as UTC.
  await page.selectOption('#report-form select >> nth=1', 'R1');
  await page.fill('#report-form input[type="datetime-local"]', '2026-03-10T09:30');
  await page.click('#report-form button.primary');
  await barrier(page);
  assert.equal(backend.callsTo('isle_report').length, 3);
  assert.deepEqual(backend.callsTo('isle_report')[2].args, { target: '765611', rule: 'R1', deathId: null, at: '2026-03-10T02:30:00.000Z', message: '' });
  await until(page, () => !!document.querySelector('#report-form .ok-text'));

  // An emptied time field cannot be sent.
  await page.selectOption('#report-form select >> nth=1', 'R1');
  await page.fill('#report-form input[type="datetime-local"]', '');
  await page.click('#report-form button.primary');
  await until(page, () => document.getElementById('report-error').textContent !== '');
  await barrier(page);
  assert.equal(backend.callsTo('isle_report').length, 3);

  const mine = await page.evaluate(() => [...document.querySelectorAll('.report-row')].map((r) => [r.className, r.firstElementChild.textContent.replace(/ · [^·]*$/, ' · '), r.lastElementChild.className, r.lastElementChild.textContent]));
  assert.deepEqual(mine, [
    ['report-row status-upheld', 'Kẻ xấu · R1 · ', 'small ok', 'Đúng luật vi phạm. Staff: Đã xử lý'],
    ['report-row status-dismissed', '? · luật khác · ', 'small muted', 'Không vi phạm'],
    ['report-row status-open', 'Z · R2 · ', 'small', 'open'],
  ]);
  await h.screenshot(page, 'island-report');

  // Without targets: the line of each mode; "24 giờ" whatever the window.
  view = reportsView({ targets: [], windowHours: 72 });
  await clickNav(page, 'report');
  await until(page, () => document.getElementById('report-window').textContent === '72');
  assert.equal(await text(page, '#report-form'), 'Chưa thấy ai khác vào server trong 24 giờ qua.');
  await page.evaluate(() => window.__report.about(9));
  await until(page, () => !document.getElementById('report-free').hidden);
  assert.equal(await text(page, '#report-form'), 'Server không ghi được ai ở gần lúc bạn chết. Nếu bạn thấy ai phạm luật, bấm Tố cáo việc khác.');
  await page.click('#report-free');
  await until(page, () => document.getElementById('report-free').hidden);
  assert.deepEqual(backend.callsTo('isle_reports').at(-1).args, { deathId: null });
  await h.closePage(page);
});

test('deaths screenshot', async () => {
  const view = deathsView([
    death(1, { killer: { name: 'Rex', dino: 'Tyrannosaurus', growth: 0.8 }, lifeSeconds: 5400, verdict: 'fight', near: 2 }),
    death(2, { cause: 'fall', lifeSeconds: 700, verdict: 'fall', revive: { status: 'pending' } }),
    death(3, { cause: 'slay', lifeSeconds: 90000, reviveBlocker: 'Đã quá 48 giờ.' }),
  ]);
  const { page } = await openIsle(h, { clock: T, setup: (b) => b.answer('isle_deaths', view) });
  await clickNav(page, 'deaths');
  await until(page, () => document.querySelectorAll('#deaths-list article').length === 3);
  await h.screenshot(page, 'island-deaths');
  await h.closePage(page);
});

// What the member is writing on the deaths page (a revive request) or the
// report page (a report about a death) survives the page being announced
// again: a switch the page does not show changes (no announcement at all), a
// switch it shows changes (drawn again), the page's own button is clicked
// (loaded and drawn again). The text, the choice, the focus and the caret
// stay, and the report stays about its death.
const WRITING = [
  {
    page: 'deaths',
    open: async (page) => {
      await clickNav(page, 'deaths');
      await until(page, () => document.querySelectorAll('#deaths-list article').length === 2);
      await page.click('#deaths-list article:nth-child(1) .death-side button');
      await page.selectOption('.revive-form select', 'lag');
      assert.equal(await page.evaluate(reportButton), true);
    },
    field: '.revive-form textarea',
    choice: ['.revive-form select', 'lag'],
    calls: 'isle_deaths',
  },
  {
    page: 'report',
    open: async (page) => {
      await page.evaluate(() => window.__report.about(7));
      await until(page, () => !!document.querySelector('#report-form textarea'));
      await page.selectOption('#report-form select >> nth=1', 'R2');
    },
    field: '#report-form textarea',
    choice: ['#report-form select >> nth=1', 'R2'],
    calls: 'isle_reports',
    // Still about the death: its line and the way to a free report.
    about: () => !document.getElementById('report-free').hidden
      && /^Về lần chết lúc/.test(document.querySelector('#report-form > p')?.textContent ?? ''),
  },
];
const reportButton = () => [...document.querySelectorAll('#deaths-list .death-side > button')].some((b) => b.textContent === '🚩 Tố cáo');
// The click moves the focus to the button: the text and the choice stay.
const AGAIN = [
  { how: 'a switch the page does not show', switches: { queue: false, phone: false }, reloads: 0 },
  { how: 'a switch the deaths page shows (the report button)', switches: { isleReport: false }, pages: ['deaths'], reloads: 1,
    drawn: () => ![...document.querySelectorAll('#deaths-list .death-side > button')].some((b) => b.textContent === '🚩 Tố cáo') },
  { how: "the page's own button", click: true, reloads: 1, focusMoves: true },
];

for (const w of WRITING) {
  for (const a of AGAIN.filter((x) => !x.pages || x.pages.includes(w.page))) {
    test(`the ${w.page} page keeps what is being written over ${a.how}`, async () => {
      const killer = { name: 'Rex', dino: 'Rex', growth: 1 };
      const { page, backend, world } = await openIsle(h, {
        clock: T,
        setup: (b) => {
          b.on('isle_deaths', () => deathsView([death(7, { killer }), death(8, { cause: 'fall' })]));
          b.on('isle_reports', () => reportsView());
        },
      });
      await w.open(page);
      await page.fill(w.field, 'Kẹt trong đá lúc 21h');
      // The caret after "Kẹt".
      await page.$eval(w.field, (t) => t.setSelectionRange(3, 3));
      await barrier(page);
      const before = backend.callsTo(w.calls).length;
      if (a.click) await clickNav(page, w.page);
      else {
        world.state = { ...world.state, features: features(true, a.switches) };
        await backend.emit('state', world.state);
        const off = Object.keys(a.switches).map((k) => `off-${k}`);
        await until(page, (names) => names.every((n) => document.body.classList.contains(n)), off);
      }
      if (a.drawn) await until(page, a.drawn);
      await barrier(page);
      assert.equal(backend.callsTo(w.calls).length, before + a.reloads, 'loaded again');
      const field = await page.$eval(w.field, (t) => [t.value, t === document.activeElement, t.selectionStart, t.selectionEnd]);
      if (a.focusMoves) assert.equal(field[0], 'Kẹt trong đá lúc 21h');
      else assert.deepEqual(field, ['Kẹt trong đá lúc 21h', true, 3, 3]);
      assert.equal(await page.$eval(w.choice[0], (s) => s.value), w.choice[1]);
      if (w.about) {
        assert.equal(await page.evaluate(w.about), true, 'still about the death');
        assert.equal(backend.callsTo('isle_reports').at(-1).args.deathId, 7);
      }
      await h.closePage(page);
    });
  }
}
