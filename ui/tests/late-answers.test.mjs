// Pages that load something of one game: an answer (or a failure) that comes
// after the member has gone to another game is never drawn there, and the
// game now shown gets its own answer. The first game's answer is held by the
// fake back end until the second game's has been drawn (or, where a page
// asks one thing at a time, until the switch), then let go. Then the same
// within one game: a page's first load held while the member asks for it
// again or about another subject (another death, another period), let go
// once the second has been drawn.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startHarness } from './harness.mjs';
import { CommandError } from './fake-backend.mjs';
import { standardBackend, signedIn, SCUM, ISLE, settle, eventually, STARTUP } from './fixtures.mjs';
import { clickNav, until } from './island.mjs';

let h;
before(async () => {
  h = await startHarness();
});
after(async () => {
  await h?.close();
});

const LATE = 'network error: timed out';

// The pages under test. `command` is held for `from` (`heldFor` says which
// calls are that game's); `answer` is the back end's answer for a game;
// `read` runs in the page and gives what the page shows, and `view(game)`
// what it shows with that game's answer; `mark` is what the late answer or
// failure of `from` would show (null where a page shows nothing of its own
// for a failure). `show` brings the page on screen after the first choice;
// `serial`: the page shows the next game's view only once the late answer
// has come (it asks one thing at a time, or shows the first game's work
// until then); `outcomes`: the late ones tried; `drawsPerGame`: the page
// draws the first game's answer where the second game's goes.
const PAGES = [
  {
    name: 'rules page',
    from: 'scum',
    to: 'theisle',
    command: 'rules_get',
    heldFor: (game) => (args) => args.game === game,
    answer: (game) => ({ intro: [`Luật ${game}`], sections: [{ title: `Chung ${game}`, text: [], rules: [{ id: 'R1', text: `điều ${game}`, extra: [] }], en: '' }] }),
    show: (page) => clickNav(page, 'rules'),
    read: () => [
      document.getElementById('rules-intro').textContent,
      document.getElementById('rules-body').textContent,
      document.getElementById('rules-state').textContent,
    ].join(' | '),
    view: (game) => `Luật ${game} | Chung ${game}R1điều ${game} | Vi phạm bị nhắc nhở, kick hoặc cấm tuỳ mức độ. Thắc mắc thì mở ticket trên Discord.`,
    mark: { answer: 'Luật scum', failure: 'Chưa tải được luật' },
    drawsPerGame: true,
  },
  {
    // The queue card is SCUM's: The Isle's answer must not land in it.
    name: 'join queue card',
    from: 'theisle',
    to: 'scum',
    command: 'queue_api',
    heldFor: (game) => (args) => args.path === `/launcher/queue?game=${game}`,
    answer: (game) => ({
      enabled: true,
      full: true,
      server: game === 'scum' ? { players: 60, maxPlayers: 64, waiting: 3 } : { players: 90, maxPlayers: 100, waiting: 9 },
      me: null,
    }),
    show: async () => {},
    read: () => (document.getElementById('queue-card').hidden ? 'hidden' : document.getElementById('queue-slots').textContent),
    view: (game) => (game === 'scum' ? '60/64 người chơi · 3 người đang chờ' : '90/100 người chơi · 9 người đang chờ'),
    mark: { answer: '90/100', failure: null },
    drawsPerGame: true,
  },
  {
    // One check at a time: the next game's check follows the late one, whose
    // block must not hold the next game's Play meanwhile.
    name: 'game-build compatibility line',
    from: 'scum',
    to: 'theisle',
    command: 'game_compat',
    heldFor: (game, world) => () => world.state.selectedGame === game,
    answer: (game) => ({
      game,
      installedBuild: game === 'scum' ? '18012345' : '2',
      verifiedBuilds: game === 'scum' ? ['17990001'] : ['2'],
      gate: game === 'scum' ? 'block' : 'allow',
      bundles: [{ id: 'core', name: `Core ${game}`, verdict: game === 'scum' ? 'incompatible' : 'compatible', gate: game === 'scum' ? 'block' : 'allow' }],
    }),
    show: async () => {},
    read: () => {
      const line = document.getElementById('compat-status');
      const block = document.body.classList.contains('compat-block') ? ' [block]' : '';
      return (line.hidden ? 'hidden' : line.textContent) + block;
    },
    view: (game) => (game === 'scum'
      ? '⛔ Không tương thích (build 18012345 · đã kiểm thử: 17990001). Core scum: hãy cập nhật game trên Steam rồi mở lại. [block]'
      : '✓ Tương thích (build 2 · đã kiểm thử: 2).'),
    mark: { answer: '[block]', failure: null },
    serial: true,
    drawsPerGame: true,
  },
  {
    // The title bar's notice card and server line: the game left's are not
    // left standing while the next game's answer is on its way.
    name: 'title bar',
    from: 'scum',
    to: 'theisle',
    command: 'server_status',
    outcomes: [],
    heldFor: (game, world) => () => world.state.selectedGame === game,
    answer: (game) => (game === 'scum'
      ? { servers: [{ game: 'scum', name: 'SCUM 1', online: true, players: 5, maxPlayers: 64 }], notices: [{ game: 'scum', icon: '🛠', label: 'Bảo trì SCUM', startsAt: '2030-01-01T00:00:00Z' }] }
      : { servers: [{ game: 'theisle', name: 'Isle 1', online: true, players: 7, maxPlayers: 100 }], notices: [{ game: 'theisle', icon: '🛠', label: 'Bảo trì Isle', startsAt: '2030-01-01T00:00:00Z' }] }),
    show: async () => {},
    read: () => `${document.getElementById('island-card').hidden ? '' : document.getElementById('island-title').textContent} | ${document.getElementById('server-status-text').textContent}`,
    view: (game) => (game === 'scum' ? '🛠 Bảo trì SCUM | SCUM 1 · 5/64 người chơi' : '🛠 Bảo trì Isle | Isle 1 · 7/100 người chơi'),
    mark: { answer: 'SCUM' },
    drawsPerGame: true,
  },
  {
    // Play for SCUM still checking while the member goes to The Isle: its
    // refusal is not The Isle's reason.
    name: 'Play',
    from: 'scum',
    to: 'theisle',
    command: 'play',
    outcomes: ['failure'],
    heldFor: (game, world) => () => world.state.selectedGame === game,
    answer: () => null,
    show: (page) => page.click('#play'),
    read: () => document.getElementById('reasons').textContent,
    view: () => '',
    mark: { failure: LATE },
  },
  {
    // The Isle's Easy Anti-Cheat repair ends after the member has gone to
    // SCUM: its report, or its waiting line, is not left on SCUM's card.
    name: 'Easy Anti-Cheat repair',
    from: 'theisle',
    to: 'scum',
    command: 'eac_repair',
    heldFor: (game, world) => () => world.state.selectedGame === game,
    answer: (game) => `EAC ${game}: đã cài lại. Cache: đã xoá.`,
    show: (page) => page.click('#eac-repair'),
    read: () => document.getElementById('net-note').textContent,
    view: () => '',
    mark: { answer: 'EAC theisle', failure: LATE },
    serial: true,
  },
];

// In the page before its scripts: `window.__views` records every different
// view of the page under test from the moment the test calls
// `window.__watchViews()`; a view replaced within the same task still shows.
function installWatch(read) {
  window.__readView = read;
  window.__views = [];
  window.__watchViews = () => {
    const note = () => {
      const view = read();
      if (window.__views.at(-1) !== view) window.__views.push(view);
    };
    note();
    new MutationObserver(note).observe(document.body, { subtree: true, childList: true, characterData: true, attributes: true });
  };
}

async function openBoth(c, hold) {
  let world;
  let gate;
  const opened = await h.open('/index.html', {
    // The reader goes in as source beside the watch, as the page's policy
    // allows no evaluation of text.
    init: `(${installWatch})(${c.read});`,
    setup: (b) => {
      world = standardBackend(b, { state: signedIn(c.from, { games: [SCUM, ISLE] }) });
      b.on(c.command, (args) => {
        const game = args.game ?? /game=(\w+)/.exec(args.path ?? '')?.[1] ?? world.state.selectedGame;
        if (game === c.from && hold.outcome === 'failure') throw new CommandError(LATE);
        return c.answer(game);
      });
      gate = b.hold(c.command, c.heldFor(hold.game, world));
    },
  });
  // Two games: the start page first, then the member's choice.
  await opened.page.waitForFunction(() => document.querySelectorAll('#game-cards .game-card').length === 2, undefined, { ...STARTUP, polling: 20 });
  return { ...opened, world, gate };
}

// To the other game the way a member goes there; the back end's state
// follows the selection, as its status refresh sends it.
async function switchTo(page, backend, world, game) {
  await page.click('#switch-game');
  await until(page, () => !document.getElementById('game-select').hidden);
  await chooseCard(page, game);
  await backend.emit('state', world.state);
}

async function chooseCard(page, game) {
  await page.click(`#game-cards .gc-${game}`);
  await until(page, (g) => document.body.dataset.game === g && !document.getElementById('main-view').hidden, game);
}

for (const c of PAGES) {
  for (const outcome of c.outcomes ?? ['answer', 'failure']) {
    test(`${c.name}: a late ${outcome} for ${c.from} is not drawn after a switch to ${c.to}`, async () => {
      const { page, backend, world, gate } = await openBoth(c, { game: c.from, outcome });
      await chooseCard(page, c.from);
      await c.show(page);
      await eventually(() => gate.waiting.length === 1, `a held call of ${c.command} for ${c.from}`);
      await page.evaluate(() => window.__watchViews());

      await switchTo(page, backend, world, c.to);
      if (!c.serial) await until(page, (v) => window.__readView() === v, c.view(c.to));

      gate.release();
      await until(page, (v) => window.__readView() === v, c.view(c.to));
      await settle(page);
      assert.equal(await page.evaluate(() => window.__readView()), c.view(c.to));
      const mark = c.mark[outcome];
      if (mark) {
        const views = await page.evaluate(() => window.__views);
        assert.deepEqual(views.filter((v) => v.includes(mark)), [], `${c.from}'s late ${outcome} drawn under ${c.to}`);
      }
      assert.equal(gate.waiting.length, 0);
      await h.closePage(page);
    });
  }
}

// The first game's answer drawn, the second game's held: while it is out, the
// page does not show the first game's under the second.
for (const c of PAGES.filter((p) => p.drawsPerGame)) {
  test(`${c.name}: ${c.from}'s answer is not left standing while ${c.to}'s loads`, async () => {
    const { page, backend, world, gate } = await openBoth(c, { game: c.to, outcome: 'answer' });
    await chooseCard(page, c.from);
    await c.show(page);
    await until(page, (v) => window.__readView() === v, c.view(c.from));

    await switchTo(page, backend, world, c.to);
    await eventually(() => gate.waiting.length === 1, `a held call of ${c.command} for ${c.to}`);
    await settle(page);
    const view = await page.evaluate(() => window.__readView());
    assert.ok(!view.includes(c.mark.answer), `${c.from}'s answer under ${c.to}: ${view}`);

    gate.release();
    await until(page, (v) => window.__readView() === v, c.view(c.to));
    await h.closePage(page);
  });
}

// ---- the same game: a page loaded again, or about another subject ---------

const T = Date.parse('2026-03-10T08:00:00Z');
const HOUR = 3600000;
const ago = (ms) => new Date(T + 1000 - ms).toISOString();

// The tag of the n-th answer since the test armed its hold: the first (held)
// is A, the later ones B; the start's answers, before, are S.
const tag = (n) => (n < 0 ? 'S' : n === 0 ? 'A' : 'B');

const report = (id) => ({
  windowHours: 24,
  targets: [{ steamId: `s-${id}`, name: `Kẻ ${id}`, why: 'Hạ bạn' }],
  rules: [{ id: 'R1', label: 'Giết bừa' }],
  mine: [],
  statuses: {},
  at: ago(HOUR),
});
const deathRow = (id) => ({
  id, at: ago(HOUR), species: 'Utahraptor', growth: 0.5, growthStart: 0.1, cause: 'player', causeText: '',
  killer: { name: `Kẻ ${id}`, dino: 'Rex', growth: 1 }, verdict: 'fight', near: 1, lifeSeconds: 600, prime: false, elder: 0,
  mutations: [], revive: null, reviveBlocker: 'Không xin được',
});
const deathsOf = (days, deaths) => ({ windowHours: 72, reasons: {}, causes: {}, analysis: { total: deaths.length }, deaths });
const reportButton = (page, i) => page.locator('#deaths-list article').nth(i).getByText('🚩 Tố cáo').click();

// The pages under test, each in one game. `command`'s first call after
// `before` is held; `first` brings it, `second` brings the next load (another
// subject, or the same page again), whose answer is drawn before the first is
// let go. `answer(args, n)` is the n-th answer since then (see `tag`);
// `marks`: what the first and the second answer show; `read` runs in the
// page and gives what it shows; `outcomes`: the late ones tried (a page that
// shows nothing of a failure is tried with an answer only).
const SAME_GAME = [
  {
    name: 'report page, about another death',
    game: 'theisle',
    command: 'isle_reports',
    setup: (b) => {
      b.answer('isle_deaths', deathsOf(30, [deathRow('d1'), deathRow('d2')]));
      b.answer('isle_report', null);
    },
    answer: (args) => report(args.deathId),
    before: async (page) => {
      await clickNav(page, 'deaths');
      await until(page, () => document.querySelectorAll('#deaths-list article').length === 2);
    },
    first: (page) => reportButton(page, 0),
    second: async (page) => {
      await clickNav(page, 'deaths');
      await reportButton(page, 1);
    },
    marks: ['Kẻ d1', 'Kẻ d2'],
    read: () => `${document.getElementById('report-form').textContent} | ${document.getElementById('report-error').textContent}`,
    // What is sent is about the death shown, against its killer.
    after: async (page, backend) => {
      await page.selectOption('#report-form select[aria-label="Điều luật"]', 'R1');
      await page.getByText('Gửi tố cáo').click();
      await eventually(() => backend.callsTo('isle_report').length === 1, 'the report sent');
      const { deathId, target } = backend.callsTo('isle_report')[0].args;
      assert.deepEqual({ deathId, target }, { deathId: 'd2', target: 's-d2' });
    },
  },
  {
    name: 'deaths page, another period',
    game: 'theisle',
    command: 'isle_deaths',
    answer: (args) => deathsOf(args.days, [{ ...deathRow(`x${args.days}`), species: `Loài ${args.days}` }]),
    first: (page) => clickNav(page, 'deaths'),
    second: (page) => page.click('#deaths-days button[data-days="7"]'),
    marks: ['Loài 30', 'Loài 7'],
    read: () => `${document.getElementById('deaths-list').textContent} | ${document.getElementById('deaths-error').textContent}`,
  },
  {
    name: 'rankings, another period',
    game: 'theisle',
    command: 'isle_leaderboards',
    setup: (b) => b.answer('isle_stats_me', null),
    answer: (args) => ({ hunters: [{ name: `Thợ ${args.days}`, kills: 1 }], bySpecies: [], biggest: [], lives: [], ratio: [], popular: [] }),
    first: (page) => clickNav(page, 'ranks'),
    second: (page) => page.click('#ranks-period button[data-days="30"]'),
    marks: ['Thợ 7', 'Thợ 30'],
    read: () => `${document.getElementById('ranks-grid').textContent} | ${document.getElementById('ranks-state').textContent}`,
  },
  {
    name: 'my dinosaur page, shown again',
    game: 'theisle',
    command: 'isle_dino',
    answer: (args, n) => ({ current: { species: `Carno ${tag(n)}`, growth: 0.5, prime: { conditions: [], eligible: false } }, lives: [], mutations: [] }),
    first: (page) => clickNav(page, 'dino'),
    second: (page) => clickNav(page, 'dino'),
    marks: ['Carno A', 'Carno B'],
    read: () => `${document.getElementById('dino-now').textContent} | ${document.getElementById('dino-error').textContent}`,
  },
  {
    name: 'dinosaur card of the play page, shown again',
    game: 'theisle',
    storage: 'ranks',
    command: 'isle_dino',
    answer: (args, n) => ({ current: { species: `Carno ${tag(n)}`, growth: 0.5, prime: { conditions: [], eligible: false } }, lives: [], mutations: [] }),
    first: (page) => clickNav(page, 'play'),
    second: (page) => clickNav(page, 'play'),
    marks: ['Carno A', 'Carno B'],
    read: () => (document.getElementById('home-dino').hidden ? 'hidden' : document.getElementById('home-dino-species').textContent),
  },
  {
    name: 'species card, shown again',
    game: 'theisle',
    storage: 'ranks',
    command: 'isle_species',
    answer: (args, n) => ({ servers: [{ name: `Isle ${tag(n)}`, players: 5, species: [{ species: 'Carno', count: 1, cap: 3 }] }] }),
    first: (page) => clickNav(page, 'play'),
    second: (page) => clickNav(page, 'play'),
    marks: ['Isle A', 'Isle B'],
    read: () => (document.getElementById('species-card').hidden ? 'hidden' : document.getElementById('species-server').textContent),
  },
  {
    name: 'events card, shown again',
    game: 'theisle',
    storage: 'ranks',
    command: 'isle_events',
    outcomes: ['answer'],
    answer: (args, n) => ({ running: [], past: [], upcoming: [{ title: `Tổ ${tag(n)}`, kind: 'nest', startsAt: ago(-HOUR), endsAt: ago(-2 * HOUR) }] }),
    first: (page) => clickNav(page, 'play'),
    second: (page) => clickNav(page, 'play'),
    marks: ['Tổ A', 'Tổ B'],
    read: () => document.getElementById('ev-list').textContent,
  },
  {
    name: 'features page, shown again',
    game: 'theisle',
    command: 'features_get',
    answer: (args, n) => ({ intro: [`Giới thiệu ${tag(n)}`], sections: [] }),
    first: (page) => clickNav(page, 'features'),
    second: (page) => clickNav(page, 'features'),
    marks: ['Giới thiệu A', 'Giới thiệu B'],
    read: () => `${document.getElementById('features-intro').textContent} | ${document.getElementById('features-state').textContent}`,
  },
  {
    name: 'shop page, shown again',
    game: 'theisle',
    command: 'isle_shop',
    answer: (args, n) => ({ enabled: true, balance: [5, 111, 222][n + 1] ?? 222, earn: {}, history: [], items: [], perks: {} }),
    first: (page) => clickNav(page, 'shop'),
    second: (page) => clickNav(page, 'shop'),
    marks: ['111', '222'],
    read: () => ['shop-balance', 'tb-points-n', 'shop-error'].map((id) => document.getElementById(id).textContent).join(' | '),
  },
  {
    name: 'skin chest, shown again',
    game: 'theisle',
    command: 'gacha_api',
    answer: (args, n) => ({ enabled: true, balance: [5, 1111, 2222][n + 1] ?? 2222, pullCost: 100, pityGlitch: 0, sincePity: 0, skins: [], inventory: [], rarities: {} }),
    first: (page) => clickNav(page, 'gacha'),
    second: (page) => clickNav(page, 'gacha'),
    marks: ['1.111', '2.222'],
    read: () => `${document.getElementById('gacha-balance').textContent} | ${document.getElementById('gacha-error').textContent}`,
  },
  {
    name: 'vitals page, shown again',
    game: 'theisle',
    command: 'isle_hud_api',
    answer: (args, n) => ({ me: { species: `Vt ${tag(n)}`, growth: 0.5 } }),
    first: (page) => clickNav(page, 'vitals'),
    second: (page) => clickNav(page, 'vitals'),
    marks: ['Vt A', 'Vt B'],
    read: () => (document.getElementById('vt-error').hidden
      ? document.getElementById('vt-species').textContent
      : `error: ${document.getElementById('vt-error').textContent}`),
  },
  {
    name: 'notifications page, shown again',
    game: 'theisle',
    command: 'notify_history',
    outcomes: ['answer'],
    answer: (args, n) => ({ notifications: [{ kind: 'system', title: `Tin ${tag(n)}`, body: '', createdAt: ago(HOUR) }] }),
    first: (page) => clickNav(page, 'notify'),
    second: (page) => clickNav(page, 'notify'),
    marks: ['Tin A', 'Tin B'],
    read: () => document.getElementById('notify-list').textContent,
  },
  {
    name: "SCUM's tip card, shown again",
    game: 'scum',
    storage: 'rules',
    command: 'tips_get',
    outcomes: ['answer'],
    answer: (args, n) => ({ enabled: true, tips: [{ id: 't1', title: `Mẹo ${tag(n)}`, body: 'x', page: null, seen: false }] }),
    first: (page) => clickNav(page, 'play'),
    second: (page) => clickNav(page, 'play'),
    marks: ['Mẹo A', 'Mẹo B'],
    read: () => document.getElementById('tip-title').textContent,
  },
  {
    name: "SCUM's spawn code card, shown again",
    game: 'scum',
    storage: 'rules',
    command: 'spawn_api',
    answer: (args, n) => ({ enabled: true, eligible: true, maxMembers: 3, mine: { code: `C${tag(n)}`, members: [] }, joined: null }),
    first: (page) => clickNav(page, 'play'),
    second: (page) => clickNav(page, 'play'),
    marks: ['CA', 'CB'],
    read: () => (document.getElementById('spawn-card').hidden ? 'hidden' : document.getElementById('spawn-code').textContent),
  },
  {
    name: 'radio page, shown again',
    game: 'scum',
    command: 'radio_info',
    outcomes: ['answer'],
    answer: (args, n) => ({ enabled: true, game: null, channels: [{ frequency: 100, name: `Kênh ${tag(n)}`, allowed: true }], publicRange: { min: 1, max: 9999 } }),
    first: (page) => clickNav(page, 'radio'),
    second: (page) => clickNav(page, 'radio'),
    marks: ['Kênh A', 'Kênh B'],
    read: () => document.getElementById('radio-channels').textContent,
  },
];

for (const c of SAME_GAME) {
  for (const outcome of c.outcomes ?? ['answer', 'failure']) {
    test(`${c.name}: the first load's late ${outcome}, let go once the second is drawn, never shows`, async () => {
      let armed = false;
      let held = false;
      let n = -1;
      const { page, backend } = await h.open('/index.html', {
        clock: T,
        storage: { page: c.storage ?? 'play' },
        init: `(${installWatch})(${c.read});`,
        setup: (b) => {
          standardBackend(b, { state: signedIn(c.game, { games: [c.game === 'theisle' ? ISLE : SCUM] }) });
          c.setup?.(b);
          b.on(c.command, (args) => {
            const nth = armed ? ++n : -1;
            if (nth === 0 && outcome === 'failure') throw new CommandError(LATE);
            return c.answer(args, nth);
          });
        },
      });
      const gate = backend.hold(c.command, () => armed && !held && (held = true));
      await page.waitForFunction((g) => document.body.dataset.game === g && !document.getElementById('main-view').hidden, c.game, { ...STARTUP, polling: 20 });
      await settle(page);
      await c.before?.(page);
      armed = true;
      await c.first(page);
      await eventually(() => gate.waiting.length === 1, `a held call of ${c.command}`);
      await page.evaluate(() => window.__watchViews());

      await c.second(page);
      await until(page, (mark) => window.__readView().includes(mark), c.marks[1]);
      const drawn = await page.evaluate(() => window.__readView());
      gate.release();
      await settle(page);
      const views = await page.evaluate(() => window.__views);
      assert.deepEqual(views.filter((v) => v.includes(c.marks[0]) || v.includes(LATE)), [], `the first load's late ${outcome} drawn`);
      assert.equal(views.at(-1), drawn, 'the second load stays drawn');
      assert.equal(views.slice(views.indexOf(drawn)).length, 1, `the view changed after the late ${outcome}: ${views.join(' / ')}`);
      await c.after?.(page, backend);
      await h.closePage(page);
    });
  }
}
