// Pages that load something of one game: an answer (or a failure) that comes
// after the member has gone to another game is never drawn there, and the
// game now shown gets its own answer. The first game's answer is held by the
// fake back end until the second game's has been drawn (or, where a page
// asks one thing at a time, until the switch), then let go.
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
