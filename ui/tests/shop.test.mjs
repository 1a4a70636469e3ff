// The points shop and the skin chest of The Isle: what they draw from a view,
// the two-click purchase, roll and apply, and errors across reloads.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startHarness } from './harness.mjs';
import { text } from './fixtures.mjs';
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
const at = (ms) => new Date(NOW + ms).toISOString();

function shopView(overrides = {}) {
  return {
    enabled: true,
    balance: 950,
    earn: { perHour: 10, maxHoursPerDay: 8, massBonus: 1, perLifeDay: 20, maxLifeDays: 7, eventPrizes: [300, 200, 100], eventScored: 50, bossPrize: 0 },
    perks: { stableSlots: 0, skinCredits: 0, priorityUntil: null },
    quests: { day: '2025-02-09', list: [] },
    items: [
      { id: 'slot', kind: 'stableSlot', name: 'Ô chuồng', description: 'Thêm một ô', price: 500 },
      { id: 'prio', kind: 'queuePriority', name: 'Ưu tiên', description: '7 ngày', price: 1200 },
      { id: 'odd', kind: 'mystery', name: 'Khác', description: '', price: 0 },
    ],
    history: [{ delta: 30, reason: 'Chơi 3 giờ', at: at(-3600000) }, { delta: -1500, reason: 'Mua', at: at(-7200000) }],
    orders: [{ item: 'Đổi tên', status: 'pending', at: at(-60000) }, { item: 'X', status: 'refunded', at: at(-120000) }, { item: 'Y', status: 'lost', at: at(-180000) }],
    ...overrides,
  };
}

async function readShop(page, view) {
  return page.evaluate((v) => {
    if (v) window.__shop.render(v);
    const $ = (id) => document.getElementById(id);
    return {
      balance: $('shop-balance').textContent,
      chip: [$('tb-points').hidden, $('tb-points-n').textContent],
      badge: $('nav-shop-badge').hidden ? null : $('nav-shop-badge').textContent,
      earn: $('shop-earn').textContent,
      perks: [$('shop-perks').textContent, getComputedStyle($('shop-perks')).display],
      quests: $('shop-quests').hidden ? null : {
        day: $('shop-quests-day').textContent,
        rows: [...$('shop-quests-list').children].map((li) => [li.className, li.textContent, li.querySelector('.q-track i').style.width]),
      },
      items: [...$('shop-items').children].map((t) => {
        const b = t.querySelector('button');
        return [t.querySelector('.shop-icon').textContent, b.textContent, b.className, b.disabled, b.title];
      }),
      history: [...$('shop-history').children].map((li) => [li.firstElementChild?.className ?? li.className, li.textContent]),
      orders: [...$('shop-orders').children].map((li) => (li.children.length
        ? [...li.children].map((c) => c.className + ':' + c.textContent).slice(0, 2)
        : [li.className + ':' + li.textContent])),
      error: $('shop-error').textContent,
      status: [$('shop-status').className, $('shop-status').textContent],
    };
  }, view);
}

test('shop view: badge, earning rules, perks, quests, items, history and orders', async () => {
  const { page } = await openIsle(h, { clock: T });
  let r = await readShop(page, shopView());
  assert.equal(r.balance, '950');
  assert.deepEqual(r.chip, [false, '950']);
  assert.equal(r.badge, '950');
  assert.equal(r.earn, 'Kiếm điểm: 10/giờ chơi (tối đa 8 giờ mỗi ngày), 20/ngày dino sống được (tính khi dino chết, tối đa 7 ngày), sự kiện: 300 / 200 / 100 cho top 3, 50 cho người có điểm. Gõ !diem trong game để xem điểm.');
  assert.deepEqual(r.perks, ['', 'none']);
  assert.equal(r.quests, null);
  assert.deepEqual(r.items, [
    ['🦖', '500 điểm', 'ghost small', false, ''],
    ['⏩', '1.200 điểm', 'ghost small', true, 'Chưa đủ điểm'],
    ['🪙', '0 điểm', 'ghost small', false, ''],
  ]);
  assert.deepEqual(r.history.map((x) => x[0]), ['plus', 'minus']);
  // Dates on the member's clock (+7).
  assert.match(r.history[0][1], /^\+30Chơi 3 giờ.*14:00/);
  assert.match(r.history[1][1], /^-1\.500Mua/);
  assert.deepEqual(r.orders, [
    [':Đổi tên', 'small muted status-pending:đang chờ'],
    [':X', 'small muted status-refunded:đã hoàn điểm'],
    [':Y', 'small muted status-lost:lost'],
  ]);

  const badges = [[0, null, '0'], [999, '999', '999'], [1999, '1k', '1.999'], [12345, '12k', '12.345']];
  for (const [balance, badge, shown] of badges) {
    r = await readShop(page, shopView({ balance }));
    assert.deepEqual([r.badge, r.balance], [badge, shown], `balance ${balance}`);
  }

  r = await readShop(page, shopView({
    balance: 2000,
    earn: { perHour: 10, maxHoursPerDay: 8, massBonus: 2, perLifeDay: 20, maxLifeDays: 7, eventPrizes: [300], eventScored: 50, bossPrize: 1000 },
    perks: { stableSlots: 2, skinCredits: 0, priorityUntil: at(86400000) },
    quests: {
      day: '2025-02-09',
      list: [
        { kind: 'play', label: 'Chơi', have: 3, need: 2, points: 50, done: true },
        { kind: 'mass', label: 'Di cư', have: 10, need: 0, points: 20, done: false },
        { kind: 'kill', label: 'Săn', have: 1, need: 4, points: 5, done: false },
      ],
    },
  }));
  assert.equal(r.earn, 'Kiếm điểm: 10/giờ chơi (tối đa 8 giờ mỗi ngày; giờ chơi trong đợt đại di cư được tính x2), 20/ngày dino sống được (tính khi dino chết, tối đa 7 ngày), sự kiện: 300 cho top 1, 50 cho người có điểm; hạ boss: 1000 điểm chia theo sát thương. Gõ !diem trong game để xem điểm.');
  assert.match(r.perks[0], /^Bạn đang có: 2 ô chuồng mua thêm · ưu tiên hàng chờ tới .*15:00.*11/);
  assert.deepEqual(r.quests, {
    day: '(09/02/2025)',
    rows: [
      ['done', '✅Chơi (3/2 giờ)+50', '100%'],
      ['', '▫️Di cư (10/0 phút)+20', '0%'],
      ['', '▫️Săn (1/4)+5', '25%'],
    ],
  });

  r = await readShop(page, shopView({ perks: { stableSlots: 0, skinCredits: 3, priorityUntil: at(-1000) } }));
  assert.equal(r.perks[0], 'Bạn đang có: 3 lượt đổi màu');

  // A closed shop keeps the points and the lists but sells nothing.
  r = await readShop(page, shopView({ enabled: false, balance: 5000, history: [], orders: [] }));
  assert.equal(r.earn, 'Shop đang tắt. Điểm vẫn được giữ.');
  assert.equal(r.chip[0], true);
  assert.ok(r.items.every((i) => i[3] === true));
  assert.deepEqual(r.history, [['muted', 'Chưa có.']]);
  assert.deepEqual(r.orders, [['muted:Không có.']]);
  await h.closePage(page);
});

test('shop purchase: two clicks within 4 s, disarming, and errors across the reload', async () => {
  let view = shopView();
  let purchase = null;
  const { page, backend } = await openIsle(h, {
    clock: T,
    setup: (b) => b.on('isle_shop', ({ itemId }) => {
      if (itemId === null) {
        if (view instanceof Error) throw view;
        return structuredClone(view);
      }
      if (purchase instanceof Error) throw purchase;
      return purchase;
    }),
  });
  await page.clock.runFor(3500);
  await until(page, () => document.getElementById('shop-balance').textContent === '950');
  await clickNav(page, 'shop');
  const slot = '#shop-items .shop-item:nth-child(1) button';
  const odd = '#shop-items .shop-item:nth-child(3) button';
  const buys = () => backend.callsTo('isle_shop').filter((c) => c.args.itemId !== null);

  // A first click, then 4 s: the price again and nothing spent.
  await page.click(slot);
  assert.equal(await text(page, slot), 'Bấm lần nữa để mua');
  await page.clock.runFor(3999);
  assert.equal(await text(page, slot), 'Bấm lần nữa để mua');
  await page.clock.runFor(1);
  assert.equal(await text(page, slot), '500 điểm');
  await page.click(slot);
  await page.click(odd);
  assert.deepEqual([await text(page, slot), await text(page, odd)], ['500 điểm', 'Bấm lần nữa để mua']);
  await page.clock.runFor(4000);
  await barrier(page);
  assert.equal(buys().length, 0);

  // A refused purchase: its text stays over the successful reload.
  purchase = new Error('Chưa đủ điểm để mua.');
  view = shopView({ balance: 940 });
  await page.click(slot);
  await page.click(slot);
  await until(page, () => document.getElementById('shop-balance').textContent === '940');
  assert.deepEqual(buys().map((c) => c.args), [{ itemId: 'slot' }]);
  assert.equal(await text(page, '#shop-error'), 'Chưa đủ điểm để mua.');
  assert.equal(await text(page, slot), '500 điểm');

  // A refused purchase whose reload fails too: the reload's text.
  view = new Error('network error: down');
  await page.click(slot);
  await page.click(slot);
  await until(page, () => document.getElementById('shop-error').textContent === 'network error: down');

  // A good purchase: the confirmation, the error cleared by the reload.
  purchase = { message: 'Đã mua Ô chuồng.' };
  view = shopView({ balance: 1440 });
  await page.click(slot);
  await page.click(slot);
  await until(page, () => document.getElementById('shop-balance').textContent === '1.440');
  const r = await readShop(page);
  assert.deepEqual(r.status, ['small ok-text', '✓ Đã mua Ô chuồng.']);
  assert.equal(r.error, '');
  // A third quick click arms again instead of buying twice.
  await page.click(slot);
  await barrier(page);
  assert.equal(buys().length, 3);
  assert.equal(await text(page, slot), 'Bấm lần nữa để mua');
  await h.screenshot(page, 'island-shop');
  await h.closePage(page);
});

function chestView(overrides = {}) {
  return {
    enabled: true,
    balance: 1500,
    pullCost: 1000,
    pityGlitch: 50,
    sincePity: 10,
    rarities: { thuong: { label: 'Thường', color: '#aab' }, glitch: { label: 'Glitch', color: '#f0f' } },
    skins: [
      { id: 'a', name: 'Lửa', rarity: 'thuong', colors: { BodyColor: '#ff0000', EyesColor: '#00ff00', BackColor: '#123456' }, species: 'Rex', uses: 3, weight: 1, fits: true },
      { id: 'b', name: 'Băng', rarity: 'glitch', colors: {}, species: 'all', uses: 1, weight: 1, fits: false },
      { id: 'c', name: 'Đất', rarity: 'epic', colors: { MarkingsColor: '#0000ff' }, species: 'Utahraptor', uses: 2, weight: 998, fits: false },
    ],
    inventory: [{ skinId: 'a', uses: 2 }, { skinId: 'gone', uses: 1 }, { skinId: 'c', uses: 1 }],
    currentSpecies: 'Rex',
    ...overrides,
  };
}

async function readChest(page, view) {
  return page.evaluate((v) => {
    if (v) window.__gacha.render(v);
    const $ = (id) => document.getElementById(id);
    const tile = (t) => ({
      name: t.querySelector('.gacha-head b').textContent,
      rarity: [t.querySelector('.gacha-rarity').textContent, t.querySelector('.gacha-rarity').style.color],
      swatch: [...t.querySelectorAll('.gacha-swatch span')].map((s) => s.title),
      foot: [...t.querySelector('.gacha-foot').children].map((c) => (c.tagName === 'BUTTON' ? [c.textContent, c.className, c.disabled, c.title] : c.textContent)),
    });
    return {
      balance: $('gacha-balance').textContent,
      intro: $('gacha-intro').textContent,
      pull: [$('gacha-pull').textContent, $('gacha-pull').className, $('gacha-pull').disabled, $('gacha-pull').title],
      pity: $('gacha-pity').textContent,
      pityBar: $('gacha-pity').querySelector('i')?.style.width ?? null,
      invNote: $('gacha-inv-note').textContent,
      inventory: [...$('gacha-inventory').querySelectorAll('.gacha-item')].map(tile),
      invEmpty: $('gacha-inventory').querySelector('p')?.textContent ?? null,
      poolNote: $('gacha-pool-note').textContent,
      pool: [...$('gacha-pool').querySelectorAll('.gacha-item')].map(tile),
      result: $('gacha-result').textContent,
      status: $('gacha-status').textContent,
      error: $('gacha-error').textContent,
    };
  }, view);
}

test('skin chest view: chances, pity, roll button, inventory and pool', async () => {
  const { page } = await openIsle(h, { clock: T });
  let r = await readChest(page, chestView());
  assert.equal(r.balance, '1.500');
  assert.equal(r.intro, 'Quay 1 lần: 1.000 điểm. Màu + hoa văn được áp lên dino đang chơi (mỗi skin có số lượt dùng). Đổi màu do mod server làm, không đụng vào game.');
  assert.deepEqual(r.pull, ['Quay (1.000 điểm)', 'primary', false, '']);
  assert.equal(r.pity, 'Còn 40 lượt tới Glitch chắc chắn');
  assert.equal(r.pityBar, '20%');
  assert.equal(r.invNote, '(đang chơi: Rex)');
  assert.equal(r.poolNote, '(3 skin)');
  assert.deepEqual(r.pool.map((t) => t.foot), [['Rex · 3 lượt', '~0.1%'], ['Mọi loài · 1 lượt', '~0.1%'], ['Utahraptor · 2 lượt', '~99.8%']]);
  // Only the shown regions, in their order; an unknown rarity in grey.
  assert.deepEqual(r.pool[0].swatch, ['BodyColor', 'EyesColor']);
  assert.deepEqual(r.pool[2].rarity, ['epic', 'rgb(154, 164, 178)']);
  assert.deepEqual(r.inventory.map((t) => [t.name, t.rarity[0], t.swatch.length, t.foot]), [
    ['Lửa', 'Thường', 2, ['Còn 2 lượt', ['Áp dụng', 'ghost small', false, '']]],
    ['gone', 'Thường', 0, ['Còn 1 lượt', ['Áp dụng', 'ghost small', true, 'Skin này chỉ cho all']]],
    ['Đất', 'epic', 1, ['Còn 1 lượt', ['Áp dụng', 'ghost small', true, 'Skin này chỉ cho Utahraptor']]],
  ]);

  const chances = [
    [[1, 2], ['~33.3%', '~66.7%']],
    [[0, 5, 5], ['~0.1%', '~50%', '~50%']],
    [[0, undefined, -4], ['~0%', '~0%', '~0%']],
  ];
  for (const [weights, expect] of chances) {
    const skins = weights.map((weight, i) => ({ id: `s${i}`, name: `S${i}`, rarity: 'thuong', colors: {}, species: 'all', uses: 1, weight, fits: true }));
    r = await readChest(page, chestView({ skins, inventory: [] }));
    assert.deepEqual(r.pool.map((t) => t.foot[1]), expect, JSON.stringify(weights));
  }
  assert.equal(r.invEmpty, 'Chưa có skin nào. Quay hòm để nhận.');

  r = await readChest(page, chestView({ balance: 999, pityGlitch: 50, sincePity: 60, currentSpecies: '' }));
  assert.deepEqual(r.pull, ['Quay (1.000 điểm)', 'primary', true, 'Chưa đủ điểm']);
  assert.equal(r.pity, 'Còn 0 lượt tới Glitch chắc chắn');
  assert.equal(r.pityBar, '100%');
  assert.equal(r.invNote, '(vào game để áp skin)');
  r = await readChest(page, chestView({ pityGlitch: 0 }));
  assert.equal(r.pity, '');

  r = await readChest(page, chestView({ enabled: false }));
  assert.equal(r.intro, 'Hòm skin đang tắt.');
  assert.equal(r.pull[2], true);
  assert.deepEqual([r.inventory.length, r.invEmpty, r.pool.length, r.pity], [0, null, 0, '']);
  await h.closePage(page);
});

test('skin chest: roll and apply take two clicks each; a refusal outlives the reload', async () => {
  let view = chestView();
  let roll = null;
  let apply = null;
  const { page, backend } = await openIsle(h, {
    clock: T,
    setup: (b) => b.on('gacha_api', ({ method, path, body }) => {
      if (method === 'GET') return structuredClone(view);
      const answer = path === '/launcher/isle/gacha' ? roll : apply;
      if (answer instanceof Error) throw answer;
      return answer;
    }),
  });
  await page.clock.runFor(3500);
  await until(page, () => document.getElementById('gacha-balance').textContent === '1.500');
  await clickNav(page, 'gacha');
  const posts = () => backend.callsTo('gacha_api').filter((c) => c.args.method === 'POST').map((c) => c.args);

  await page.click('#gacha-pull');
  let r = await readChest(page);
  assert.deepEqual(r.pull.slice(0, 2), ['Bấm lần nữa để quay', 'primary armed']);
  await page.clock.runFor(4000);
  assert.deepEqual((await readChest(page)).pull.slice(0, 2), ['Quay (1.000 điểm)', 'primary']);
  await barrier(page);
  assert.deepEqual(posts(), []);

  // Both can be armed at once; the roll goes out alone.
  roll = { skin: { name: 'Băng', rarity: 'glitch' }, usesNow: 2 };
  view = chestView({ balance: 1400 });
  const applyA = '#gacha-inventory .gacha-item:nth-child(1) button';
  await page.click(applyA);
  await page.click('#gacha-pull');
  assert.equal(await text(page, applyA), 'Bấm lần nữa để áp');
  await page.click('#gacha-pull');
  await until(page, () => document.getElementById('gacha-balance').textContent === '1.400');
  r = await readChest(page);
  assert.equal(r.result, '🎉 Trúng: Băng (Glitch) — còn 2 lượt');
  assert.deepEqual(posts(), [{ method: 'POST', path: '/launcher/isle/gacha', body: null }]);

  // A refused apply: its text outlives the reload, and the roll's result goes.
  apply = new Error('Bạn chưa vào game.');
  view = chestView({ balance: 1300 });
  await page.click(applyA);
  await page.click(applyA);
  await until(page, () => document.getElementById('gacha-balance').textContent === '1.300');
  r = await readChest(page);
  assert.deepEqual([r.error, r.result, r.status], ['Bạn chưa vào game.', '', '']);
  assert.deepEqual(posts().at(-1), { method: 'POST', path: '/launcher/isle/gacha/apply', body: { skinId: 'a' } });

  // A refused roll likewise; a good apply then clears the error.
  roll = new Error('Chưa đủ điểm.');
  view = chestView({ balance: 1200 });
  await page.click('#gacha-pull');
  await page.click('#gacha-pull');
  await until(page, () => document.getElementById('gacha-balance').textContent === '1.200');
  assert.equal(await text(page, '#gacha-error'), 'Chưa đủ điểm.');
  apply = { ok: true };
  view = chestView({ balance: 1100 });
  await page.click(applyA);
  await page.click(applyA);
  await until(page, () => document.getElementById('gacha-balance').textContent === '1.100');
  r = await readChest(page);
  assert.deepEqual([r.error, r.status], ['', '✓ Đã gửi đổi màu cho dino đang chơi. Màu hiện sau giây lát.']);
  assert.ok(posts().every((p) => ['/launcher/isle/gacha', '/launcher/isle/gacha/apply'].includes(p.path)));
  await h.closePage(page);
});
