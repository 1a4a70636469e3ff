// The rules page, the server features page and the tips of SCUM: the small
// mark-up, the diacritic-blind search, the table of contents, loading rules.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startHarness } from './harness.mjs';
import { features, signedIn, SCUM, text, settle } from './fixtures.mjs';
import { openIsle, openScum, barrier, clickNav, until } from './island.mjs';

let h;
before(async () => {
  h = await startHarness();
});
after(async () => {
  await h?.close();
});

const RULES = {
  intro: ['Luật chung cho **mọi người**.', '- một', '- hai'],
  sections: [
    {
      title: 'Chung / General',
      text: ['a', '- b', '- c', 'd', '- e'],
      rules: [
        { id: 'C1', text: 'Không dùng `hack` và *cheat*', extra: ['- ví dụ: aimbot', '- wallhack'] },
        { id: 'C2', text: 'Tôn trọng <script>alert(1)</script> & "người" khác', extra: [] },
      ],
      en: 'Be **nice**.',
    },
    { title: 'Săn mồi', text: [], rules: [{ id: 'H1', text: 'Luật săn: không giết bừa', extra: [] }, { id: 'H2', text: 'Đi đường dài', extra: ['Điều kiện khác'] }], en: '' },
  ],
};

const readRules = (page) => page.evaluate(() => ({
  intro: document.getElementById('rules-intro').innerHTML,
  toc: [...document.querySelectorAll('#rules-toc a')].map((a) => [a.getAttribute('href'), a.textContent]),
  sections: [...document.querySelectorAll('#rules-body > section')].map((s) => [s.id, s.querySelector('h3').textContent, [...s.querySelectorAll('.rule-id')].map((r) => r.textContent).join(','), !!s.querySelector('.rules-en')]),
  body: document.getElementById('rules-body').textContent,
  scripts: document.querySelectorAll('#rules-body script, #rules-intro script').length,
  state: document.getElementById('rules-state').textContent,
}));

test('rules: mark-up, contents, search without diacritics, text that holds mark-up', async () => {
  const { page, backend } = await openScum(h, { setup: (b) => b.answer('rules_get', RULES) });
  await clickNav(page, 'rules');
  await until(page, () => document.querySelectorAll('#rules-body > section').length === 2);
  assert.deepEqual(backend.callsTo('rules_get')[0].args, { game: 'scum' });
  let r = await readRules(page);
  assert.equal(r.intro, '<p>Luật chung cho <b>mọi người</b>.</p><ul><li>một</li><li>hai</li></ul>');
  assert.equal(r.state, 'Vi phạm bị nhắc nhở, kick hoặc cấm tuỳ mức độ. Thắc mắc thì mở ticket trên Discord.');
  assert.deepEqual(r.toc, [['#rules-sec-0', 'Chung'], ['#rules-sec-1', 'Săn mồi']]);
  assert.deepEqual(r.sections, [['rules-sec-0', 'Chung / General', 'C1,C2', true], ['rules-sec-1', 'Săn mồi', 'H1,H2', false]]);
  const sec0 = await page.$eval('#rules-sec-0', (s) => ({
    text: [...s.children].slice(1, -2).map((e) => e.outerHTML).join(''),
    rule1: s.querySelector('.rule-text').innerHTML,
    rule2: s.querySelectorAll('.rule-text')[1].innerHTML,
    en: s.querySelector('.rules-en').innerHTML,
  }));
  // a, - b, - c, d, - e: a paragraph, a list of two, a paragraph, a list of one.
  assert.equal(sec0.text, '<p>a</p><ul><li>b</li><li>c</li></ul><p>d</p><ul><li>e</li></ul>');
  assert.equal(sec0.rule1, 'Không dùng <code>hack</code> và <i>cheat</i><div class="rule-extra"><ul><li>ví dụ: aimbot</li><li>wallhack</li></ul></div>');
  assert.equal(sec0.rule2, 'Tôn trọng &lt;script&gt;alert(1)&lt;/script&gt; &amp; "người" khác');
  assert.equal(sec0.en, 'Be <b>nice</b>.');
  assert.equal(r.scripts, 0);

  const search = async (q) => {
    await page.fill('#rules-search', q);
    return readRules(page);
  };
  // "luat" finds "Luật" (one rule of the second section); the title match
  // "chung" keeps every rule of its section; the contents and the English
  // line go while a query is typed.
  r = await search('luat');
  assert.deepEqual(r.sections, [['rules-sec-1', 'Săn mồi', 'H1', false]]);
  assert.deepEqual(r.toc, []);
  r = await search('  CHUNG ');
  assert.deepEqual(r.sections, [['rules-sec-0', 'Chung / General', 'C1,C2', false]]);
  r = await search('đieu kien');
  assert.deepEqual(r.sections, [['rules-sec-1', 'Săn mồi', 'H2', false]]);
  r = await search('h1');
  assert.deepEqual(r.sections.map((s) => s[2]), ['H1']);
  r = await search(' <b>không có</b>');
  assert.deepEqual(r.sections, []);
  assert.equal(r.body, 'Không thấy điều luật nào khớp " <b>không có</b>".');
  assert.equal(await page.$$eval('#rules-body b', (b) => b.length), 0);
  r = await search('');
  assert.equal(r.toc.length, 2);

  // A contents link scrolls inside the page instead of navigating.
  const url = page.url();
  await page.click('#rules-toc a[href="#rules-sec-1"]');
  assert.equal(page.url(), url);

  // Shown rules are not asked again; a failure empties the page.
  await clickNav(page, 'rules');
  await barrier(page);
  assert.equal(backend.callsTo('rules_get').length, 1);
  await h.screenshot(page, 'island-rules');
  await h.closePage(page);
});

// In the page before its scripts: the page's half-second start timers wait
// until the test lets them run, as a busy machine may delay them.
function holdStartTimers() {
  const later = window.setTimeout;
  window.__heldTimers = [];
  window.setTimeout = (fn, ms, ...args) => {
    if (ms !== 500) return later(fn, ms, ...args);
    window.__heldTimers.push(() => fn(...args));
    return 0;
  };
}

test('rules: a game change reloads while the page shows; a failed load says so', async () => {
  let world;
  const { page, backend } = await openScum(h, {
    init: holdStartTimers,
    state: signedIn('scum', { games: [SCUM] }),
    storage: { page: 'rules' },
    setup: (b) => b.on('rules_get', ({ game }) => {
      if (game === 'dayz') throw new Error('Game không hợp lệ');
      return { intro: [`${game}`], sections: [{ title: game, text: [], rules: [{ id: 'X', text: game, extra: [] }], en: '' }] };
    }),
  });
  // The page was shown at start; its start timer waits, and the game drawn
  // again (as every state draws it) loads it first.
  await page.evaluate(() => { document.body.dataset.game = 'scum'; });
  await until(page, () => document.getElementById('rules-intro').textContent === 'scum');
  await page.evaluate(() => { document.body.dataset.game = 'dayz'; });
  await until(page, () => document.getElementById('rules-state').textContent.startsWith('Chưa tải'));
  assert.equal(await text(page, '#rules-state'), 'Chưa tải được luật (Game không hợp lệ). Xem trên website, mục Luật.');
  assert.deepEqual([await text(page, '#rules-body'), await text(page, '#rules-toc')], ['', '']);
  // The start's timer comes only now: the game change has loaded already.
  await page.evaluate(() => window.__heldTimers.splice(0).forEach((run) => run()));
  await settle(page);
  assert.equal(await text(page, '#rules-state'), 'Chưa tải được luật (Game không hợp lệ). Xem trên website, mục Luật.');
  await page.evaluate(() => { document.body.dataset.game = 'scum'; });
  await until(page, () => document.getElementById('rules-body').textContent === 'scumXscum');
  assert.deepEqual(backend.callsTo('rules_get').map((c) => c.args.game), ['scum', 'dayz', 'scum']);
  await h.closePage(page);
});

const FEATURES_VIEW = {
  intro: ['Server có **nhiều** tính năng.'],
  sections: [
    { title: 'Tính năng chuồng', text: ['Cất dino', '- Lấy ra khi cần'], rules: [{ text: 'Tối đa 3 ô' }] },
    { title: 'Sự kiện', text: ['Mỗi tuần'], rules: [{ text: 'Thưởng *điểm* cho `top 3`' }, { text: 'Đăng ký trước' }] },
  ],
};

test('features page: load, search with diacritics folded, a title match keeps its section, no match', async () => {
  const { page, backend } = await openIsle(h, { setup: (b) => b.answer('features_get', FEATURES_VIEW) });
  await clickNav(page, 'features');
  await until(page, () => document.querySelectorAll('#features-body > section').length === 2);
  assert.deepEqual(backend.callsTo('features_get')[0].args, { game: 'theisle' });
  const read = () => page.evaluate(() => ({
    intro: document.getElementById('features-intro').innerHTML,
    toc: [...document.querySelectorAll('#features-toc a')].map((a) => [a.getAttribute('href'), a.textContent]),
    sections: [...document.querySelectorAll('#features-body > section')].map((s) => [s.id, s.innerHTML]),
    body: document.getElementById('features-body').textContent,
    state: document.getElementById('features-state').textContent,
  }));
  let r = await read();
  assert.equal(r.intro, '<p>Server có <b>nhiều</b> tính năng.</p>');
  assert.equal(r.state, 'Hỏi thêm: tag bot trên Discord, hoặc mở ticket khi cần staff.');
  assert.deepEqual(r.toc, [['#features-sec-0', 'Tính năng chuồng'], ['#features-sec-1', 'Sự kiện']]);
  assert.deepEqual(r.sections[1], ['features-sec-1', '<h3>Sự kiện</h3><p>Mỗi tuần</p><p>Thưởng <i>điểm</i> cho <code>top 3</code></p><p>Đăng ký trước</p>']);

  await page.fill('#features-search', 'TINH NANG');
  r = await read();
  assert.deepEqual(r.sections, [['features-sec-0', '<h3>Tính năng chuồng</h3><p>Cất dino</p><ul><li>Lấy ra khi cần</li></ul><p>Tối đa 3 ô</p>']]);
  assert.deepEqual(r.toc, []);
  await page.fill('#features-search', 'dang ky');
  r = await read();
  assert.deepEqual(r.sections, [['features-sec-1', '<h3>Sự kiện</h3><p>Đăng ký trước</p>']]);
  await page.fill('#features-search', 'Đà <i>x</i>');
  r = await read();
  assert.equal(r.body, 'Không thấy tính năng nào khớp "Đà <i>x</i>".');
  assert.equal(await page.$$eval('#features-body i', (i) => i.length), 0);

  backend.fail('features_get', 'network error: down');
  await clickNav(page, 'features');
  await until(page, () => document.getElementById('features-state').textContent.startsWith('Chưa'));
  r = await read();
  assert.equal(r.state, 'Chưa tải được (network error: down). Xem trên website, mục Tính năng.');
  assert.deepEqual([r.sections, r.toc], [[], []]);
  await h.closePage(page);
});

function tipsView(overrides = {}) {
  return {
    enabled: true,
    tips: [
      { id: 't1', title: 'Một', body: 'b1', page: 'radio', seen: false },
      { id: 't2', title: 'Hai', body: 'b2', page: '', seen: true },
      { id: 't3', title: 'Ba', body: 'b3', page: 'map', seen: false },
      { id: 't4', title: 'Bốn', body: 'b4', page: 'other', seen: false },
    ],
    ...overrides,
  };
}

test('tips: the card cycles through unread tips, marks, switches off and opens pages', async () => {
  let view = tipsView();
  const { page, backend } = await openScum(h, {
    setup: (b) => {
      b.on('tips_get', () => structuredClone(view));
      b.on('tips_set', ({ enabled, seen }) => {
        if (seen) view.tips.find((t) => t.id === seen).seen = true;
        if (enabled !== null) view.enabled = enabled;
        return structuredClone(view);
      });
    },
  });
  // Loaded with the play page shown at start; the state of the same sign-in
  // changes nothing.
  await backend.emit('state', signedIn('scum', { games: [SCUM] }));
  await until(page, () => !document.getElementById('tip-card').hidden);
  const read = () => page.evaluate(() => ({
    title: document.getElementById('tip-card').hidden ? null : document.getElementById('tip-title').textContent,
    open: document.getElementById('tip-open').hidden ? null : document.getElementById('tip-open').textContent,
    next: !document.getElementById('tip-next').hidden,
    badge: document.getElementById('nav-tips-badge').hidden ? null : document.getElementById('nav-tips-badge').textContent,
    checked: document.getElementById('tips-enabled').checked,
    list: [...document.querySelectorAll('#tips-list li')].map((li) => [li.className, li.querySelector('b').textContent]),
  }));
  let r = await read();
  assert.deepEqual(r, {
    title: 'Một', open: 'Mở Bộ đàm', next: true, badge: '3', checked: true,
    list: [['', 'Một'], ['seen', '✓ Hai'], ['', 'Ba'], ['', 'Bốn']],
  });
  // Four clicks with three unread tips: the second unread tip.
  for (let i = 0; i < 4; i++) await page.click('#tip-next');
  r = await read();
  assert.deepEqual([r.title, r.open], ['Ba', 'Mở Bản đồ clan']);
  await page.click('#tip-next');
  assert.deepEqual([(await read()).title, (await read()).open], ['Bốn', 'Mở trang']);

  await page.click('#tip-seen');
  await until(page, () => document.getElementById('nav-tips-badge').textContent === '2');
  assert.deepEqual(backend.callsTo('tips_set')[0].args, { enabled: null, seen: 't4' });

  await page.click('#tip-open');
  assert.equal(await page.$eval('section[data-page="map"]', (s) => s.hidden), false);
  await clickNav(page, 'play');

  await page.click('#tip-off');
  await until(page, () => document.getElementById('tip-card').hidden);
  r = await read();
  assert.deepEqual([r.badge, r.checked, r.list.length], [null, false, 4]);
  assert.deepEqual(backend.callsTo('tips_set')[1].args, { enabled: false, seen: null });

  // A refused save shows on the tips page.
  backend.fail('tips_set', 'not logged in');
  await clickNav(page, 'tips');
  await page.click('#tips-enabled');
  await until(page, () => document.getElementById('tips-error').textContent === 'not logged in');
  assert.deepEqual(backend.callsTo('tips_set').at(-1).args, { enabled: true, seen: null });

  // A heartbeat's state does not reload; the switch coming back on does.
  const n = backend.callsTo('tips_get').length;
  await backend.emit('state', signedIn('scum', { games: [SCUM] }));
  await barrier(page);
  assert.equal(backend.callsTo('tips_get').length, n);
  await backend.emit('state', signedIn('scum', { games: [SCUM], features: features(true, { tips: false }) }));
  await backend.emit('state', signedIn('scum', { games: [SCUM] }));
  await barrier(page);
  assert.equal(backend.callsTo('tips_get').length, n + 1);

  // One unread tip: no "Mẹo khác".
  view = tipsView({ tips: [{ id: 'x', title: 'X', body: '', page: '', seen: false }] });
  await page.evaluate(() => document.querySelector('#nav button[data-page="play"]').click());
  await backend.emit('state', signedIn('scum', { games: [SCUM], loggedIn: false }));
  await backend.emit('login-complete');
  await until(page, () => document.getElementById('tip-title').textContent === 'X');
  r = await read();
  assert.deepEqual([r.next, r.open], [false, null]);
  await h.closePage(page);
});
