// The vitals page of The Isle: the growth explanation, the bars, warnings,
// nutrients and prime, and when it asks the back end.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startHarness } from './harness.mjs';
import { standardBackend, signedIn, SCUM, ISLE, until, eventually, STARTUP } from './fixtures.mjs';

let h;
before(async () => {
  h = await startHarness();
});
after(async () => {
  await h?.close();
});

async function openVitals(game = 'theisle', options = {}) {
  let world;
  const opened = await h.open('/index.html', {
    ...options,
    setup: (b) => {
      world = standardBackend(b, { state: signedIn(game, { games: game === 'scum' ? [SCUM] : [ISLE] }) });
      options.setup?.(b);
    },
  });
  await until(opened.page, (g) => !document.getElementById('main-view').hidden && document.body.dataset.game === g, game, STARTUP);
  return { ...opened, world };
}

const ADULT_LINE = 'Đã là adult: dinh dưỡng không còn làm lớn nhanh hơn, dino lớn theo thời gian. Các chất vẫn cho buff khác (hồi máu, thể lực, lành xương…).';
const MEASURING = ['muted', 'Đang đo tốc độ lớn (cần vài phút trong game).'];
const UNDER = ['Dưới 75%: lớn theo dinh dưỡng. Prime chốt ở 75%.', 'theo dinh dưỡng'];
const ADULT = ['Adult (từ 75%): lớn theo thời gian.', 'theo thời gian'];
const area = (k, g, extra = {}) => ({ k, n: 'Bãi Lầy', g, ...extra });

const whyCases = [
  { name: 'growth 0.7495 counts as adult', me: { growth: 0.7495 }, phase: ADULT, lines: [['', ADULT_LINE], MEASURING] },
  { name: 'growth 0.7494 does not', me: { growth: 0.7494 }, phase: UNDER, lines: [MEASURING] },
  { name: 'fully grown', me: { growth: 1 }, phase: ['Đã lớn hết (100%).', '100%'], lines: [['', ADULT_LINE]] },
  { name: 'no growth figure', me: {}, phase: ['', ''], lines: [] },
  { name: 'diet factor 1.5', me: { growth: 0.3 }, card: { grow: { dietFactor: 1.5 } }, lines: [['ok', 'Dinh dưỡng đang nhân tốc độ lớn x1.5 (con số của game).'], MEASURING] },
  { name: 'diet factor 2', me: { growth: 0.3 }, card: { grow: { dietFactor: 2 } }, lines: [['ok', 'Dinh dưỡng đang nhân tốc độ lớn x2 (con số của game).'], MEASURING] },
  { name: 'diet factor 1.001 has no ok class', me: { growth: 0.3 }, card: { grow: { dietFactor: 1.001 } }, lines: [['', 'Dinh dưỡng đang nhân tốc độ lớn x1 (con số của game).'], MEASURING] },
  { name: 'diet factor 10 gives no line', me: { growth: 0.3 }, card: { grow: { dietFactor: 10 } }, lines: [MEASURING] },
  { name: 'diet factor for an adult gives no line', me: { growth: 0.8 }, card: { grow: { dietFactor: 1.5 } }, lines: [['', ADULT_LINE], MEASURING] },
  {
    name: 'paused, malnourished, lacking two nutrients',
    me: { growth: 0.4 },
    card: { grow: { paused: true }, diet: { carb: 0.5, protein: 0.04, lipid: 0.01, malnutrition: true } },
    lines: [
      ['bad', '⏸ Game đang dừng lớn cho dino này (thường do bệnh, bị thương nặng hoặc sự kiện).'],
      ['bad', '⚠ Suy dinh dưỡng: lớn chậm lại và mất máu dần. Ăn đúng loại thức ăn của loài để hồi các chất.'],
      ['warn', 'Thiếu Đạm, Béo: đủ cả 3 chất thì lớn nhanh nhất (tối đa +300%).'],
      MEASURING,
    ],
  },
  { name: 'no-rule area, fast minutes used up', me: { growth: 0.5, area: area('norule', 2, { left: 0 }) }, lines: [['warn', 'Vùng no-rule Bãi Lầy: đã hết phút lớn nhanh x2 hôm nay.'], MEASURING] },
  { name: 'no-rule area with minutes left', me: { growth: 0.5, area: area('norule', 2, { left: 25, below: 0.6 }) }, lines: [['ok', 'Vùng no-rule Bãi Lầy: lớn nhanh x2, còn 25 phút hôm nay (tới 60%).'], MEASURING] },
  { name: 'no-rule area past its threshold', me: { growth: 0.8, area: area('norule', 2, { left: 25 }) }, lines: [['', ADULT_LINE], ['', 'Vùng no-rule Bãi Lầy: chỉ lớn nhanh x2 khi dưới 75%.'], MEASURING] },
  { name: 'no-rule area without a bonus', me: { growth: 0.5, area: area('norule', 1) }, lines: [['', 'Vùng no-rule Bãi Lầy: tốc độ lớn như thường.'], MEASURING] },
  { name: 'no-combat area slows growth', me: { growth: 0.5, area: area('nocombat', 0.5) }, lines: [['warn', 'Vùng cấm giao tranh Bãi Lầy: lớn chậm x0.5 khi ở trong vùng.'], MEASURING] },
  { name: 'another area kind says nothing', me: { growth: 0.5, area: area('admin', 3) }, lines: [MEASURING] },
  { name: 'a slow rate reads two decimals', me: { growth: 0.5, rates: { growthPerHour: 0.005 } }, lines: [['', 'Đang lớn 0.50%/giờ · tới 75% sau khoảng 50 giờ (đo trong 15 phút gần nhất).']] },
  { name: 'a rate close to adult', me: { growth: 0.745, rates: { growthPerHour: 0.01 } }, lines: [['', 'Đang lớn 1.0%/giờ · tới 75% sau khoảng 30 phút (đo trong 15 phút gần nhất).']] },
  {
    name: 'an adult rate with the species adult stage',
    me: { growth: 0.8, rates: { growthPerHour: 0.05 } },
    card: { grow: { minutes: { adult: 240 } } },
    lines: [['', ADULT_LINE], ['', 'Đang lớn 5.0%/giờ · tới 100% sau khoảng 4 giờ (đo trong 15 phút gần nhất).'], ['muted', 'Giai đoạn adult của loài này: 240 phút gốc (trước hệ số lớn của server).']],
  },
  { name: 'fully grown with a rate', me: { growth: 1, rates: { growthPerHour: 0.05 } }, lines: [['', ADULT_LINE], ['', 'Đang lớn 5.0%/giờ (đo trong 15 phút gần nhất).']] },
];

test('why the dinosaur grows as it does', async () => {
  const { page } = await openVitals();
  for (const c of whyCases) {
    const got = await page.evaluate(([me, card]) => window.__vitals.growthWhy(me, card), [c.me, c.card ?? null]);
    if (c.phase) assert.deepEqual([got.phase, got.tag], c.phase, `${c.name}: phase`);
    assert.deepEqual(got.lines.map((l) => [l.cls || '', l.text]), c.lines, c.name);
  }
  await h.closePage(page);
});

const readPage = (page) =>
  page.evaluate(() => {
    const $ = (id) => document.getElementById(id);
    return {
      species: $('vt-species').textContent,
      weight: $('vt-weight').textContent,
      growth: [$('vt-growth-n').textContent, $('vt-growth-bar').style.width],
      bars: [...document.querySelectorAll('#vt-bars .vt-bar')].map((b) => [b.firstChild.textContent, b.querySelector('.vt-n').textContent, b.classList.contains('low'), b.querySelector('.vt-extra')?.textContent ?? null]),
      warn: [...document.querySelectorAll('#vt-warn li')].map((l) => l.textContent),
      badge: !$('nav-vitals-warn').hidden,
      bleed: !$('vt-bleed').hidden,
      diet: [...document.querySelectorAll('#vt-diet-bars .vt-bar')].map((b) => [b.className, b.querySelector('.vt-n').textContent]),
      dietText: $('vt-diet-bars').textContent,
      dietTag: [$('vt-diet-tag').textContent, $('vt-diet-tag').className],
      dietNote: $('vt-diet-note').textContent,
      prime: [$('vt-prime').className, [...$('vt-prime').children].map((i) => (i.classList.contains('on') ? 1 : 0)).join('')],
      primeNote: $('vt-prime-note').textContent,
      why: [...document.querySelectorAll('#vt-why li')].length,
    };
  });

test('bars, warnings and the badge, nutrients and prime', async () => {
  const { page } = await openVitals();
  const conditions = [true, true, false, true, true, true, false, true, false, false];
  const cases = [
    {
      name: 'hungry, thirsty for hours, underwater, bleeding, no card yet',
      me: {
        species: 'Carnotaurus',
        weightKg: 1234.5,
        growth: 0.5,
        rates: { foodPerMin: 0.01, thirstPerMin: 0.0001 },
        vitals: { h: 0.3, s: 0.254, f: 0.5, t: 0.5, o: 0.3, bl: true },
      },
      card: null,
      expect: {
        species: 'Carnotaurus',
        weight: '≈ 1.234,5 kg',
        growth: ['50%', '50%'],
        bars: [
          ['Máu', '30%', false, null],
          ['Thể lực', '25%', true, null],
          ['No', '50%', false, 'hết sau ~50 phút'],
          ['Nước', '50%', false, 'hết sau ~83 giờ 20 phút'],
          ['Oxy', '30%', false, null],
        ],
        warn: ['🫧 Sắp hết oxy: lên khỏi nước.', '❤ Máu thấp: nằm nghỉ ở chỗ an toàn.'],
        badge: true,
        bleed: true,
        diet: [],
        dietText: 'Chưa đọc được (thẻ dino cập nhật mỗi 30 giây).',
        dietTag: ['', 'vt-tag'],
        primeNote: '',
        prime: ['prime-cells', '0000000000'],
      },
    },
    {
      name: 'food at 0.25 warns, full oxygen has no bar',
      me: { growth: 0.5, vitals: { h: 0.9, s: 1, f: 0.25, t: 0.26, o: 0.999 } },
      card: { diet: { carb: 0.9, protein: 0.2, lipid: 0.5, malnutrition: true }, prime: { conditions, eligible: false } },
      expect: {
        species: 'Dino',
        weight: '',
        bars: [['Máu', '90%', false, null], ['Thể lực', '100%', false, null], ['No', '25%', true, null], ['Nước', '26%', false, null]],
        warn: ['🍖 Sắp đói: tìm thức ăn.'],
        badge: true,
        bleed: false,
        diet: [['vt-bar nut-carb', '90%'], ['vt-bar nut-protein low', '20%'], ['vt-bar nut-lipid', '50%']],
        dietTag: ['Suy dinh dưỡng', 'vt-tag bad'],
        dietNote: 'Dưới 75%: các chất quyết định tốc độ lớn. Ăn đủ cả 3 chất (đúng thức ăn của loài) để lớn nhanh nhất.',
        prime: ['prime-cells', '1101110100'],
        primeNote: '6/10, cần 5 trước 75% (còn 25%).',
      },
    },
    {
      name: 'food at 0.26: no warning, the badge goes',
      me: { growth: 1.2, vitals: { h: 1, s: 1, f: 0.26, t: 1 } },
      card: { diet: { carb: 0.5, protein: 0.5, lipid: 0.5 }, prime: { conditions, eligible: true } },
      expect: {
        growth: ['120%', '100%'],
        warn: [],
        badge: false,
        dietTag: ['', 'vt-tag'],
        dietNote: 'Từ 75%: các chất không làm lớn nhanh hơn nữa, nhưng vẫn cho buff hồi máu, thể lực, lành xương.',
        prime: ['prime-cells eligible', '1101110100'],
        primeNote: '✓ Đủ điều kiện Prime.',
      },
    },
    {
      name: 'past 75% without prime',
      me: { growth: 0.8, vitals: { h: 1 } },
      card: { prime: { conditions: [true, false, true], eligible: false } },
      expect: { bars: [['Máu', '100%', false, null]], primeNote: '2/10: đã qua 75%, Prime đã chốt.', prime: ['prime-cells', '1010000000'] },
    },
  ];
  for (const c of cases) {
    await page.evaluate(([me, card]) => window.__vitals.render(me, card), [c.me, c.card]);
    const got = await readPage(page);
    for (const [key, value] of Object.entries(c.expect)) assert.deepEqual(got[key], value, `${c.name}: ${key}`);
  }
  await h.closePage(page);
});

test('the page asks every 2 s while it shows, the card at most every 30 s', async () => {
  const replies = [{ me: { growth: 0.5, species: 'Pteranodon' }, gameZones: { rev: 'abc', zones: [] } }];
  const { page, backend } = await openVitals('theisle', {
    clock: Date.now(),
    setup: (b) => {
      b.on('isle_hud_api', () => replies.shift() ?? { me: { growth: 0.5, species: 'Pteranodon' } });
      b.answer('isle_dino', { current: { diet: { carb: 0.5, protein: 0.5, lipid: 0.5 } } });
    },
  });
  await page.clock.runFor(6000);
  assert.equal(backend.callsTo('isle_hud_api').length, 0, 'nothing while the page is hidden');
  await page.click('#nav [data-page="vitals"]');
  await until(page, () => document.getElementById('vt-species').textContent === 'Pteranodon');
  assert.equal(backend.callsTo('isle_dino').length, 1);
  await page.clock.runFor(2000);
  await eventually(() => backend.callsTo('isle_hud_api').length === 2, 'the next tick');
  assert.deepEqual(backend.callsTo('isle_hud_api').map((c) => c.args.zones), [null, 'abc']);
  await until(page, () => document.querySelectorAll('#vt-diet-bars .vt-bar').length === 3);
  await page.clock.runFor(26000);
  await eventually(() => backend.callsTo('isle_hud_api').length === 15, 'ticks');
  assert.equal(backend.callsTo('isle_dino').length, 1);
  await page.clock.runFor(4000);
  await eventually(() => backend.callsTo('isle_dino').length === 2, 'the card after 30 s');
  // Opening the page again fetches the card afresh.
  await page.click('#nav [data-page="vitals"]');
  await eventually(() => backend.callsTo('isle_dino').length === 3, 'the card on opening');
  // Another page: no more calls.
  await page.click('#nav [data-page="play"]');
  const count = backend.callsTo('isle_hud_api').length;
  await page.clock.runFor(6000);
  assert.equal(backend.callsTo('isle_hud_api').length, count);
  await h.closePage(page);
});

test('nothing is asked while SCUM is selected', async () => {
  const { page, backend } = await openVitals('scum', { clock: Date.now(), setup: (b) => b.answer('isle_hud_api', { me: {} }) });
  await page.evaluate(() => window.showPage('vitals'));
  await page.clock.runFor(6000);
  assert.equal(backend.callsTo('isle_hud_api').length, 0);
  assert.equal(backend.callsTo('isle_dino').length, 0);
  await h.closePage(page);
});

test('a failed read shows its text without "Error:"; the prime button opens the dinosaur page', async () => {
  for (const [error, shown] of [
    ['Error: Không thấy dino của bạn trong game.', 'Không thấy dino của bạn trong game.'],
    ['Error:  ', 'Chưa đọc được dino của bạn.'],
    ['Tính năng đang tắt.', 'Tính năng đang tắt.'],
  ]) {
    const { page } = await openVitals('theisle', { setup: (b) => b.fail('isle_hud_api', error) });
    await page.click('#nav [data-page="vitals"]');
    await until(page, () => !document.getElementById('vt-error').hidden);
    assert.equal(await page.$eval('#vt-error', (e) => e.textContent), shown);
    assert.equal(await page.$eval('#vt-body', (e) => e.hidden), true);
    await h.closePage(page);
  }
  const { page } = await openVitals('theisle', { setup: (b) => b.answer('isle_hud_api', { me: { growth: 0.2 } }) });
  await page.click('#nav [data-page="vitals"]');
  await until(page, () => !document.getElementById('vt-body').hidden);
  await page.click('#vt-prime-open');
  await until(page, () => !document.querySelector('section.page[data-page="dino"]').hidden);
  await h.closePage(page);
});

test('screenshot of the vitals page', async () => {
  const { page } = await openVitals('theisle', {
    setup: (b) => {
      b.answer('isle_hud_api', {
        me: {
          species: 'Carnotaurus',
          weightKg: 2310,
          growth: 0.62,
          rates: { growthPerHour: 0.018, foodPerMin: 0.004, thirstPerMin: 0.006 },
          vitals: { h: 0.82, s: 0.64, f: 0.22, t: 0.47, o: 1, bl: false },
          area: { k: 'norule', n: 'Thung Lũng Đỏ', g: 1.5, left: 12 },
        },
      });
      b.answer('isle_dino', { current: { diet: { carb: 0.7, protein: 0.45, lipid: 0.03 }, grow: { dietFactor: 1.62 }, prime: { conditions: [true, true, false, true, false, true, false, false, false, false], eligible: false } } });
    },
  });
  await page.click('#nav [data-page="vitals"]');
  await until(page, () => !document.getElementById('vt-body').hidden);
  // The card lands with its own call; the next tick draws it.
  await until(page, () => document.querySelectorAll('#vt-diet-bars .vt-bar').length === 3);
  await page.evaluate(() => document.fonts.ready);
  await h.screenshot(page, 'vitals-page');
  await h.closePage(page);
});
