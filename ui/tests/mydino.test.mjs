// The my-dinosaur page of The Isle: the prime conditions and their summary,
// the current dinosaur's blocks, mutation chips, the server's mutation list,
// the past lives, when it loads, and the end-dinosaur action on a virtual
// clock.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startHarness } from './harness.mjs';
import { settle } from './fixtures.mjs';
import { openIsle, clickNav, until, barrier } from './island.mjs';

let h;
before(async () => {
  h = await startHarness();
});
after(async () => {
  await h?.close();
});

const T = Date.parse('2026-03-10T08:00:00Z');
const conditions = (...met) => Array.from({ length: 10 }, (_, i) => met.includes(i + 1));

function dino(overrides = {}) {
  return {
    species: 'Tyrannosaurus',
    female: true,
    growth: 0.74,
    elder: 2,
    updatedAt: '2026-03-10T07:59:30Z',
    prime: { conditions: conditions(3, 4, 9), eligible: false },
    diet: { carb: 0.95, protein: 0.5, lipid: 0.891, malnutrition: true },
    mutations: { own: ['Hematophagy', 'reinforced tendons'], parent: ['Cellular Regeneration'], elder: [], unlock: [] },
    unlock: ['Osteosclerosis'],
    visits: { migration: ['Vịnh Bắc'], patrol: [] },
    ...overrides,
  };
}

const SERVER_MUTATIONS = [
  { name: 'Hematophagy', vi: 'Hút máu', effect: 'Hồi máu khi cắn', value: 0.15, defaultValue: 0.1, off: false },
  { name: 'Reinforced Tendons', vi: 'Gân chắc', effect: null, value: 0.125, defaultValue: 0.125, off: true },
  { name: 'Osteosclerosis', effect: 'Xương cứng', value: null, defaultValue: null, off: false },
];

function reply(current = dino(), overrides = {}) {
  return {
    current,
    mutations: SERVER_MUTATIONS,
    massPlaces: [],
    lives: [
      { at: '2026-03-08T10:00:00Z', dino: 'Allosaurus', seconds: 90000, growthStart: 0.1, growth: 1, prime: true, primeConditions: 6, elder: 1, mutations: ['A', 'B'] },
      { at: '2026-03-09T10:00:00Z', dino: null, seconds: 5400, growthStart: 0.25, growth: null, prime: false, primeConditions: 3, elder: 0, mutations: [] },
      { at: '2026-03-09T12:00:00Z', dino: 'Troodon', seconds: 'x', growthStart: 0.3, growth: 0.4, prime: false, primeConditions: null, elder: null, mutations: null },
    ],
    ...overrides,
  };
}

async function openDino({ answer = reply(), setup } = {}) {
  let current = answer;
  const opened = await openIsle(h, {
    clock: T,
    setup: (b) => {
      b.on('isle_dino', () => structuredClone(current));
      setup?.(b);
    },
  });
  await clickNav(opened.page, 'dino');
  await until(opened.page, () => document.getElementById('dino-now').children.length > 0);
  return { ...opened, setAnswer: (a) => (current = a) };
}

const states = (page, current, places) => page.evaluate(([c, p]) => window.__primeStates(c, p), [current, places]);

test('prime condition states: each condition met or not, with what can still be done', async () => {
  const { page } = await openDino();
  const none = await states(page, dino({ prime: { conditions: conditions() }, growth: 0.3, diet: null, visits: null, species: null }), []);
  assert.deepEqual(none.map((s) => [s.n, s.state, s.text]), [
    [1, 'todo', 'Còn kịp: đưa dino tới một vùng sanctuary (vùng cho con non) trước khi lớn.'],
    [2, 'lost', 'Chỉ đạt lúc mới nở: dino này không nở từ ổ trứng của người khác.'],
    [3, 'todo', 'Ăn đủ cả ba nhóm chất và giữ ở mức cao.'],
    [4, 'todo', 'Chưa có đợt đại di cư nào đang mở: game tự mở, xem 🦕 tím trên bản đồ.'],
    [5, 'todo', '0/2: chưa ghé vùng di cư nào trong đời này.'],
    [6, 'todo', '0/4: chưa ghé vùng tuần tra nào trong đời này.'],
    [7, 'lost', 'Dino đã từng bị vô sinh: không còn đạt được trong đời này.'],
    [8, 'lost', 'Dino đã từng bị co giật (ăn đồng loại): không còn đạt được trong đời này.'],
    [9, 'todo', 'Nuôi một con non cùng loài (đi theo bạn) lớn tới Subadult.'],
    [10, 'lost', 'Chỉ tính với Hypsi, Troodon, Beipi, Dryo, Deino; dino này là ?.'],
  ]);

  const cases = [
    [dino({ growth: 0.5, prime: { conditions: conditions() } }), [], 1, 'lost', 'Dino đã lớn (50%): điều kiện này chỉ đạt khi còn con non.'],
    [dino({ growth: null, prime: { conditions: conditions() } }), [], 1, 'todo', 'Còn kịp: đưa dino tới một vùng sanctuary (vùng cho con non) trước khi lớn.'],
    [dino({ prime: { conditions: conditions() } }), [], 3, 'progress', 'Đang: tinh bột 95% · đạm 50% · béo 89%. Còn thiếu: β đạm 50%, γ béo 89%. Đang suy dinh dưỡng.'],
    [dino({ prime: { conditions: conditions() }, diet: { carb: 0.9, protein: 1, lipid: null } }), [], 3, 'progress', 'Đang: tinh bột 90% · đạm 100% · béo ?. Cả ba đều cao, giữ như vậy.'],
    [dino({ prime: { conditions: conditions() } }), ['Sông Lớn', 'Đồi Cát'], 4, 'todo', 'Đại di cư đang mở ở: Sông Lớn, Đồi Cát (🦕 tím trên bản đồ). Tới đó là đạt.'],
    [dino({ prime: { conditions: conditions() }, visits: { migration: ['A', 'B'] } }), [], 5, 'progress', 'Đã ghé 2/2: A, B. Còn 0 vùng khác (ghé lại vùng cũ không tính).'],
    [dino({ prime: { conditions: conditions() }, visits: { migration: 'A', patrol: ['P1'] } }), [], 5, 'todo', '0/2: chưa ghé vùng di cư nào trong đời này.'],
    [dino({ prime: { conditions: conditions() }, visits: { patrol: ['P1'] } }), [], 6, 'progress', 'Đã ghé 1/4: P1. Còn 3 vùng khác (ghé lại vùng cũ không tính).'],
    [dino({ prime: { conditions: conditions() }, species: 'Deinosuchus' }), [], 10, 'todo', 'Loài này có tính: game sẽ đánh dấu.'],
    [dino({ prime: { conditions: conditions() } }), [], 10, 'lost', 'Chỉ tính với Hypsi, Troodon, Beipi, Dryo, Deino; dino này là Tyrannosaurus.'],
    [dino({ prime: { conditions: conditions(2) } }), [], 2, 'done', 'Đã đạt'],
    [dino({ prime: { conditions: [...conditions(), false] } }), [], 11, 'todo', ''],
  ];
  for (const [current, places, n, state, text] of cases) {
    const got = (await states(page, current, places))[n - 1];
    assert.deepEqual(got, { n, state, text }, `condition ${n}`);
  }
});

async function readPrime(page) {
  return page.evaluate(() => {
    const block = [...document.querySelectorAll('#dino-now .dino-block')].find((b) => b.querySelector('h3').textContent === 'Prime');
    if (!block) return null;
    return {
      summary: [block.querySelector('p').className, block.querySelector('p').textContent],
      items: [...block.querySelectorAll('.prime-list > li')].map((li) => [li.className, li.textContent]),
    };
  });
}

test('prime summary: 3 met and 2 open below 75% growth, then past 75%, too few left, and eligible', async () => {
  const { page, setAnswer, pageProblems } = await openDino();
  // Growth 74 %: conditions 3, 4 and 9 met; 5 and 6 still open; 1, 2, 7, 8
  // and 10 lost.
  const first = await readPrime(page);
  assert.deepEqual(first.summary, ['', '3/10 điều kiện (cần 5, chốt khi đạt 75% growth). Còn 2 điều kiện có thể làm: cần thêm 2.']);
  assert.deepEqual(first.items, [
    ['lost', '✕Ghé sanctuary khi còn con nonDino đã lớn (74%): điều kiện này chỉ đạt khi còn con non.'],
    ['lost', '✕Nở từ ổ trứng của người chơi khácChỉ đạt lúc mới nở: dino này không nở từ ổ trứng của người khác.'],
    ['ok', '✓Ăn đủ chất (Perfect Diet: đủ cả α, β, γ)'],
    ['ok', '✓Ghé vùng đại di cư (🦕 tím trên bản đồ)'],
    ['', '◐Ghé 2 vùng di cư khác nhauĐã ghé 1/2: Vịnh Bắc. Còn 1 vùng khác (ghé lại vùng cũ không tính).'],
    ['', '·Ghé 4 vùng tuần tra khác nhau0/4: chưa ghé vùng tuần tra nào trong đời này.'],
    ['lost', '✕Chưa từng bị vô sinhDino đã từng bị vô sinh: không còn đạt được trong đời này.'],
    ['lost', '✕Chưa từng bị co giật (không ăn đồng loại)Dino đã từng bị co giật (ăn đồng loại): không còn đạt được trong đời này.'],
    ['ok', '✓Nuôi con non lên Subadult'],
    ['lost', '✕Chơi Hypsi, Troodon, Beipi, Dryo hoặc DeinoChỉ tính với Hypsi, Troodon, Beipi, Dryo, Deino; dino này là Tyrannosaurus.'],
  ]);

  const cases = [
    [dino({ growth: 0.75 }), '3/10 điều kiện: dino đã qua 75% growth nên không prime được nữa trong đời này.', ''],
    [dino({ prime: { conditions: conditions(3, 4), eligible: false } }), '2/10 điều kiện (cần 5, chốt khi đạt 75% growth). Còn 3 điều kiện có thể làm: cần thêm 3.', ''],
    [dino({ prime: { conditions: [false, false, false, false, false, false], eligible: false } }), '0/10 điều kiện, chỉ còn 4 điều kiện có thể làm: không đủ 5 để prime trong đời này.', ''],
    [dino({ growth: 0.9, prime: { conditions: conditions(1, 2, 3, 4, 5), eligible: true } }), '✓ Đủ điều kiện prime', 'prime-yes'],
    [dino({ growth: 0.2, prime: { conditions: conditions(1, 2, 3, 4, 5, 6), eligible: false } }), '6/10 điều kiện (cần 5, chốt khi đạt 75% growth). Còn 1 điều kiện có thể làm: cần thêm 0.', ''],
  ];
  for (const [current, text, cls] of cases) {
    setAnswer(reply(current));
    await page.evaluate(() => window.__mydino.load());
    assert.deepEqual((await readPrime(page)).summary, [cls, text]);
  }
  // Without `prime` there is no prime block.
  setAnswer(reply(dino({ prime: undefined })));
  await page.evaluate(() => window.__mydino.load());
  assert.equal(await readPrime(page), null);
  assert.deepEqual(await pageProblems(), []);
});

test('the visits lines of the zone conditions are the small 11.5 px lines under their names', async () => {
  const { page } = await openDino();
  const lines = await page.evaluate(() =>
    [...document.querySelectorAll('#dino-now .prime-list > li')].map((li) => {
      const why = li.querySelector('.prime-why');
      if (!why) return null;
      const s = getComputedStyle(why);
      return [why.classList.contains('visits'), s.fontSize, s.display];
    }));
  // Conditions 5 and 6 (the zones visited), the others' texts at the small size.
  assert.deepEqual(lines, [
    [false, '12px', 'block'], [false, '12px', 'block'], null, null,
    [true, '11.5px', 'block'], [true, '11.5px', 'block'],
    [false, '12px', 'block'], [false, '12px', 'block'], null, [false, '12px', 'block'],
  ]);
});

test('the current dinosaur, mutation chips, the server list and the past lives; a screenshot', async () => {
  const { page, setAnswer, pageProblems } = await openDino();
  const r = await page.evaluate(() => {
    const blocks = [...document.querySelectorAll('#dino-now .dino-block')];
    const chips = (b) => [...b.querySelectorAll('.chip')].map((c) => [c.className, c.textContent, c.title]);
    return {
      updated: document.getElementById('dino-updated').textContent,
      head: blocks[0].querySelector('h3').textContent,
      first: [...blocks[0].querySelectorAll('p')].map((p) => p.textContent),
      growth: [blocks[0].querySelector('.stat-value').textContent, blocks[0].querySelector('.stat-track i').style.width],
      groups: [...blocks[2].querySelectorAll(':scope > div')].map((d) => d.children[0].textContent),
      chips: chips(blocks[2]),
      list: document.querySelector('#dino-mutations summary').textContent,
      rows: [...document.querySelectorAll('#dino-mutations tr')].map((tr) => [tr.className, ...[...tr.cells].map((c) => c.textContent)]),
      lives: [...document.querySelectorAll('#dino-lives tr')].map((tr) => [...tr.cells].map((c) => c.textContent)),
    };
  });
  assert.equal(r.updated, 'cập nhật 14:59:30');
  assert.equal(r.head, 'Tyrannosaurus ♀');
  assert.deepEqual(r.first, ['Elder ×2', 'Dinh dưỡng: tinh bột 95% · đạm 50% · béo 89% · đang suy dinh dưỡng']);
  assert.deepEqual(r.growth, ['74%', '74%']);
  assert.deepEqual(r.groups, ['Của dino này', 'Kế thừa từ bố mẹ', 'Cần mở khoá']);
  assert.deepEqual(r.chips, [
    ['chip', 'Hút máu · Hematophagy', 'Hematophagy: Hồi máu khi cắn (15%, gốc 10%)'],
    // Another case than the server's list still finds its entry.
    ['chip off', 'Gân chắc · reinforced tendons', 'reinforced tendons (12.5%) · Server đang tắt mutation này'],
    ['chip parent', 'Cellular Regeneration', ''],
    ['chip todo', 'Osteosclerosis', 'Osteosclerosis: Xương cứng'],
  ]);
  assert.equal(r.list, 'Mutation trên server (2/3 được dùng)');
  assert.deepEqual(r.rows, [
    ['', 'Hút máuHematophagy', 'Hồi máu khi cắn (15%, gốc 10%)', ''],
    ['off', 'Gân chắcReinforced Tendons', '(12.5%)', 'Server tắt'],
    ['', 'Osteosclerosis', 'Xương cứng', ''],
  ]);
  assert.deepEqual(r.lives, [
    ['Ngày', 'Loài', 'Sống', 'Growth', 'Prime', 'Elder', 'Đột biến'],
    ['08/03/26', 'Allosaurus', '1.0 ngày', '10% → 100%', '✓', '×1', 'A, B'],
    ['09/03/26', '?', '2 giờ', '25% → ?', '3/10', '', ''],
    ['09/03/26', 'Troodon', '?', '30% → 40%', '', '', ''],
  ]);
  await h.screenshot(page, 'mydino');

  // Without a dinosaur and without lives: the waiting texts; no server list.
  setAnswer({ current: null, mutations: [], massPlaces: [], lives: [] });
  await page.evaluate(() => window.__mydino.load());
  assert.deepEqual(await page.evaluate(() => [
    document.getElementById('dino-now').textContent,
    document.getElementById('dino-lives').textContent,
    document.getElementById('dino-mutations').textContent,
    document.getElementById('dino-updated').textContent,
  ]), ['Chưa có dữ liệu dino. Vào The Isle và chơi một lúc (cập nhật mỗi 10 giây).', 'Chưa có đời nào kết thúc.', '', '']);
  // A male without elder stacks, diet or growth; empty groups read "Chưa có".
  setAnswer(reply(dino({ female: false, elder: 0, diet: null, growth: null, prime: null, mutations: { own: [] }, unlock: [] })));
  await page.evaluate(() => window.__mydino.load());
  assert.deepEqual(await page.evaluate(() => {
    const blocks = [...document.querySelectorAll('#dino-now .dino-block')];
    return [blocks.length, blocks[0].querySelector('h3').textContent, blocks[0].querySelector('.stat-track i').style.width,
      [...blocks[0].querySelectorAll('p')].map((p) => p.textContent), blocks[1].textContent];
  }), [2, 'Tyrannosaurus ♂', '0%', ['Chưa elder'], 'Đột biếnCủa dino nàyChưa cóCần mở khoáChưa có']);
  assert.deepEqual(await pageProblems(), []);
});

test('loads on the menu button and every 5 s while shown; a failure shows its text and keeps the page', async () => {
  let answer = reply();
  const { page, backend } = await openIsle(h, { clock: T, setup: (b) => b.on('isle_dino', () => structuredClone(answer)) });
  const setAnswer = (a) => (answer = a);
  const species = () => page.evaluate(() => document.querySelector('#dino-now h3')?.textContent ?? null);
  // Nothing at start-up: the page fills on its menu button.
  await page.clock.runFor(10000);
  await settle(page);
  assert.equal(await species(), null);
  await clickNav(page, 'dino');
  await until(page, () => document.querySelector('#dino-now h3')?.textContent === 'Tyrannosaurus ♀');
  setAnswer(reply(dino({ species: 'Allosaurus' })));
  await page.clock.runFor(4999);
  await settle(page);
  assert.equal(await species(), 'Tyrannosaurus ♀');
  await page.clock.runFor(1);
  await until(page, () => document.querySelector('#dino-now h3')?.textContent === 'Allosaurus ♀');
  backend.fail('isle_dino', 'Lỗi máy chủ');
  await page.clock.runFor(5000);
  await until(page, () => document.getElementById('dino-error').textContent === 'Lỗi máy chủ');
  assert.equal(await species(), 'Allosaurus ♀');
  backend.on('isle_dino', () => reply(dino({ species: 'Troodon' })));
  await page.clock.runFor(5000);
  await until(page, () => document.getElementById('dino-error').textContent === '');
  assert.equal(await species(), 'Troodon ♀');
  // Not while another page shows.
  await clickNav(page, 'rules');
  backend.on('isle_dino', () => reply(dino({ species: 'Stegosaurus' })));
  await page.clock.runFor(20000);
  await settle(page);
  assert.equal(await species(), 'Troodon ♀');
});

// The end-dinosaur button: two clicks within 4 s, then the request followed
// every 2.5 s until it ends.
async function openSlay(stableView) {
  const posts = [];
  const opened = await openDino({
    setup: (b) => {
      b.on('stable_api', (args) => {
        if (args.method === 'POST') {
          posts.push(args);
          return { id: 'r7' };
        }
        return stableView();
      });
    },
  });
  await opened.page.evaluate(() => {
    window.__stableLoads = 0;
    window.stableLoad = () => {
      window.__stableLoads += 1;
      return Promise.resolve();
    };
  });
  // The stable page's own first load (3 s after the start) is not this
  // page's business: let it pass before counting.
  await opened.page.clock.runFor(3000);
  await settle(opened.page);
  opened.backend.clearCalls();
  return { ...opened, posts };
}

const slayState = (page) => page.evaluate(() => {
  const b = document.getElementById('dino-slay');
  const s = document.getElementById('dino-slay-status');
  return [b.textContent, b.disabled, s.className, s.textContent];
});

test('ending the dinosaur: arming, the 4 s window, following the request to its end', async () => {
  let status = 'pending';
  const view = () => ({ requests: [{ id: 'other', status: 'done', detail: 'khác' }, { id: 'r7', verb: 'slay', status, detail: 'Đã kết thúc dino.' }] });
  const { page, backend, posts } = await openSlay(view);
  await page.click('#dino-slay');
  assert.deepEqual(await slayState(page), ['Bấm lần nữa để kết thúc', false, 'small', '']);
  await page.clock.runFor(4000);
  assert.equal((await slayState(page))[0], 'Kết thúc dino');
  // 4 s after arming a click arms again instead of ending.
  await page.click('#dino-slay');
  assert.equal((await slayState(page))[0], 'Bấm lần nữa để kết thúc');
  await page.clock.runFor(3999);
  await page.click('#dino-slay');
  await barrier(page);
  assert.deepEqual(posts, [{ method: 'POST', path: '/launcher/stable', body: { verb: 'slay' } }]);
  assert.deepEqual(await slayState(page), ['Kết thúc dino', true, 'small', '⏳ Đang kết thúc dino…']);
  // The earlier arming's timer does not touch the text later.
  await page.clock.runFor(2500);
  await barrier(page);
  assert.equal(backend.callsTo('stable_api').filter((c) => c.args.method === 'GET').length, 1);
  assert.deepEqual(await slayState(page), ['Kết thúc dino', true, 'small', '⏳ Đang kết thúc dino…']);
  status = 'done';
  await page.clock.runFor(2500);
  await until(page, () => document.getElementById('dino-slay-status').textContent.startsWith('✓'));
  assert.deepEqual(await slayState(page), ['Kết thúc dino', false, 'small ok', '✓ Đã kết thúc dino.']);
  assert.equal(await page.evaluate(() => window.__stableLoads), 1);
  const [have, want] = await page.evaluate(() => {
    const probe = document.createElement('span');
    probe.style.color = 'var(--ok)';
    document.body.append(probe);
    const ok = getComputedStyle(probe).color;
    probe.remove();
    return [getComputedStyle(document.getElementById('dino-slay-status')).color, ok];
  });
  assert.equal(have, want, 'the result line in the success colour');
  // Nothing is sent again.
  await page.clock.runFor(30000);
  await settle(page);
  assert.equal(posts.length, 1);
});

test('ending the dinosaur: failed, uncertain, a refused call, and no answer within 12 checks', async () => {
  const cases = [
    { status: 'failed', detail: 'Đang đánh nhau.', want: ['small bad', '✕ Đang đánh nhau.'], checks: 1 },
    { status: 'uncertain', detail: 'Server restart.', want: ['small warn', '⚠ Chưa xác nhận kết quả kết thúc dino: xem trong game dino còn không trước khi bấm lại. Server restart.'], checks: 1 },
    { status: 'sent', detail: '', want: ['small', '⏳ Đang kết thúc dino…'], checks: 12 },
    { refuse: 'not allowed', want: ['small bad', '✕ not allowed'], checks: 0 },
  ];
  for (const c of cases) {
    const { page, backend } = await openSlay(() => ({ requests: [{ id: 'r7', verb: 'slay', status: c.status, detail: c.detail }] }));
    if (c.refuse) backend.fail('stable_api', c.refuse);
    await page.click('#dino-slay');
    await page.click('#dino-slay');
    for (let i = 0; i < 14; i++) {
      await barrier(page);
      await page.clock.runFor(2500);
    }
    await settle(page);
    const [, disabled, cls, textNow] = await slayState(page);
    assert.deepEqual([disabled, cls, textNow], [false, ...c.want], c.status ?? c.refuse);
    assert.equal(backend.callsTo('stable_api').filter((x) => x.args.method === 'GET').length, c.checks, c.status ?? c.refuse);
    assert.equal(await page.evaluate(() => window.__stableLoads), 1);
    await h.closePage(page);
  }
});
