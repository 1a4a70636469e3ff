// The member's own requests (make a spawn code, switch tips off, buy, pull,
// store a dinosaur, ask for a revive, send a report) against a load of the
// same card or page begun while the request's answer is out. The fake back
// end holds both answers; the load's was read before the request took effect.
// Let go in either order, the request's answer or refusal is what the page
// shows, and it still shows once the page has loaded again after it.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startHarness } from './harness.mjs';
import { CommandError } from './fake-backend.mjs';
import { settle, eventually } from './fixtures.mjs';
import { openGame, clickNav, until } from './island.mjs';

let h;
before(async () => {
  h = await startHarness();
});
after(async () => {
  await h?.close();
});

const T = Date.parse('2026-03-10T08:00:00Z');
const ago = (ms) => new Date(T + 1000 - ms).toISOString();

const spawnView = (mine) => ({ enabled: true, eligible: true, maxMembers: 3, mine: mine ? { code: 'NEW1', members: [] } : null, joined: null });
const tipsView = (enabled) => ({ enabled, tips: [{ id: 't1', title: 'Mẹo một', body: 'x', page: null, seen: false }] });
const shopView = () => ({
  enabled: true, balance: 950, earn: {}, perks: {}, history: [], orders: [],
  items: [{ id: 'slot', kind: 'stableSlot', name: 'Ô chuồng', description: '', price: 500 }],
});
const chestView = () => ({ enabled: true, balance: 1500, pullCost: 1000, pityGlitch: 0, sincePity: 0, skins: [], inventory: [], rarities: {} });
const stableView = () => ({ server: { id: 's1', name: 'Đảo Một' }, slots: [], requests: [], current: null, canChallenge: null, alphaChallenge: null });
const deathsView = () => ({
  windowHours: 48, reasons: { lag: 'Lag' }, causes: {}, analysis: { total: 1 },
  deaths: [{ id: 7, at: ago(3600000), species: 'Utahraptor', growth: 0.5, cause: 'fall', mutations: [], revive: null, reviveBlocker: null }],
});
const reportsView = () => ({ windowHours: 24, targets: [{ steamId: 's-1', name: 'Kẻ xấu', why: 'Ở gần' }], rules: [{ id: 'R1', label: 'Giết bừa' }], mine: [], statuses: {}, at: ago(0) });

// `command` carries the request (those of its calls `isRequest` takes) and
// `loads` the card's loads (`isLoad`); `view(done)` is the load's answer,
// before or after the request took effect, `reply` the request's answer
// (the view after it where that is what it answers) and `refusal` its
// refusal. `open` brings the control up, `ask(page, outcome)` sends the
// request, `reload` begins a load of the same card the way the member does;
// `read` runs in the page and gives what it shows, `shows[outcome]` what it
// must show at the end.
const REQUESTS = [
  {
    name: 'spawn code card: a code made, a code refused',
    game: 'scum',
    command: 'spawn_api',
    isRequest: (a) => a.method === 'POST',
    isLoad: (a) => a.method === 'GET',
    view: spawnView,
    reply: () => spawnView(true),
    refusal: 'Mã không đúng.',
    open: (page) => until(page, () => !document.getElementById('spawn-card').hidden),
    ask: async (page, outcome) => {
      if (outcome === 'answer') return page.click('#spawn-create');
      await page.fill('#spawn-input', 'BAD');
      await page.click('#spawn-join');
    },
    reload: (page) => clickNav(page, 'play'),
    read: () => `code: ${document.getElementById('spawn-mine').hidden ? '-' : document.getElementById('spawn-code').textContent} | ${document.getElementById('spawn-error').textContent}`,
    shows: { answer: 'code: NEW1 | ', refusal: 'code: - | Mã không đúng.' },
  },
  {
    name: "SCUM's tips switched off",
    game: 'scum',
    command: 'tips_set',
    loads: 'tips_get',
    view: (done) => tipsView(!done),
    reply: () => tipsView(false),
    refusal: 'network error: timed out',
    open: (page) => until(page, () => !document.getElementById('tip-card').hidden),
    ask: (page) => page.click('#tip-off'),
    reload: (page) => clickNav(page, 'play'),
    read: () => `card ${document.getElementById('tip-card').hidden ? 'off' : 'on'}, switch ${document.getElementById('tips-enabled').checked ? 'on' : 'off'} | ${document.getElementById('tips-error').textContent}`,
    shows: { answer: 'card off, switch off | ', refusal: 'card on, switch on | network error: timed out' },
  },
  {
    name: 'shop purchase',
    game: 'theisle',
    command: 'isle_shop',
    isRequest: (a) => a.itemId !== null,
    isLoad: (a) => a.itemId === null,
    view: shopView,
    refusal: 'Chưa đủ điểm để mua.',
    outcomes: ['refusal'],
    open: async (page) => {
      await clickNav(page, 'shop');
      await until(page, () => document.getElementById('shop-balance').textContent === '950');
    },
    ask: async (page) => {
      await page.click('#shop-items button');
      await page.click('#shop-items button');
    },
    reload: (page) => clickNav(page, 'shop'),
    read: () => document.getElementById('shop-error').textContent,
    shows: { refusal: 'Chưa đủ điểm để mua.' },
  },
  {
    name: 'skin chest pull',
    game: 'theisle',
    command: 'gacha_api',
    isRequest: (a) => a.method === 'POST',
    isLoad: (a) => a.method === 'GET',
    view: chestView,
    refusal: 'Chưa đủ điểm.',
    outcomes: ['refusal'],
    open: async (page) => {
      await clickNav(page, 'gacha');
      await until(page, () => document.getElementById('gacha-balance').textContent === '1.500');
    },
    ask: async (page) => {
      await page.click('#gacha-pull');
      await page.click('#gacha-pull');
    },
    reload: (page) => clickNav(page, 'gacha'),
    read: () => document.getElementById('gacha-error').textContent,
    shows: { refusal: 'Chưa đủ điểm.' },
  },
  {
    name: 'stable: a dinosaur stored',
    game: 'theisle',
    command: 'stable_api',
    isRequest: (a) => a.method === 'POST',
    isLoad: (a) => a.method === 'GET',
    view: stableView,
    refusal: 'Chuồng đã đầy.',
    outcomes: ['refusal'],
    open: async (page) => {
      await clickNav(page, 'stable');
      await until(page, () => document.getElementById('stable-server').textContent === 'Đang ở Đảo Một');
    },
    ask: async (page) => {
      await page.fill('#stable-name', 'Bé Ba');
      await page.click('#stable-store');
    },
    reload: (page) => clickNav(page, 'stable'),
    read: () => document.getElementById('stable-error').textContent,
    shows: { refusal: 'Chuồng đã đầy.' },
  },
  {
    // Applied through the stable: the refusal is said on the skin page.
    name: 'skin page: colours applied',
    game: 'theisle',
    command: 'stable_api',
    isRequest: (a) => a.method === 'POST',
    isLoad: (a) => a.method === 'GET',
    view: () => ({ ...stableView(), current: { species: 'Tyrannosaurus' } }),
    refusal: 'Hết lượt đổi màu.',
    outcomes: ['refusal'],
    open: async (page) => {
      await clickNav(page, 'skin');
      await until(page, () => !document.getElementById('skin-apply').disabled);
    },
    ask: (page) => page.click('#skin-apply'),
    reload: (page) => clickNav(page, 'skin'),
    read: () => document.getElementById('skin-error').textContent,
    shows: { refusal: 'Hết lượt đổi màu.' },
  },
  {
    name: 'deaths page: a revive asked for',
    game: 'theisle',
    command: 'isle_revive',
    loads: 'isle_deaths',
    view: deathsView,
    refusal: 'Đã hết hạn xin hồi sinh.',
    outcomes: ['refusal'],
    open: async (page) => {
      await clickNav(page, 'deaths');
      await until(page, () => document.querySelectorAll('#deaths-list article').length === 1);
      await page.locator('#deaths-list article').getByText('Xin hồi sinh').click();
      await page.fill('.revive-form textarea', 'Kẹt trong đá');
    },
    ask: (page) => page.click('.revive-form button.primary'),
    reload: (page) => clickNav(page, 'deaths'),
    read: () => {
      const form = document.querySelector('.revive-form');
      return form ? `${form.querySelector('textarea').value} | ${form.querySelector('.error').textContent}` : 'no form';
    },
    shows: { refusal: 'Kẹt trong đá | Đã hết hạn xin hồi sinh.' },
  },
  {
    name: 'report page: a report sent',
    game: 'theisle',
    command: 'isle_report',
    loads: 'isle_reports',
    view: reportsView,
    refusal: 'Đã quá thời hạn tố cáo.',
    outcomes: ['refusal'],
    open: async (page) => {
      await clickNav(page, 'report');
      await until(page, () => !!document.querySelector('#report-form select[aria-label="Điều luật"]'));
      await page.selectOption('#report-form select[aria-label="Điều luật"]', 'R1');
    },
    ask: (page) => page.getByText('Gửi tố cáo').click(),
    reload: (page) => clickNav(page, 'report'),
    read: () => document.getElementById('report-error').textContent,
    shows: { refusal: 'Đã quá thời hạn tố cáo.' },
  },
];

for (const c of REQUESTS) {
  for (const outcome of c.outcomes ?? ['answer', 'refusal']) {
    for (const first of ['load', 'request']) {
      test(`${c.name}: the ${outcome} shows over a load begun while it is out (the ${first}'s answer first)`, async () => {
        const loadCommand = c.loads ?? c.command;
        const isRequest = c.isRequest ?? (() => true);
        const isLoad = c.isLoad ?? (() => true);
        // Whether the request has taken effect in the service.
        let done = false;
        const { page, backend } = await openGame(h, c.game, {
          clock: T,
          setup: (b) => {
            b.on(loadCommand, (args) => {
              if (loadCommand === c.command && isRequest(args)) {
                if (outcome === 'refusal') throw new CommandError(c.refusal);
                return c.reply?.() ?? { message: 'Xong.' };
              }
              return c.view(done);
            });
            if (loadCommand !== c.command) {
              b.on(c.command, () => {
                if (outcome === 'refusal') throw new CommandError(c.refusal);
                return c.reply?.() ?? null;
              });
            }
          },
        });
        await c.open(page);
        await settle(page);

        const request = backend.hold(c.command, isRequest);
        let held = false;
        const ofLoad = (args) => (loadCommand !== c.command || !isRequest(args)) && isLoad(args);
        const load = backend.hold(loadCommand, (args) => ofLoad(args) && !held && (held = true));
        await c.ask(page, outcome);
        await eventually(() => request.waiting.length === 1, `the request of ${c.command} held`);
        await c.reload(page);
        await eventually(() => load.waiting.length === 1, `a load of ${loadCommand} held`);

        const letRequestGo = async () => {
          done = outcome === 'answer';
          request.release();
          await settle(page);
        };
        if (first === 'load') {
          load.release();
          await settle(page);
          await letRequestGo();
        } else {
          await letRequestGo();
          load.release();
          await settle(page);
        }
        assert.equal(await page.evaluate(c.read), c.shows[outcome]);

        // Loaded again after it, the page keeps what the member just did.
        await c.reload(page);
        await settle(page);
        assert.equal(await page.evaluate(c.read), c.shows[outcome], 'after the next load');
        await h.closePage(page);
      });
    }
  }
}
