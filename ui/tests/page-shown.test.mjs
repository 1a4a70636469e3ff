// A page draws its data when it is shown, however the member reaches it: the
// side bar, the game picker, a start signed in, a sign-in, a card's or a tip's
// link, the title bar's points, a feature switch that sends the page back to
// play, another game while a page shows. The clock stands still and the
// server list's answer is held, so that no timer and no poll of the page can
// bring the data: only the way in can.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startHarness } from './harness.mjs';
import { standardBackend, signedIn, snapshot, features, SCUM, ISLE, STARTUP, until, settle, eventually } from './fixtures.mjs';
import { clickNav } from './island.mjs';

let h;
before(async () => {
  h = await startHarness();
});
after(async () => {
  await h?.close();
});

const T = Date.parse('2026-03-10T08:00:00Z');

// What the service answers; a case changes it just before its way in, so
// that what is drawn is known to come from a call made on the way in.
function answers(mark) {
  return {
    mark,
    dino: { current: { species: `Carnotaurus ${mark}`, growth: 0.5, prime: { conditions: [], eligible: false }, updatedAt: '2026-03-10T07:59:00Z' }, lives: [], mutations: [] },
    shop: { enabled: true, balance: mark, earn: {}, history: [], items: [], perks: {} },
    species: { servers: [{ name: `Isle ${mark}`, players: 5, species: [{ species: 'Carno', count: 1, cap: 3 }] }] },
    tips: { enabled: true, tips: [{ id: 't1', title: `Mẹo ${mark}`, body: 'Đọc luật', page: 'rules', seen: false }] },
    spawn: { enabled: true, eligible: true, maxMembers: 3, mine: { code: `C${mark}`, members: [] }, joined: null },
    rules: (game) => ({ intro: [`${game} ${mark}`], sections: [] }),
    radio: { enabled: true, game: null, channels: [], publicRange: { min: Number(mark), max: 9999 } },
  };
}

function wire(b, now, { compat = () => ({ gate: 'ok', bundles: [], verifiedBuilds: [] }) } = {}) {
  b.on('server_status', () => new Promise(() => {}));
  b.on('isle_dino', () => structuredClone(now().dino));
  b.on('isle_shop', () => structuredClone(now().shop));
  b.on('isle_species', () => structuredClone(now().species));
  b.on('tips_get', () => structuredClone(now().tips));
  b.on('spawn_api', () => structuredClone(now().spawn));
  b.on('rules_get', ({ game }) => now().rules(game));
  b.on('radio_info', () => structuredClone(now().radio));
  b.answer('isle_events', { running: [], upcoming: [] });
  b.on('game_compat', () => compat());
}

// The Isle's play page with this mark's data: the dinosaur card, the points
// card, the title bar's points and the species card.
const islePlay = (mark) => ({
  what: "The Isle's play page",
  ready: (m) => {
    const $ = (id) => document.getElementById(id);
    const on = (id) => !!$(id).getClientRects().length;
    return on('home-dino') && $('home-dino-species').textContent === `Carnotaurus ${m}`
      && on('home-points') && $('home-points-n').textContent === Number(m).toLocaleString('vi-VN')
      && on('tb-points') && $('tb-points-n').textContent === Number(m).toLocaleString('vi-VN')
      && on('species-card') && $('species-server').textContent === `Isle ${m} · 5 người chơi`;
  },
  mark,
});

// The ways in. `stateEvent`: the way in sends a state of the back end;
// `playButton`: it clicks the side bar's Play button; `freshLine`: it shows
// the play page or another game, which checks the dock's line anew.
const cases = [
  {
    name: 'the side bar',
    playButton: true,
    game: 'theisle',
    storage: { page: 'ranks' },
    go: (page) => clickNav(page, 'play'),
    expect: islePlay,
  },
  {
    name: 'a start signed in',
    game: 'theisle',
    expect: islePlay,
  },
  {
    name: 'the game picker at start',
    freshLine: true,
    state: signedIn('theisle', { games: [SCUM, ISLE] }),
    go: (page) => page.click('#game-cards .gc-theisle'),
    expect: islePlay,
  },
  {
    name: 'another game from the picker while a page shows',
    freshLine: true,
    state: signedIn('scum', { games: [SCUM, ISLE] }),
    before: async (page) => {
      await page.click('#game-cards .gc-scum');
      await until(page, () => document.body.dataset.game === 'scum' && !document.getElementById('main-view').hidden);
    },
    go: async (page) => {
      await page.click('#switch-game');
      await page.click('#game-cards .gc-theisle');
    },
    expect: islePlay,
  },
  {
    name: 'a sign-in',
    freshLine: true,
    state: snapshot({ games: [ISLE], selectedGame: 'theisle' }),
    publicGames: [{ key: 'theisle', name: 'The Isle' }],
    before: (page) => until(page, () => !document.getElementById('login-view').hidden),
    go: async (page, b, world) => {
      world.state = signedIn('theisle', { games: [ISLE] });
      await b.emit('login-complete');
    },
    expect: islePlay,
  },
  {
    name: 'a feature switch that sends the page back to play',
    game: 'theisle',
    stateEvent: true,
    before: (page) => clickNav(page, 'dino'),
    go: (page, b, world) => {
      world.state = signedIn('theisle', { games: [ISLE], features: features(true, { isleDino: false }) });
      return b.emit('state', world.state);
    },
    expect: (mark) => ({
      what: 'the points card alone',
      ready: (m) => {
        const $ = (id) => document.getElementById(id);
        return $('home-dino').hidden && !!$('home-points').getClientRects().length
          && $('home-points-n').textContent === Number(m).toLocaleString('vi-VN');
      },
      mark,
    }),
  },
  {
    name: "the dinosaur card's link",
    game: 'theisle',
    playButton: true,
    // The card drawn by a click on the page's own button first.
    before: async (page) => {
      await clickNav(page, 'play');
      await until(page, () => !document.getElementById('home-dino').hidden);
    },
    go: (page) => page.click('#home-dino-open'),
    expect: (mark) => ({
      what: 'the dinosaur page',
      ready: (m) => document.getElementById('dino-now').textContent.includes(`Carnotaurus ${m}`)
        && !document.querySelector('#main-view > section[data-page="dino"]').hidden,
      mark,
    }),
  },
  ...['#home-points-open', '#tb-points'].map((selector) => ({
    name: `the points' link ${selector}`,
    game: 'theisle',
    before: (page) => until(page, () => !document.getElementById('tb-points').hidden),
    go: (page) => page.click(selector),
    expect: (mark) => ({
      what: 'the shop page',
      ready: (m) => document.getElementById('shop-balance').textContent === Number(m).toLocaleString('vi-VN')
        && !document.querySelector('#main-view > section[data-page="shop"]').hidden,
      mark,
    }),
  })),
  {
    name: "a start signed in (SCUM's cards)",
    game: 'scum',
    expect: (mark) => ({
      what: "SCUM's tip and spawn code cards",
      ready: (m) => {
        const $ = (id) => document.getElementById(id);
        return !!$('tip-card').getClientRects().length && $('tip-title').textContent === `Mẹo ${m}`
          && !!$('spawn-card').getClientRects().length && $('spawn-code').textContent === `C${m}`;
      },
      mark,
    }),
  },
  {
    name: "a tip's link",
    game: 'scum',
    stateEvent: true,
    // The card drawn by a state that says signed in first.
    before: async (page, b, world) => {
      await b.emit('state', world.state);
      await until(page, () => !document.getElementById('tip-card').hidden);
    },
    go: (page) => page.click('#tip-open'),
    expect: (mark) => ({
      what: "SCUM's rules",
      ready: (m) => document.getElementById('rules-intro').textContent === `scum ${m}`
        && !document.querySelector('#main-view > section[data-page="rules"]').hidden,
      mark,
    }),
  },
  {
    // The radio's information comes with the back end's state too, which a
    // start signed in may not see for a while.
    name: 'the side bar to the radio',
    game: 'scum',
    go: (page) => clickNav(page, 'radio'),
    expect: (mark) => ({
      what: 'the radio page',
      ready: (m) => document.getElementById('radio-freq').placeholder === `Tần số ${m}–9999`
        && !document.querySelector('#main-view > section[data-page="radio"]').hidden,
      mark,
    }),
  },
  {
    name: 'another game while the rules show',
    freshLine: true,
    state: signedIn('scum', { games: [SCUM, ISLE] }),
    before: async (page) => {
      await page.click('#game-cards .gc-scum');
      await until(page, () => document.body.dataset.game === 'scum' && !document.getElementById('main-view').hidden);
      await clickNav(page, 'rules');
      await until(page, () => document.getElementById('rules-intro').textContent !== '');
    },
    go: async (page) => {
      await page.click('#switch-game');
      await page.click('#game-cards .gc-theisle');
    },
    expect: (mark) => ({
      what: "The Isle's rules",
      ready: (m) => document.getElementById('rules-intro').textContent === `theisle ${m}`
        && !document.querySelector('#main-view > section[data-page="rules"]').hidden,
      mark,
    }),
  },
];

// Opens the case's start and goes its way in; `now` gives the service's
// answers of the moment, the mark '1111' before the way in and '2222' after
// it ('1111' for a start, which is its own way in).
async function reach(c, { compat } = {}) {
  let now = answers('1111');
  let world;
  const state = c.state ?? signedIn(c.game, { games: [c.game === 'theisle' ? ISLE : SCUM] });
  const opened = await h.open('/index.html', {
    clock: T,
    storage: c.storage ?? { page: 'play' },
    setup: (b) => {
      world = standardBackend(b, {
        state,
        games: { games: c.publicGames ?? state.games.map((g) => ({ key: g.key, name: g.name })), teasers: [] },
      });
      wire(b, () => now, { compat: compat && (() => compat(now)) });
    },
  });
  const { page, backend } = opened;
  // The start has drawn its first view: the main view, the game picker or
  // the login.
  await until(page, () => ['main-view', 'game-select', 'login-view'].some((id) => !document.getElementById(id).hidden), null, STARTUP);
  if (c.before) await c.before(page, backend, world);
  // A start is its own way in: its data is the first.
  const mark = c.go ? '2222' : '1111';
  now = answers(mark);
  if (c.go) await c.go(page, backend, world);
  return { ...opened, mark };
}

for (const c of cases) {
  test(`reached by ${c.name}, a page draws its data from the answer, with no timer or poll`, async () => {
    const { page, pageProblems, mark } = await reach(c);
    const expected = c.expect(mark);
    await until(page, expected.ready, expected.mark).catch((e) => {
      throw new Error(`${expected.what} did not show the answer: ${e.message}`);
    });
    assert.deepEqual(await pageProblems(), []);
    await h.closePage(page);
  });
}

// The dock's compatibility line shows on every page of the main view, and its
// block holds Play: however the main view comes up or changes game, the line
// is checked at once, with no state of the back end and no timer. A way in
// that shows the play page or another game checks it anew; another page
// shows the one checked before. (A state and the side bar's Play button
// have always checked it: the ways in through them are left out.)
const block = (mark) => ({
  gate: 'block',
  installedBuild: mark,
  verifiedBuilds: ['1'],
  bundles: [{ id: 'core', name: 'Core', verdict: 'incompatible', gate: 'block' }],
});
const lineOf = (mark) => `⛔ Không tương thích (build ${mark} · đã kiểm thử: 1). Core: hãy cập nhật game trên Steam rồi mở lại.`;
for (const c of cases.filter((x) => !x.stateEvent && !x.playButton)) {
  test(`reached by ${c.name}, the dock's compatibility line shows at once, its block holding Play`, async () => {
    const { page, pageProblems, mark } = await reach(c, { compat: (now) => block(now.mark) });
    const fresh = !c.go || c.freshLine;
    const lines = fresh ? [lineOf(mark)] : [lineOf('1111'), lineOf('2222')];
    await until(page, (want) => {
      const line = document.getElementById('compat-status');
      return !document.getElementById('dock').hidden && !line.hidden && want.includes(line.textContent)
        && document.body.classList.contains('compat-block') && document.getElementById('play').disabled;
    }, lines).catch(async (e) => {
      const got = await page.evaluate(() => document.getElementById('compat-status').textContent);
      throw new Error(`the line did not show (${got}): ${e.message}`);
    });
    assert.deepEqual(await pageProblems(), []);
    await h.closePage(page);
  });
}

// A switch changing while a page shows announces that page again only when
// the page shows the switch (on its button, in its section, or drawn by its
// script); then, and on a click of its own button, the announcement says it
// is the same page again. Leaving a page says so once.
test('a switch changing announces the page shown again only when the page shows it', async () => {
  let world;
  const { page, backend } = await h.open('/index.html', {
    clock: T,
    storage: { page: 'play' },
    setup: (b) => {
      world = standardBackend(b, { state: signedIn('theisle', { games: [ISLE] }) });
      wire(b, () => answers('1111'));
    },
    init: () => {
      window.__heard = [];
      for (const name of ['page-shown', 'page-left'])
        window.addEventListener(name, (e) => window.__heard.push([name, e.detail.page, e.detail.again ?? null]));
    },
  });
  await until(page, () => !document.getElementById('main-view').hidden && window.__heard.length > 0, null, STARTUP);
  const heard = async (go) => {
    await page.evaluate(() => (window.__heard = []));
    await go();
    await settle(page);
    return page.evaluate(() => window.__heard);
  };
  const flip = (overrides) => () => {
    world.state = signedIn('theisle', { games: [ISLE], features: features(true, overrides) });
    return backend.emit('state', world.state);
  };
  const ROWS = [
    // [page, the switches changed, announced again]
    ['deaths', { queue: false, radio: false }, false],
    ['deaths', { isleReport: false }, true],
    ['report', { isleShop: false, tips: false }, false],
    ['shop', { isleReport: false }, false],
    ['shop', { isleShop: true, isleGacha: false }, false],
    ['play', { isleGacha: false }, false],
    ['play', { isleDino: false }, true],
    ['stable', { voice: false }, false],
  ];
  for (const [key, overrides, again] of ROWS) {
    await backend.emit('state', (world.state = signedIn('theisle', { games: [ISLE] })));
    await settle(page);
    await clickNav(page, key);
    await settle(page);
    assert.deepEqual(await heard(flip(overrides)), again ? [['page-shown', key, true]] : [], `${key}: ${JSON.stringify(overrides)}`);
  }
  await backend.emit('state', (world.state = signedIn('theisle', { games: [ISLE] })));
  await settle(page);
  assert.deepEqual(await heard(() => clickNav(page, 'stable')), [['page-shown', 'stable', true]]);
  assert.deepEqual(await heard(() => clickNav(page, 'deaths')), [['page-left', 'stable', null], ['page-shown', 'deaths', false]]);
  assert.deepEqual(await heard(async () => {
    world.state = { ...world.state, loggedIn: false, me: null };
    await backend.emit('state', world.state);
  }), [['page-left', 'deaths', null]]);
  await h.closePage(page);
});

// Another game chosen while a page of the first game shows: at no frame does
// the main view show a page of a game other than the one its side bar is
// drawn for, whether a state comes before the selection's answer with the
// game chosen (the status refresh the selection starts) or with the game left
// (a heartbeat). Each frame's page and game are taken just before it is drawn
// (the clock of the pages is Playwright's: frames come as the test moves it).
const GAME_CHANGES = [
  { name: 'a state of the game chosen', selected: 'theisle' },
  { name: 'a state of the game left', selected: 'scum' },
];
for (const c of GAME_CHANGES) {
  test(`a game change with ${c.name} before its answer never shows a page of the other game`, async () => {
    let world;
    const { page, backend, pageProblems } = await h.open('/index.html', {
      clock: T,
      storage: { page: 'play' },
      setup: (b) => {
        world = standardBackend(b, { state: signedIn('scum', { games: [SCUM, ISLE] }) });
        wire(b, () => answers('1111'));
      },
      init: () => {
        window.__frames = [];
        const record = () => {
          const view = document.getElementById('main-view');
          const section = view && document.querySelector('#main-view > section.page:not([hidden])');
          const key = section?.dataset.page ?? null;
          const games = key && document.querySelector(`#nav button[data-page="${key}"]`)?.dataset.games;
          window.__frames.push({ shown: !!view && !view.hidden, game: document.body?.dataset.game ?? null, page: key, games: games ?? null });
          requestAnimationFrame(record);
        };
        requestAnimationFrame(record);
      },
    });
    await until(page, () => !document.getElementById('game-select').hidden, null, STARTUP);
    await page.click('#game-cards .gc-scum');
    await until(page, () => document.body.dataset.game === 'scum' && !document.getElementById('main-view').hidden);
    await clickNav(page, 'radio');
    await until(page, () => !document.querySelector('#main-view > section[data-page="radio"]').hidden);
    // Some frames drawn, counted by the recorder.
    const frames = async () => {
      const before = await page.evaluate(() => window.__frames.length);
      await page.clock.runFor(100);
      assert.ok((await page.evaluate(() => window.__frames.length)) > before, 'frames drawn');
    };

    const gate = backend.hold('select_game');
    await page.click('#switch-game');
    await page.click('#game-cards .gc-theisle');
    await eventually(() => gate.waiting.length === 1, 'the selection asked for');
    await backend.emit('state', { ...structuredClone(world.state), selectedGame: c.selected });
    await settle(page);
    await frames();
    gate.release();
    await until(page, () => document.body.dataset.game === 'theisle'
      && !document.querySelector('#main-view > section[data-page="play"]').hidden);
    await frames();

    const drawn = await page.evaluate(() => window.__frames);
    const wrong = drawn.filter((f) => f.shown && (f.game === 'select' || (f.games && !f.games.split(/\s+/).includes(f.game))));
    assert.deepEqual(wrong, [], 'frames showing a page of another game');
    assert.ok(drawn.some((f) => f.shown && f.game === 'theisle' && f.page === 'play'), "The Isle's play page was drawn");
    assert.deepEqual(await pageProblems(), []);
    await h.closePage(page);
  });
}
