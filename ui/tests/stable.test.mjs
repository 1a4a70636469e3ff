// The stable page of The Isle: the cards and their buttons by server, the
// request states on the virtual clock (open, uncertain with its hold, the last
// result), the two-click buttons, the edit form across the periodic reloads,
// storing, the alpha challenge and the 3D stills of the cards.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startHarness } from './harness.mjs';
import { features, signedIn, ISLE, SCUM } from './fixtures.mjs';
import { openIsle, openScum, barrier, clickNav, until } from './island.mjs';

let h;
before(async () => {
  h = await startHarness();
});
after(async () => {
  await h?.close();
});

const T = Date.parse('2026-03-10T08:00:00Z');
const NOW = T + 1000; // the fake clock stands here when the test starts
const MIN = 60000;
const ago = (ms) => new Date(NOW - ms).toISOString();
const SERVER = { id: 's1', name: 'Đảo Một' };

const REX = {
  species: 'Tyrannosaurus', name: 'Răng Nanh', note: 'Life 2', female: false,
  stats: { hunger: 0.5, thirst: 0.876 }, growth: 1, weightKg: 4500.5,
  location: { x: 123456, y: -250000 }, storedAt: '2026-03-10T01:02:00Z', server: 'Đảo Một', serverId: 's1',
  skin: { BodyColor: { r: 1, g: 0, b: 0 } }, pattern: 1,
};
const ALLO = {
  species: 'Allosaurus', name: '', note: '', female: true, stats: {}, weightKg: 1200,
  location: { x: 0, y: 50000 }, storedAt: '2026-03-09T16:30:00Z', server: 'Đảo Hai', serverId: 's2',
};

function stableView(overrides = {}) {
  return { server: SERVER, slots: [REX, ALLO], requests: [], current: { species: 'Tyrannosaurus' }, canChallenge: null, alphaChallenge: null, ...overrides };
}

// A fake service: GET answers the view of the moment, POST records the body.
function stableService(b, initial) {
  const svc = { view: initial, posts: [], reply: {} };
  b.on('stable_api', ({ method, path, body }) => {
    if (method === 'GET' && path === '/launcher/stable') return structuredClone(svc.view);
    if (method === 'POST') {
      svc.posts.push({ path, body });
      if (svc.postError) throw new Error(svc.postError);
      return structuredClone(path === '/launcher/stable' ? { id: svc.posts.length } : svc.reply);
    }
    throw new Error('not allowed');
  });
  return svc;
}

async function openStable(options = {}) {
  let svc;
  const opened = await openIsle(h, {
    clock: T,
    ...options,
    setup: (b) => {
      svc = stableService(b, options.view ?? stableView());
      options.setup?.(b);
    },
  });
  await opened.page.evaluate(() => {
    window.__views = [];
    window.addEventListener('stable-view', (e) => window.__views.push(e.detail));
  });
  await clickNav(opened.page, 'stable');
  await until(opened.page, () => window.__views.length > 0);
  return { ...opened, svc };
}

const stableGets = (backend) => backend.callsTo('stable_api').filter((c) => c.args.method === 'GET').length;

// Moves the clock and waits until the loads it started have been drawn.
async function advance(page, backend, ms) {
  await page.clock.runFor(ms);
  await barrier(page);
  await barrier(page);
}

function readStable(page) {
  return page.evaluate(() => {
    const q = (s) => document.querySelector(s);
    const button = (b) => b.textContent + (b.disabled ? ' (off)' : '') + (b.title ? ` [${b.title}]` : '');
    return {
      server: q('#stable-server').textContent,
      status: q('#stable-status').textContent,
      statusClass: q('#stable-status').className,
      error: q('#stable-error').textContent,
      store: q('#stable-store').disabled ? 'off' : 'on',
      hint: !q('#stable-name-hint').hidden,
      slay: button(q('#stable-slay')),
      empty: !q('#stable-empty').hidden,
      badge: q('#nav-stable-badge').hidden ? null : q('#nav-stable-badge').textContent,
      cards: [...document.querySelectorAll('#stable-list > article.dino-card')].map((a) => ({
        title: a.querySelector('.dino-card-title').textContent,
        art: a.querySelector('.dino-card-art svg')?.getAttribute('aria-label') ?? `img:${a.querySelector('.dino-card-art img')?.alt}`,
        stats: [...a.querySelectorAll('.stat')].map((s) => [s.className, s.querySelector('.stat-label').textContent, s.querySelector('.stat-value').textContent, s.querySelector('.stat-track i')?.style.width ?? '-'].join('|')),
        lines: [...a.querySelectorAll('.dino-card-body > p')].map((p) => p.textContent),
        buttons: [...a.querySelectorAll('.dino-actions button')].map(button),
        edit: a.querySelector('.dino-edit') ? [...a.querySelectorAll('.dino-edit input')].map((i) => i.value).concat(button(a.querySelector('.dino-edit button'))) : null,
      })),
      alpha: q('#stable-alpha').hidden ? null : q('#stable-alpha').innerText.replace(/\s*\n+\s*/g, ' | '),
    };
  });
}

test('stable view: the cards drawn from the slots, their buttons by server, the badge and the view event', async () => {
  const { page, svc, backend } = await openStable();
  let r = await readStable(page);
  assert.equal(r.server, 'Đang ở Đảo Một');
  assert.equal(r.badge, '2');
  assert.equal(r.empty, false);
  assert.deepEqual(r.cards[0], {
    title: 'Răng NanhTyrannosaurus · ♂ đực',
    art: 'Răng Nanh (Tyrannosaurus)',
    stats: ['stat food|Thức ăn|50%|50%', 'stat water|Nước|88%|88%', 'stat growth|Growth|100%|100%', 'stat|Cân nặng|≈ 4.500,5 kg|-'],
    lines: ['📝 Life 2', 'Vị trí 1.2, -2.5 km · cất lúc 08:02 10/03 · Đảo Một'],
    buttons: ['Sửa tên, ghi chú', 'Xoá [Xoá dino này khỏi chuồng (không lấy lại được)]', 'Lấy ra [Hồi sinh Tyrannosaurus (con non) trước]'],
    edit: null,
  });
  // No name: the species stands in; bars only for the figures that are numbers;
  // a slot of another server can be deleted but neither taken out nor edited.
  assert.deepEqual(r.cards[1], {
    title: 'Allosaurus♀ cái',
    art: 'Allosaurus',
    stats: ['stat|Cân nặng|≈ 1.200 kg|-'],
    lines: ['Vị trí 0.0, 0.5 km · cất lúc 23:30 09/03 · Đảo Hai'],
    buttons: ['Sửa tên, ghi chú (off)', 'Xoá [Xoá dino này khỏi chuồng (không lấy lại được)]', 'Lấy ra (off) [Dino này ở server khác]'],
    edit: null,
  });
  // The drawing is painted in the slot's colours.
  const body = await page.$eval('#stable-list article .dino-card-art svg g rect', (e) => e.getAttribute('fill'));
  assert.equal(body, '#ff0000');
  assert.deepEqual(await page.evaluate(() => window.__views.at(-1)), svc.view);

  await page.click('#stable-list article:nth-child(1) .dino-actions .primary');
  await until(page, () => window.__views.length >= 2);
  assert.deepEqual(svc.posts, [{ path: '/launcher/stable', body: { verb: 'redeem', species: 'Tyrannosaurus' } }]);

  // Out of the game: every action but deleting is off.
  svc.view = stableView({ server: null });
  await page.evaluate(() => window.stableLoad());
  r = await readStable(page);
  assert.equal(r.server, 'Chưa vào server The Isle');
  assert.deepEqual(r.cards.map((c) => c.buttons), [
    ['Sửa tên, ghi chú (off)', 'Xoá [Xoá dino này khỏi chuồng (không lấy lại được)]', 'Lấy ra (off) [Hồi sinh Tyrannosaurus (con non) trước]'],
    ['Sửa tên, ghi chú (off)', 'Xoá [Xoá dino này khỏi chuồng (không lấy lại được)]', 'Lấy ra (off) [Hồi sinh Allosaurus (con non) trước]'],
  ]);
  await page.fill('#stable-name', 'Bé Ba');
  r = await readStable(page);
  assert.deepEqual([r.store, r.hint, r.slay], ['off', false, 'Kết thúc dino (off)']);

  // An empty stable: the note shows and the badge goes.
  svc.view = stableView({ slots: [] });
  await page.evaluate(() => window.stableLoad());
  r = await readStable(page);
  assert.deepEqual([r.cards.length, r.empty, r.badge], [0, true, null]);

  // A failed load keeps the drawing and shows the error until a load succeeds.
  backend.fail('stable_api', 'network error: timeout');
  await page.evaluate(() => window.stableLoad());
  r = await readStable(page);
  assert.deepEqual([r.error, r.empty], ['network error: timeout', true]);
  const svc2 = stableService(backend, stableView());
  await page.evaluate(() => window.stableLoad());
  r = await readStable(page);
  assert.deepEqual([r.error, r.cards.length], ['', 2]);
  assert.equal(svc2.posts.length, 0);
  await h.closePage(page);
});

test('request states on the clock: the uncertain hold until 12 minutes, its warning until 30; results for 10 minutes', async () => {
  const discard = { id: 9, verb: 'discard', status: 'uncertain', species: 'Allosaurus', detail: 'Server khởi động lại giữa chừng.', createdAt: ago(11 * MIN) };
  const { page, svc, backend } = await openStable({ view: stableView({ requests: [discard] }) });
  await page.fill('#stable-name', 'Bé Ba');
  let r = await readStable(page);
  const warning = '⚠ Chưa xác nhận kết quả xoá dino Allosaurus. Server khởi động lại giữa chừng.';
  assert.equal(r.status, `${warning}⏳ Đang tải lại chuồng từ server… Đừng làm lại ngay: yêu cầu có thể đã xong.`);
  assert.equal(r.statusClass, 'small warn');
  assert.equal(r.store, 'off');
  assert.equal(r.slay, 'Kết thúc dino (off)');
  for (const c of r.cards) for (const b of c.buttons) assert.match(b, /\(off\)/, b);

  // While the reload is awaited the page reads the view again every 5 s, and
  // never sends the request again.
  const gets = stableGets(backend);
  await advance(page, backend, 5000);
  assert.ok(stableGets(backend) > gets, 'the waiting request is followed up');
  assert.equal(svc.posts.length, 0);

  // Twelve minutes after its creation the hold is over; the warning stays.
  await advance(page, backend, MIN);
  r = await readStable(page);
  assert.equal(r.store, 'on');
  assert.equal(r.slay, 'Kết thúc dino');
  assert.equal(r.cards[0].buttons[2], 'Lấy ra [Hồi sinh Tyrannosaurus (con non) trước]');
  assert.match(r.status, /^⚠ Chưa xác nhận kết quả xoá dino Allosaurus/);

  // Reloaded by the service: the check line names the reload time.
  svc.view = stableView({ requests: [{ ...discard, refreshedAt: '2026-03-10T07:55:04Z' }] });
  await advance(page, backend, 17 * MIN + 45000);
  r = await readStable(page);
  assert.equal(r.status, `${warning}Chuồng đã tải lại từ server lúc 14:55:04: xem danh sách bên dưới để biết đã xoá dino Allosaurus chưa, rồi mới làm lại nếu cần. Mất dino thì báo staff.`);
  // At 30 minutes the warning is gone.
  await advance(page, backend, 15000);
  r = await readStable(page);
  assert.deepEqual([r.status, r.statusClass], ['', '']);
  await h.closePage(page);
});

test('request states: open requests, undecisive uncertain ones and the last result', async () => {
  const { page, svc, backend } = await openStable();
  const cases = [
    // [requests, status, class, held]
    [[{ verb: 'redeem', status: 'sent', species: 'Allosaurus', createdAt: ago(MIN) }], '⏳ Đang lấy Allosaurus…', 'small', true],
    [[{ verb: 'store', status: 'done', createdAt: ago(MIN) }, { verb: 'restore', status: 'pending', species: 'Rex', createdAt: ago(2 * MIN) }], '⏳ Đang hồi sinh Rex vào chuồng…', 'small', true],
    [[{ verb: 'dance', status: 'pending', createdAt: ago(MIN) }], '⏳ Đang xử lý…', 'small', true],
    [[{ verb: 'label', status: 'uncertain', species: 'Tyrannosaurus', createdAt: ago(MIN) }], '⚠ Chưa xác nhận kết quả đổi tên Tyrannosaurus. ⏳ Đang tải lại chuồng từ server… Đừng làm lại ngay: yêu cầu có thể đã xong.', 'small warn', false],
    [[{ verb: 'slay', status: 'uncertain', createdAt: ago(13 * MIN) }], '⚠ Chưa xác nhận kết quả kết thúc dino. ⏳ Đang tải lại chuồng từ server… Đừng làm lại ngay: yêu cầu có thể đã xong.', 'small warn', false],
    [[{ verb: 'slay', status: 'uncertain', createdAt: ago(31 * MIN) }], '', '', false],
    [[{ verb: 'store', status: 'done', detail: 'Đã cất Răng Nanh.', createdAt: ago(9 * MIN) }], '✓ Đã cất Răng Nanh.', 'small ok', false],
    [[{ verb: 'store', status: 'failed', detail: 'Dino đang đánh nhau.', createdAt: ago(MIN) }], '✕ Dino đang đánh nhau.', 'small bad', false],
    [[{ verb: 'store', status: 'done', detail: 'x', createdAt: ago(10 * MIN) }], '', '', false],
  ];
  for (const [requests, status, cls, held] of cases) {
    svc.view = stableView({ requests });
    await page.evaluate(() => window.stableLoad());
    const r = await readStable(page);
    const what = JSON.stringify(requests);
    assert.equal(r.status, status, what);
    assert.equal(r.statusClass, cls, what);
    assert.equal(r.slay === 'Kết thúc dino (off)', held, what);
    assert.equal(r.cards[0].buttons[1].includes('(off)'), held, what);
  }

  // An open request is followed up 2.5 s later, only while the page shows.
  svc.view = stableView({ requests: [{ verb: 'store', status: 'pending', createdAt: ago(0) }] });
  await page.evaluate(() => window.stableLoad());
  let gets = stableGets(backend);
  await advance(page, backend, 2500);
  assert.equal(stableGets(backend), gets + 1);
  // The request ends: no further follow-up; the start-up load (3 s) is past.
  svc.view = stableView();
  await advance(page, backend, 2500);
  await clickNav(page, 'play');
  gets = stableGets(backend);
  await advance(page, backend, 10000);
  assert.equal(stableGets(backend), gets, 'nothing loads while another page shows');
  await h.closePage(page);
});

test('two-click buttons: delete and end arm for 4 s; a card drawn while armed keeps the armed text', async () => {
  const { page, svc, backend } = await openStable();
  const del = '#stable-list article:nth-child(2) .dino-actions button.danger';
  await page.click(del);
  assert.equal(await page.textContent(del), 'Bấm lần nữa để xoá');
  await page.evaluate(() => window.stableLoad());
  assert.equal(await page.textContent(del), 'Bấm lần nữa để xoá');
  assert.equal(svc.posts.length, 0);
  await page.click(del);
  await until(page, () => document.querySelector('#stable-list article:nth-child(2) .danger').textContent === 'Xoá');
  assert.deepEqual(svc.posts.map((p) => p.body), [{ verb: 'discard', species: 'Allosaurus', serverId: 's2' }]);

  // Armed, then 4 s pass: the next click arms again instead of deleting.
  await page.click(del);
  await advance(page, backend, 4000);
  assert.equal(await page.textContent(del), 'Xoá');
  await page.click(del);
  assert.equal(await page.textContent(del), 'Bấm lần nữa để xoá');
  assert.equal(svc.posts.length, 1);

  const slay = '#stable-slay';
  await page.click(slay);
  assert.equal(await page.textContent(slay), 'Bấm lần nữa để kết thúc');
  await advance(page, backend, 4000);
  assert.equal(await page.textContent(slay), 'Kết thúc dino');
  await page.click(slay);
  await advance(page, backend, 3999);
  await page.click(slay);
  await until(page, () => document.getElementById('stable-slay').textContent === 'Kết thúc dino');
  await barrier(page);
  assert.deepEqual(svc.posts.at(-1).body, { verb: 'slay' });
  assert.equal(svc.posts.length, 2);
  await h.closePage(page);
});

test('the edit form keeps what the member typed, and the focus, across the periodic reloads', async () => {
  const { page, svc, backend } = await openStable({ view: stableView({ slots: [REX, { ...ALLO, serverId: 's1' }] }) });
  const first = '#stable-list article:nth-child(1)';
  const second = '#stable-list article:nth-child(2)';
  // Opening one card's form closes any other.
  await page.click(`${second} .dino-actions button:first-child`);
  assert.deepEqual((await readStable(page)).cards.map((c) => c.edit), [null, ['', '', 'Lưu (off)']]);
  await page.click(`${first} .dino-actions button:first-child`);
  let r = await readStable(page);
  assert.deepEqual(r.cards[0].edit, ['Răng Nanh', 'Life 2', 'Lưu']);
  await page.fill(`${first} .dino-edit input[data-field="note"]`, '');
  await page.fill(`${first} .dino-edit input[data-field="name"]`, '  ');
  assert.equal(await page.$eval(`${first} .dino-edit button`, (b) => b.disabled), true, 'a blank name cannot be saved');
  await page.fill(`${first} .dino-edit input[data-field="name"]`, ' Vua Đảo');
  await page.press(`${first} .dino-edit input[data-field="name"]`, 'Home');

  const gets = stableGets(backend);
  await advance(page, backend, 5000);
  assert.ok(stableGets(backend) > gets, 'the page reloaded');
  r = await readStable(page);
  assert.deepEqual(r.cards[0].edit, [' Vua Đảo', '', 'Lưu']);
  assert.deepEqual(await page.evaluate(() => [document.activeElement.dataset.field, document.activeElement.selectionStart]), ['name', 0]);
  await page.keyboard.type('X');
  assert.equal(await page.inputValue(`${first} .dino-edit input[data-field="name"]`), 'X Vua Đảo');

  assert.equal((await readStable(page)).cards[1].edit, null);
  await page.click(`${first} .dino-edit button`);
  await until(page, () => !document.querySelector('.dino-edit'));
  assert.deepEqual(svc.posts.map((p) => p.body), [{ verb: 'label', species: 'Tyrannosaurus', name: 'X Vua Đảo', note: '' }]);

  // A toggle closes the form and a reopened form starts from the stored values.
  await page.click(`${first} .dino-actions button:first-child`);
  await page.fill(`${first} .dino-edit input[data-field="name"]`, 'Tạm');
  await page.click(`${first} .dino-actions button:first-child`);
  assert.equal(await page.$('.dino-edit'), null);
  await page.click(`${first} .dino-actions button:first-child`);
  assert.deepEqual((await readStable(page)).cards[0].edit, ['Răng Nanh', 'Life 2', 'Lưu']);
  await h.closePage(page);
});

test('storing: a blank name is refused, the name goes as typed, a refusal stays shown', async () => {
  const { page, svc } = await openStable();
  let r = await readStable(page);
  assert.deepEqual([r.store, r.hint], ['off', true]);
  await page.fill('#stable-name', '   ');
  r = await readStable(page);
  assert.deepEqual([r.store, r.hint], ['off', true]);
  // A forced click on the disabled button.
  await page.evaluate(() => {
    const b = document.getElementById('stable-store');
    b.disabled = false;
    b.click();
  });
  assert.equal((await readStable(page)).error, 'Cần đặt tên cho dino.');
  assert.equal(svc.posts.length, 0);

  await page.fill('#stable-name', ' Răng Nanh ');
  await page.fill('#stable-note', 'đủ mutation');
  r = await readStable(page);
  assert.deepEqual([r.store, r.hint], ['on', false]);
  await page.click('#stable-store');
  await until(page, () => window.__views.length >= 2);
  assert.deepEqual(svc.posts.map((p) => p.body), [{ verb: 'store', name: ' Răng Nanh ', note: 'đủ mutation' }]);
  assert.deepEqual(await page.evaluate(() => [document.getElementById('stable-name').value, document.getElementById('stable-note').value]), ['', '']);
  assert.equal((await readStable(page)).error, '', 'the request cleared the earlier error');

  // The service refuses: its text stays through the load that follows.
  svc.postError = 'Tên đã có trên server.';
  const views = await page.evaluate(() => window.__views.length);
  await page.evaluate(() => window.stableAsk({ verb: 'store', name: 'A', note: '' }));
  assert.ok((await page.evaluate(() => window.__views.length)) > views, 'stableAsk resolves after the load');
  assert.equal((await readStable(page)).error, 'Tên đã có trên server.');
  await h.closePage(page);
});

test('stableLoad does nothing while the stable is switched off or The Isle is not listed', async () => {
  const cases = [
    [openIsle, signedIn('theisle', { games: [ISLE], features: features(true, { stable: false }) })],
    [openScum, signedIn('scum', { games: [SCUM] })],
  ];
  for (const [open, state] of cases) {
    const { page, backend } = await open(h, { state, setup: (b) => stableService(b, stableView()) });
    await page.evaluate(() => window.stableLoad());
    await barrier(page);
    assert.equal(backend.callsTo('stable_api').length, 0, state.selectedGame);
    await h.closePage(page);
  }
});

test('alpha challenge: countdown texts on the clock, the lines, the answers and their results', async () => {
  const nowS = NOW / 1000;
  const challenge = { zoneKey: 'z1', zoneName: 'Hồ Lớn', dinoName: 'Răng Nanh', endsAt: nowS + 125, duel: false, duelEndsAt: null, noShow: 1 };
  const { page, svc, backend } = await openStable({ view: stableView({ alphaChallenge: challenge }) });
  let r = await readStable(page);
  assert.equal(r.alpha, '⚔️ Dino Răng Nanh của bạn đang bị khiêu chiến ở Hồ Lớn — còn 02:05 | Ra vòng lõi để giữ chức, hoặc trả lời ngay tại đây. Nhường là mất chức luôn. | Né 1/2 lần | ⚔️ Bảo vệ (đang tới) | 🏳️ Nhường');
  // The countdown runs from the clock alone.
  const gets = stableGets(backend);
  await page.clock.runFor(1000);
  assert.equal(await page.textContent('#stable-alpha-countdown'), '02:04');
  assert.equal(stableGets(backend), gets);

  const t = await page.evaluate(() => Date.now() / 1000);
  const countdowns = [
    [{ duel: true, duelEndsAt: t + 6000, dinoName: null, zoneName: null, noShow: 2 }, '⚔️ Dino Dino alpha đang đấu để giữ vùng di cư — còn 100:00 | Ra vòng lõi để giữ chức, hoặc trả lời ngay tại đây. Nhường là mất chức luôn. | Né 2/2 lần — sắp mất chức'],
    [{ duel: true, duelEndsAt: null, endsAt: t + 60, noShow: null }, '⚔️ Dino Răng Nanh đang đấu để giữ Hồ Lớn — còn 01:00'],
    [{ endsAt: t - 1 }, '⚔️ Dino Răng Nanh của bạn đang bị khiêu chiến ở Hồ Lớn — còn hết giờ'],
    [{ endsAt: 'soon' }, '⚔️ Dino Răng Nanh của bạn đang bị khiêu chiến ở Hồ Lớn — còn —'],
  ];
  for (const [change, start] of countdowns) {
    svc.view = stableView({ alphaChallenge: { ...challenge, ...change } });
    await page.evaluate(() => window.stableLoad());
    r = await readStable(page);
    assert.ok(r.alpha.startsWith(start), `${r.alpha}\nshould start with\n${start}`);
  }

  // Conceding takes two clicks; defending one; each result stays shown.
  svc.view = stableView({ alphaChallenge: challenge });
  await page.evaluate(() => window.stableLoad());
  const concede = '.stable-alpha-actions button.danger';
  await page.click(concede);
  assert.equal(await page.textContent(concede), 'Bấm lần nữa để Nhường');
  await page.evaluate(() => window.stableLoad());
  assert.equal(await page.textContent(concede), 'Bấm lần nữa để Nhường');
  await advance(page, backend, 4000);
  assert.equal(await page.textContent(concede), '🏳️ Nhường');
  await page.click(concede);
  svc.reply = { ok: true };
  await page.click(concede);
  await until(page, () => document.querySelector('#stable-alpha > p')?.textContent === 'Đã nhường ngôi alpha.');
  assert.deepEqual(svc.posts.map((p) => [p.path, p.body]), [['/launcher/alpha/respond', { zoneKey: 'z1', action: 'concede' }]]);
  assert.equal(await page.getAttribute('#stable-alpha > p', 'class'), 'small ok');

  svc.reply = { ok: false, error: 'Không còn bị khiêu chiến.' };
  await page.click('.stable-alpha-actions button.primary');
  await until(page, () => document.querySelector('#stable-alpha > p')?.textContent === 'Không còn bị khiêu chiến.');
  assert.equal(await page.getAttribute('#stable-alpha > p', 'class'), 'error');
  svc.reply = { ok: false };
  await page.click('.stable-alpha-actions button.primary');
  await until(page, () => document.querySelector('#stable-alpha > p')?.textContent === 'Không gửi được.');

  // A challenge: while it is being sent, the buttons are off and a second
  // click sends nothing.
  svc.view = stableView({ canChallenge: { zoneKey: 'z2', zoneName: 'Đồi Đỏ' } });
  await page.evaluate(() => window.stableLoad());
  assert.equal(await page.textContent('#stable-challenge'), '⚔️ Khiêu chiến Đồi Đỏ');
  let release;
  const held = new Promise((resolve) => (release = resolve));
  const before = svc.posts.length;
  backend.on('stable_api', async (args) => {
    if (args.method === 'POST') {
      svc.posts.push({ path: args.path, body: args.body });
      await held;
      return { ok: true };
    }
    return structuredClone(svc.view);
  });
  await page.click('#stable-challenge');
  await until(page, () => document.getElementById('stable-challenge').disabled);
  await page.evaluate(() => document.getElementById('stable-challenge').click());
  release();
  await until(page, () => document.querySelector('#stable-alpha > p')?.textContent === 'Đã gửi khiêu chiến. Chờ server cập nhật.');
  assert.deepEqual(svc.posts.slice(before).map((p) => [p.path, p.body]), [['/launcher/alpha/challenge', { zoneKey: 'z2' }]]);
  assert.equal(await page.$eval('#stable-challenge', (b) => b.disabled), false);

  backend.fail('stable_api', 'not allowed');
  await page.click('#stable-challenge');
  await until(page, () => document.querySelector('#stable-alpha > p')?.textContent === 'not allowed');
  // The load after it failed too: the result shows all the same and the button is on again.
  await until(page, () => document.getElementById('stable-error').textContent === 'not allowed');
  assert.equal(await page.$eval('#stable-challenge', (b) => b.disabled), false);

  // Without a challenge the last result still stays until the next answer.
  stableService(backend, stableView());
  await page.evaluate(() => window.stableLoad());
  assert.equal((await readStable(page)).alpha, 'not allowed');
  await h.closePage(page);
});

// A stand-in for the 3D preview that answers stills for one species and
// records what it was asked.
function fakeSkin3D() {
  window.__snapshots = [];
  const png = 'data:image/png;base64,iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8BQDwAEhQGAhKmMIQAAAABJRU5ErkJggg==';
  const stub = {
    supported: (s) => s === 'Tyrannosaurus' || s === 'Allosaurus',
    patternCount: () => 3,
    viewer: () => Promise.reject(new Error('no viewer here')),
    snapshot(args) {
      window.__snapshots.push(args);
      return args.species === 'Allosaurus' ? Promise.reject(new Error('no 3D model for Allosaurus')) : Promise.resolve(png);
    },
  };
  // The page's own preview script may assign its object later: the stand-in stays.
  Object.defineProperty(window, 'Skin3D', { get: () => stub, set: () => {}, configurable: true });
}

test('card pictures: a 3D still replaces the drawing once per look; a failed still leaves the drawing', async () => {
  const { page, svc } = await openStable({ init: fakeSkin3D });
  await until(page, () => !!document.querySelector('#stable-list article .dino-card-art img'));
  let r = await readStable(page);
  assert.deepEqual(r.cards.map((c) => c.art), ['img:Răng Nanh (Tyrannosaurus)', 'Allosaurus']);
  await page.evaluate(() => window.stableLoad());
  await page.evaluate(() => window.stableLoad());
  const asked = await page.evaluate(() => window.__snapshots);
  assert.deepEqual(asked, [
    { species: 'Tyrannosaurus', pattern: 1, colors: REX.skin },
    { species: 'Allosaurus', pattern: 0, colors: {} },
  ]);
  // A new look (other colours) is a new still.
  svc.view = stableView({ slots: [{ ...REX, name: 'Khác', skin: { BodyColor: { r: 0, g: 1, b: 0 } } }] });
  await page.evaluate(() => window.stableLoad());
  await until(page, () => window.__snapshots.length === 3);
  await until(page, () => !!document.querySelector('#stable-list article .dino-card-art img'));
  r = await readStable(page);
  assert.equal(r.cards[0].art, 'img:Khác (Tyrannosaurus)');
  await h.closePage(page);
});

test('stable page screenshot', async () => {
  const nowS = NOW / 1000;
  const view = stableView({
    requests: [{ verb: 'store', status: 'done', detail: 'Đã cất Răng Nanh vào chuồng.', createdAt: ago(MIN) }],
    alphaChallenge: { zoneKey: 'z1', zoneName: 'Hồ Lớn', dinoName: 'Răng Nanh', endsAt: nowS + 125, duel: false, noShow: 1 },
    slots: [REX, ALLO, { ...ALLO, species: 'Triceratops', name: 'Sừng Sắt', serverId: 's1', server: 'Đảo Một', growth: 0.42, stats: { hunger: 0.9, thirst: 0.3 } }],
  });
  const { page } = await openStable({ view });
  // Two columns: the cards beside the 300 px side column.
  const layout = await page.evaluate(() => {
    const list = document.getElementById('stable-list').getBoundingClientRect();
    const side = document.querySelector('.stable-side').getBoundingClientRect();
    return { side: Math.round(side.width), beside: side.left >= list.right, cards: document.querySelectorAll('#stable-list article').length };
  });
  assert.deepEqual(layout, { side: 300, beside: true, cards: 3 });
  await h.screenshot(page, 'stable');
  await h.closePage(page);
});
