// The keyboard's place over redraws: wherever a page builds a list again (a
// reload on its timer, a new state, a poll, the member's own key), the focus
// stays on the same control of the same row; the two-press buttons take both
// presses from the keyboard; a key that opens a form puts the focus in it.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startHarness } from './harness.mjs';
import { standardBackend, signedIn, me, SCUM, STARTUP, settle, eventually } from './fixtures.mjs';
import { openIsle, barrier, clickNav, until } from './island.mjs';
import { installAudioFakes } from './audio-fakes.mjs';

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

// ---- the pages' worlds ------------------------------------------------------

const death = (id, species, overrides = {}) => ({
  id, at: ago(3600000), species, growth: 0.5, growthStart: 0.1, female: true, cause: 'player', causeText: '',
  killer: null, verdict: 'other', near: 0, lifeSeconds: null, prime: false, elder: 0, mutations: [], revive: null, reviveBlocker: null,
  ...overrides,
});
const deathsView = (deaths) => ({
  windowHours: 48, reasons: { bug: 'Lỗi game', lag: 'Lag' }, causes: {}, analysis: { total: deaths.length }, deaths,
});

async function openDeaths(deaths) {
  const world = { view: deathsView(deaths) };
  const opened = await openIsle(h, { clock: T, setup: (b) => b.on('isle_deaths', () => structuredClone(world.view)) });
  await clickNav(opened.page, 'deaths');
  await until(opened.page, (n) => document.querySelectorAll('#deaths-list article').length === n, deaths.length);
  return { ...opened, world };
}

const SERVER = { id: 's1', name: 'Đảo Một' };
const dino = (species, overrides = {}) => ({
  species, name: '', note: '', female: true, stats: {}, weightKg: 100, location: { x: 0, y: 0 },
  storedAt: '2026-03-09T16:30:00Z', server: 'Đảo Một', serverId: 's1', ...overrides,
});
const stableView = (overrides = {}) => ({ server: SERVER, slots: [], requests: [], current: null, canChallenge: null, alphaChallenge: null, ...overrides });

// GET answers the view of the moment; a deletion takes its dinosaur out.
async function openStable(view) {
  const svc = { view, posts: [] };
  const opened = await openIsle(h, {
    clock: T,
    setup: (b) => b.on('stable_api', ({ method, path, body }) => {
      if (method === 'GET') return structuredClone(svc.view);
      svc.posts.push({ path, body });
      if (body?.verb === 'discard') svc.view = { ...svc.view, slots: svc.view.slots.filter((s) => s.species !== body.species) };
      return { ok: true, id: svc.posts.length };
    }),
  });
  await clickNav(opened.page, 'stable');
  await until(opened.page, () => document.querySelectorAll('#stable-list article').length > 0);
  return { ...opened, svc };
}

const CHANNELS = [
  { frequency: '145.5', name: 'Clan Sói', allowed: true },
  { frequency: '160.2', name: 'Chợ', allowed: true },
];

async function openRadio() {
  const world = { info: { enabled: true, game: 'scum', requiresItem: null, channels: CHANNELS } };
  const state = signedIn('scum', { games: [SCUM] });
  const opened = await h.open('/index.html', {
    init: installAudioFakes,
    setup: (b) => {
      standardBackend(b, { state });
      b.on('radio_info', () => structuredClone(world.info));
      b.answer('get_ptt_key', 'CapsLock');
      b.answer('phone_api', { number: '555-0142', name: 'A' });
      b.answer('get_phone_key', 'Alt+P');
    },
  });
  await until(opened.page, () => !document.getElementById('main-view').hidden && !document.body.classList.contains('off-radio'));
  await clickNav(opened.page, 'radio');
  await until(opened.page, () => document.querySelectorAll('#radio-channels button').length === 2);
  return { ...opened, world, state };
}

async function openMain(state, games) {
  const opened = await h.open('/index.html', { reducedMotion: 'reduce', setup: (b) => standardBackend(b, { state, games }) });
  return { ...opened, state };
}

const mapPin = (id, kind) => ({ id, kind, label: '', x: 10, y: 10, mine: true, by: 'Bạn', shared: true, canDelete: true });
const mapReply = (pins) => ({
  map: { image: null, bounds: { minX: -1000, maxX: 1000, minY: -1000, maxY: 1000 }, flipX: false, flipY: false, gridMeters: 500, calibrated: true },
  pins, clan: { tag: 'TLV', name: 'Thalvoren' }, maxPins: 10,
});

async function openMap(pins) {
  const world = { reply: mapReply(pins) };
  const opened = await h.open('/map.html', {
    label: 'map',
    clock: T,
    setup: (b) => {
      b.on('map_api', ({ method }) => (method === 'GET' ? structuredClone(world.reply) : { ok: true }));
      b.answer('get_map_key', 'Alt+M');
      b.answer('api_base', 'https://launcher.example.invalid');
      b.answer('map_toggle', null);
    },
  });
  await opened.backend.emit('map-shown');
  await until(opened.page, (n) => document.querySelectorAll('#pins li').length === n, pins.length);
  return { ...opened, world };
}

const B = { name: 'Lê Văn B', number: '5550199' };
const C = { name: 'Phạm C', number: '5550777' };
const message = (id, other, direction = 'in') => ({ id, direction, read: true, other, text: 'Chào', at: ago(60000) });

async function openPhone(messages) {
  const world = { view: { enabled: true, number: '5550142', name: 'A', calls: true, call: null, recent: [], messages, unread: 0, blocked: [] }, blocks: [] };
  const opened = await h.open('/phone.html', {
    label: 'phone',
    clock: T,
    init: installAudioFakes,
    viewport: { width: 300, height: 580 },
    setup: (b) => {
      b.answer('get_state', { loggedIn: true, gameRunning: true, features: { phone: true, phoneCalls: true } });
      b.answer('get_phone_key', 'Alt+P');
      b.answer('phone_show', null);
      b.on('phone_api', ({ method, path, body }) => {
        if (method === 'GET' && path === '/launcher/phone') return structuredClone(world.view);
        if (method === 'GET' && path === '/launcher/phone/item') return { carried: true, detail: 'có điện thoại' };
        if (path === '/launcher/phone/block') world.blocks.push(body);
        return {};
      });
    },
  });
  const { page } = opened;
  await eventually(() => opened.backend.callsTo('phone_api').some((c) => c.args.path === '/launcher/phone'), 'the first poll');
  await settle(page);
  await page.click('#msg-toggle');
  await until(page, (n) => document.querySelectorAll('#inbox li').length === n, messages.length);
  // The handset's own focus on its number field, due once it shows, is
  // given before the test moves the focus.
  await page.clock.runFor(500);
  await settle(page);
  return { ...opened, world };
}

// Runs the page's paused clock on in steps until `fn` holds in the page.
async function runUntil(page, fn, limitMs = 30000, step = 500) {
  for (let done = 0; done <= limitMs; done += step) {
    if (await page.evaluate(fn)) return;
    await page.clock.runFor(step);
    await barrier(page);
  }
  assert.fail(`not reached within ${limitMs} ms of the page's clock`);
}

// ---- where the focus is -----------------------------------------------------

// Has the page drawn (a screenshot waits for a drawn frame): a focused
// control switched off loses the focus there.
const frame = (page) => page.screenshot();

// Focuses the control and remembers it, so that the wait below knows when the
// page has drawn it again.
const focusOn = (page, selector) =>
  page.$eval(selector, (e) => {
    e.focus();
    window.__focused = e;
  });

// Until the control focused by focusOn has been replaced by a redraw.
const redrawn = (page) => until(page, () => !window.__focused.isConnected);

// 'there' when the focused element is the one `selector` names, else what has
// the focus.
const focusAt = (page, selector) =>
  page.evaluate((s) => {
    const a = document.activeElement;
    if (a?.matches(s)) return 'there';
    return a === document.body || !a ? 'the page body' : `${a.tagName.toLowerCase()} "${a.textContent.trim().slice(0, 40)}"`;
  }, selector);

// ---- a redraw with the focus on a row's control -------------------------------

// Each case: the page, the control focused, what draws the list again (the
// rows move, so that a place alone would be the wrong row), and where the same
// control of the same row then is.
const redraws = [
  {
    name: 'deaths: the 10 s reload (a new death on top)',
    open: () => openDeaths([death(1, 'Utahraptor'), death(2, 'Allosaurus')]),
    focus: '#deaths-list article:nth-child(2) .death-side button',
    redraw: async ({ page, world }) => {
      world.view = deathsView([death(3, 'Stegosaurus'), death(1, 'Utahraptor'), death(2, 'Allosaurus')]);
      await page.clock.runFor(10000);
    },
    then: '#deaths-list article:nth-child(3) .death-side button',
    check: (page) => page.textContent('#deaths-list article:nth-child(3) .death-title b'),
    checked: 'Allosaurus 50%',
  },
  {
    name: 'stable: the 5 s reload (a new card on top)',
    open: () => openStable(stableView({ slots: [dino('Tyrannosaurus'), dino('Allosaurus')] })),
    focus: '#stable-list article:nth-child(2) .dino-actions button.danger',
    redraw: async ({ page, svc }) => {
      svc.view = stableView({ slots: [dino('Carnotaurus'), dino('Tyrannosaurus'), dino('Allosaurus')] });
      await page.clock.runFor(5000);
    },
    then: '#stable-list article:nth-child(3) .dino-actions button.danger',
    check: (page) => page.textContent('#stable-list article:nth-child(3) .dino-card-title b'),
    checked: 'Allosaurus',
  },
  {
    name: 'radio: the channels at a new state (a new channel first)',
    open: openRadio,
    focus: '#radio-channels button:nth-child(2)',
    redraw: async ({ backend, world, state }) => {
      world.info = { ...world.info, channels: [{ frequency: '120.0', name: 'Mới', allowed: true }, ...CHANNELS] };
      await backend.emit('state', state);
    },
    then: '#radio-channels button:nth-child(3)',
    check: (page) => page.textContent('#radio-channels button:nth-child(3)'),
    checked: '160.2 · Chợ',
  },
  {
    name: 'start page: the game cards at a new state',
    open: async () => {
      const opened = await openMain(signedIn('scum'), { games: [{ key: 'scum', name: 'SCUM' }, { key: 'theisle', name: 'The Isle' }], teasers: [] });
      await opened.page.waitForFunction(() => document.querySelectorAll('#game-cards button').length === 2, undefined, { ...STARTUP, polling: 20 });
      return opened;
    },
    focus: '#game-cards button[data-game="theisle"]',
    redraw: ({ backend, state }) => backend.emit('state', state),
    then: '#game-cards button[data-game="theisle"]',
  },
  {
    name: 'play page: a check\'s button at a new state',
    open: async () => {
      const state = signedIn('scum', { games: [SCUM], me: me({ status: { whitelisted: false } }) });
      const opened = await openMain(state);
      await opened.page.waitForFunction(() => !!document.querySelector('#checks button'), undefined, { ...STARTUP, polling: 20 });
      return opened;
    },
    focus: '#checks button',
    redraw: ({ backend, state }) => backend.emit('state', state),
    then: '#checks li:nth-child(2) button',
    check: (page) => page.textContent('#checks li:nth-child(2) button'),
    checked: 'Đăng ký trên Discord',
  },
  {
    name: 'my dino: the server\'s mutations, opened, at the 5 s reload',
    open: async () => {
      const answer = { current: null, mutations: [{ name: 'Hematophagy', vi: 'Hút máu', effect: 'Hồi máu', off: false }], massPlaces: [], lives: [] };
      const opened = await openIsle(h, { clock: T, setup: (b) => b.answer('isle_dino', answer) });
      await clickNav(opened.page, 'dino');
      await until(opened.page, () => !!document.querySelector('#dino-mutations summary'));
      await opened.page.focus('#dino-mutations summary');
      await opened.page.keyboard.press('Enter');
      await until(opened.page, () => document.querySelector('#dino-mutations details').open);
      return opened;
    },
    focus: '#dino-mutations summary',
    redraw: ({ page }) => page.clock.runFor(5000),
    then: '#dino-mutations details[open] > summary',
  },
  {
    name: 'report: the form drawn afresh after Enter on its send button',
    open: async () => {
      const view = {
        windowHours: 48, at: ago(7200000), targets: [{ steamId: '765611', name: 'Rex', why: 'ở gần' }],
        rules: [{ id: 'R1', label: 'Giết bừa' }], mine: [], statuses: {},
      };
      const opened = await openIsle(h, {
        clock: T,
        setup: (b) => {
          b.answer('isle_reports', view);
          b.answer('isle_report', null);
        },
      });
      await opened.page.evaluate(() => window.__report.about(42));
      await until(opened.page, () => !!document.querySelector('#report-form button'));
      await opened.page.selectOption('#report-form select >> nth=1', 'R1');
      return opened;
    },
    focus: '#report-form button.primary',
    // The button is off while its request is out, over a frame.
    redraw: async ({ page, backend }) => {
      const gate = backend.hold('isle_report');
      await page.keyboard.press('Enter');
      await eventually(() => gate.waiting.length === 1, 'the report sent');
      await frame(page);
      gate.release();
    },
    then: '#report-form:has(> p.ok-text) button.primary',
  },
  {
    name: 'clan map: a pin\'s delete button at the 3 s poll (a new pin before it)',
    open: () => openMap([mapPin('p1', 'rally'), mapPin('p2', 'base')]),
    focus: '#pins li:nth-child(2) button',
    redraw: async ({ page, world }) => {
      world.reply = mapReply([mapPin('p1', 'rally'), mapPin('p2', 'base'), mapPin('p3', 'danger')]);
      await page.clock.runFor(3000);
    },
    then: '#pins li:nth-child(3) button',
    check: (page) => page.textContent('#pins li:nth-child(3) .pin-icon'),
    checked: '🚩',
  },
  {
    name: 'clan map: a tool chosen by Enter',
    open: () => openMap([mapPin('p1', 'rally')]),
    focus: '#tools button[data-tool="base"]',
    redraw: ({ page }) => page.keyboard.press('Enter'),
    then: '#tools button.active[data-tool="base"]',
  },
  {
    name: 'phone: a message\'s block button at the poll (a new message on top)',
    open: () => openPhone([message('a', B), message('b', C)]),
    focus: '#inbox li:nth-child(2) .block',
    redraw: async ({ page, world }) => {
      world.view = { ...world.view, messages: [message('c', B, 'out'), message('a', B), message('b', C)] };
      await runUntil(page, () => document.querySelectorAll('#inbox li').length === 3);
    },
    then: '#inbox li:nth-child(3) .block',
    check: (page) => page.textContent('#inbox li:nth-child(3) .who'),
    checked: '↙ Phạm C · 14:59',
  },
];

for (const c of redraws) {
  test(`a redraw keeps the focus on the same control of the same row: ${c.name}`, async () => {
    const opened = await c.open();
    const { page } = opened;
    await barrier(page);
    await focusOn(page, c.focus);
    await c.redraw(opened);
    await redrawn(page);
    await barrier(page);
    if (c.check) assert.equal(await c.check(page), c.checked, 'the row the test expects');
    assert.equal(await focusAt(page, c.then), 'there');
    assert.deepEqual(await opened.pageProblems(), []);
    await h.closePage(page);
  });
}

// ---- the two-press buttons by the keyboard ------------------------------------

const twoPress = [
  {
    name: 'shop: an item\'s price',
    open: async () => {
      const buys = [];
      const view = {
        enabled: true, balance: 950, earn: {}, perks: {}, quests: { list: [] }, history: [], orders: [],
        items: [{ id: 'slot', kind: 'stableSlot', name: 'Ô chuồng', description: '', price: 500 }, { id: 'odd', kind: 'x', name: 'Khác', description: '', price: 0 }],
      };
      const opened = await openIsle(h, {
        clock: T,
        setup: (b) => b.on('isle_shop', ({ itemId }) => {
          if (itemId === null) return structuredClone(view);
          buys.push(itemId);
          return { message: 'Đã mua.' };
        }),
      });
      await clickNav(opened.page, 'shop');
      await until(opened.page, () => document.querySelectorAll('#shop-items button').length === 2);
      return { ...opened, done: () => buys };
    },
    control: '#shop-items .shop-item:nth-child(1) button',
    armed: 'Bấm lần nữa để mua',
    done: ['slot'],
    after: '#shop-items .shop-item:nth-child(1) button',
  },
  {
    name: 'stable: "Xoá", the card then gone',
    open: async () => {
      const opened = await openStable(stableView({ slots: [dino('Tyrannosaurus'), dino('Allosaurus')] }));
      return { ...opened, done: () => opened.svc.posts.map((p) => p.body) };
    },
    control: '#stable-list article:nth-child(1) button.danger',
    armed: 'Bấm lần nữa để xoá',
    done: [{ verb: 'discard', species: 'Tyrannosaurus', serverId: 's1' }],
    // The next card, now first: its first control.
    after: '#stable-list article:only-child .dino-actions button:first-child',
  },
  {
    name: 'stable: "Xoá" of the only card: the list\'s place (the list hidden when empty) then holds the focus',
    open: async () => {
      const opened = await openStable(stableView({ slots: [dino('Tyrannosaurus')] }));
      return { ...opened, done: () => opened.svc.posts.map((p) => p.body) };
    },
    control: '#stable-list article:nth-child(1) button.danger',
    armed: 'Bấm lần nữa để xoá',
    done: [{ verb: 'discard', species: 'Tyrannosaurus', serverId: 's1' }],
    after: '.stable-main:has(> #stable-list:empty)',
  },
  {
    name: 'stable: the alpha\'s "Nhường"',
    open: async () => {
      const challenge = { zoneKey: 'z1', zoneName: 'Hồ Lớn', dinoName: 'Răng Nanh', endsAt: NOW / 1000 + 125, duel: false, duelEndsAt: null, noShow: null };
      const opened = await openStable(stableView({ slots: [dino('Allosaurus')], alphaChallenge: challenge }));
      return { ...opened, done: () => opened.svc.posts };
    },
    control: '#stable-alpha button.danger',
    armed: 'Bấm lần nữa để Nhường',
    done: [{ path: '/launcher/alpha/respond', body: { zoneKey: 'z1', action: 'concede' } }],
    after: '#stable-alpha button.danger',
  },
  {
    name: 'skin chest: "Áp dụng"',
    open: async () => {
      const applied = [];
      const view = {
        enabled: true, balance: 1500, pullCost: 1000, pityGlitch: 0, sincePity: 0, rarities: {}, currentSpecies: 'Rex',
        skins: [{ id: 'a', name: 'Lửa', rarity: 'thuong', colors: {}, species: 'Rex', uses: 3, weight: 1, fits: true },
          { id: 'b', name: 'Băng', rarity: 'thuong', colors: {}, species: 'all', uses: 1, weight: 1, fits: true }],
        inventory: [{ skinId: 'a', uses: 2 }, { skinId: 'b', uses: 1 }],
      };
      const opened = await openIsle(h, {
        clock: T,
        setup: (b) => b.on('gacha_api', ({ method, body }) => {
          if (method === 'GET') return structuredClone(view);
          applied.push(body);
          return { ok: true };
        }),
      });
      await clickNav(opened.page, 'gacha');
      await until(opened.page, () => document.querySelectorAll('#gacha-inventory button').length === 2);
      return { ...opened, done: () => applied };
    },
    control: '#gacha-inventory .gacha-item:nth-child(2) button',
    armed: 'Bấm lần nữa để áp',
    done: [{ skinId: 'b' }],
    after: '#gacha-inventory .gacha-item:nth-child(2) button',
  },
  {
    name: 'phone: a message\'s "⛔" (Space: Enter is the call key)',
    open: async () => {
      const opened = await openPhone([message('a', B), message('b', C)]);
      return { ...opened, done: () => opened.world.blocks };
    },
    control: '#inbox li:nth-child(2) .block',
    key: ' ',
    armed: 'Chặn?',
    done: [{ number: C.number, blocked: true }],
    after: '#inbox li:nth-child(2) .block',
  },
];

for (const c of twoPress) {
  test(`a two-press button pressed twice by the keyboard does its work: ${c.name}`, async () => {
    const opened = await c.open();
    const { page } = opened;
    const key = c.key ?? 'Enter';
    await barrier(page);
    await page.focus(c.control);
    await page.keyboard.press(key);
    await barrier(page);
    assert.equal(await page.textContent(c.control), c.armed);
    assert.equal(await focusAt(page, `${c.control}:focus-visible`), 'there', 'the first press keeps the focus, and its mark');
    assert.deepEqual(opened.done(), [], 'nothing done at the first press');
    await page.keyboard.press(key);
    await barrier(page);
    await settle(page);
    assert.deepEqual(opened.done(), c.done);
    assert.equal(await focusAt(page, c.after), 'there', 'where the focus is once the work is drawn');
    assert.deepEqual(await opened.pageProblems(), []);
    await h.closePage(page);
  });
}

test('shop: an armed price left for 4 s is drawn back with the focus on it', async () => {
  const opened = await twoPress[0].open();
  const { page } = opened;
  const price = twoPress[0].control;
  await page.focus(price);
  await page.keyboard.press('Enter');
  await page.clock.runFor(4000);
  assert.equal(await page.textContent(price), '500 điểm');
  assert.equal(await focusAt(page, price), 'there');
  await h.closePage(page);
});

test('deaths: Enter on "Xin hồi sinh" puts the focus in the form\'s first field; "Huỷ" gives it back', async () => {
  const { page } = await openDeaths([death(1, 'Utahraptor'), death(2, 'Allosaurus')]);
  const row = '#deaths-list article:nth-child(2)';
  await page.focus(`${row} .death-side button`);
  assert.equal(await page.textContent(`${row} .death-side button`), 'Xin hồi sinh');
  await page.keyboard.press('Enter');
  assert.equal(await focusAt(page, `${row} .revive-form select`), 'there');
  // Tab goes on to the message, then to "Huỷ": Enter closes the form.
  await page.keyboard.press('Tab');
  assert.equal(await focusAt(page, `${row} .revive-form textarea`), 'there');
  await page.keyboard.press('Tab');
  assert.equal(await page.evaluate(() => document.activeElement.textContent), 'Huỷ');
  await page.keyboard.press('Enter');
  assert.equal(await page.$(`${row} .revive-form`), null);
  assert.equal(await focusAt(page, `${row} .death-side button`), 'there');
  await h.closePage(page);
});

// ---- a control switched off while its request is out ---------------------------

const switchedOff = [
  {
    name: 'deaths: "Gửi staff", refused',
    open: async () => {
      const opened = await openDeaths([death(1, 'Utahraptor')]);
      opened.backend.fail('isle_revive', 'Đã gửi rồi.');
      await opened.page.click('#deaths-list article:nth-child(1) .death-side button');
      return opened;
    },
    control: '#deaths-list article:nth-child(1) .revive-form button.primary',
    command: 'isle_revive',
    after: async ({ page }) => until(page, () => document.querySelector('#deaths-list .revive-form .error').textContent !== ''),
  },
  {
    name: 'my dino: "Kết thúc dino", followed to its end',
    open: async () => {
      const opened = await openIsle(h, {
        clock: T,
        setup: (b) => {
          b.answer('isle_dino', { current: null, mutations: [], massPlaces: [], lives: [] });
          b.on('stable_api', ({ method }) => (method === 'POST' ? { id: 'r7' } : { requests: [{ id: 'r7', verb: 'slay', status: 'done', detail: 'Xong.' }] }));
        },
      });
      await clickNav(opened.page, 'dino');
      await opened.page.focus('#dino-slay');
      await opened.page.keyboard.press('Enter');
      return opened;
    },
    control: '#dino-slay',
    command: 'stable_api',
    when: ({ method }) => method === 'POST',
    after: ({ page }) => runUntil(page, () => !document.getElementById('dino-slay').disabled),
  },
];

for (const c of switchedOff) {
  test(`a control switched off while its request is out has the focus again once it is on: ${c.name}`, async () => {
    const opened = await c.open();
    const { page, backend } = opened;
    await barrier(page);
    await page.focus(c.control);
    const gate = backend.hold(c.command, c.when);
    await page.keyboard.press('Enter');
    await eventually(() => gate.waiting.length === 1, 'the request sent');
    assert.equal(await page.$eval(c.control, (b) => b.disabled), true, 'off while its request is out');
    await frame(page);
    gate.release();
    await c.after(opened);
    await barrier(page);
    assert.equal(await focusAt(page, c.control), 'there');
    assert.deepEqual(await opened.pageProblems(), []);
    await h.closePage(page);
  });
}
