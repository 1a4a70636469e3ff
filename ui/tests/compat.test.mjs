// The game-build compatibility line in the dock and its hold on Play.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startHarness } from './harness.mjs';
import { CommandError } from './fake-backend.mjs';
import { standardBackend, signedIn, SCUM, ISLE, until, deferred, eventually, settle, STARTUP } from './fixtures.mjs';
import { clickNav } from './island.mjs';

let h;
before(async () => {
  h = await startHarness();
});
after(async () => {
  await h?.close();
});

const state = signedIn('scum', { games: [SCUM] });
const blockReport = {
  installedBuild: '18012345',
  verifiedBuilds: ['17990001', '18000002'],
  gate: 'block',
  bundles: [
    { id: 'core', name: 'Thalvoren Core', verdict: 'incompatible', gate: 'block' },
    { id: 'maps', name: 'Maps', verdict: 'compatible', gate: 'allow' },
  ],
};
const allowReport = { ...blockReport, gate: 'allow', bundles: blockReport.bundles.map((b) => ({ ...b, gate: 'allow', verdict: 'compatible' })) };

// Answers game_compat from a queue the test fills; counts the page's calls of
// window.__renderPlay. The page's clock stands still. The check that the
// main view's coming on screen makes is answered with `first` when given;
// otherwise it is refused, and the test starts once that answer has been
// drawn, with no call counted.
async function openCompat(options = {}, { first = null } = {}) {
  const answers = first ? [first] : [];
  const opened = await h.open('/index.html', {
    clock: Date.now(),
    ...options,
    setup: (b) => {
      standardBackend(b, { state });
      b.on('game_compat', () => {
        const next = answers.shift();
        if (!next) throw new CommandError('no answer queued');
        return next();
      });
    },
  });
  await until(opened.page, (any) => !document.getElementById('main-view').hidden && (any || !document.getElementById('play').disabled), !!first, STARTUP);
  if (!first) {
    await eventually(() => opened.backend.callsTo('game_compat').length > 0, 'the check of the main view shown');
    await settle(opened.page);
    opened.backend.clearCalls();
  }
  await opened.page.evaluate(() => {
    const real = window.__renderPlay;
    window.__redraws = 0;
    window.__renderPlay = () => {
      window.__redraws++;
      real();
    };
  });
  return { ...opened, answers };
}

const readLine = (page) =>
  page.evaluate(() => {
    const line = document.getElementById('compat-status');
    return {
      shown: !line.hidden,
      text: line.textContent,
      bold: line.querySelector('b')?.textContent ?? null,
      cls: ['compat-ok', 'compat-warn', 'compat-bad'].filter((c) => line.classList.contains(c)),
      blocked: document.body.classList.contains('compat-block'),
      play: document.getElementById('play').disabled ? 'disabled' : 'enabled',
      redraws: window.__redraws,
    };
  });

test('a block disables Play with its text; the next allow lifts it and redraws Play once', async () => {
  const { page, backend, answers } = await openCompat();
  answers.push(() => blockReport);
  await backend.emit('state', state);
  await until(page, () => document.body.classList.contains('compat-block'));
  assert.deepEqual(await readLine(page), {
    shown: true,
    text: '⛔ Không tương thích (build 18012345 · đã kiểm thử: 17990001, 18000002). Thalvoren Core: hãy cập nhật game trên Steam rồi mở lại.',
    bold: '⛔ Không tương thích',
    cls: ['compat-bad'],
    blocked: true,
    play: 'disabled',
    redraws: 0,
  });
  // A state draw while blocked keeps Play disabled.
  const pending = deferred();
  answers.push(() => pending.promise);
  await backend.emit('state', state);
  assert.equal((await readLine(page)).play, 'disabled');
  pending.resolve(allowReport);
  await until(page, () => !document.body.classList.contains('compat-block'));
  assert.deepEqual(await readLine(page), {
    shown: true,
    text: '✓ Tương thích (build 18012345 · đã kiểm thử: 17990001, 18000002).',
    bold: '✓ Tương thích',
    cls: ['compat-ok'],
    blocked: false,
    play: 'enabled',
    redraws: 1,
  });
  await h.closePage(page);
});

test('reports drawn without a block', async () => {
  const { page } = await openCompat();
  const cases = [
    {
      name: 'warn without an installed build',
      report: { installedBuild: null, verifiedBuilds: [], gate: 'warn', bundles: [{ name: 'A', gate: 'warn' }, { name: 'B', gate: 'warn' }, { name: 'C', gate: 'allow' }] },
      expect: { text: '⚠ Chưa đọc được phiên bản game (Steam có thể đang cập nhật) · A, B. Vẫn vào được, nhưng có thể gặp lỗi.', bold: '⚠ Chưa đọc được phiên bản game (Steam có thể đang cập nhật)', cls: ['compat-warn'], shown: true },
    },
    {
      name: 'warn with a build not yet tested',
      report: { installedBuild: '19000000', verifiedBuilds: ['18000002'], gate: 'warn', bundles: [{ name: 'A', gate: 'warn' }] },
      expect: { text: '⚠ Chưa kiểm thử với build 19000000 · A · đã kiểm thử: 18000002. Vẫn vào được, nhưng có thể gặp lỗi.', cls: ['compat-warn'], shown: true },
    },
    {
      name: 'block with an empty build and no named bundle',
      report: { installedBuild: '', verifiedBuilds: [], gate: 'block', bundles: [] },
      expect: { text: '⛔ Không tương thích (chưa đọc được phiên bản game). hãy cập nhật game trên Steam rồi mở lại.', cls: ['compat-bad'], shown: true, blocked: true },
    },
    { name: 'allow without bundles hides the line', report: { installedBuild: '1', verifiedBuilds: ['1'], gate: 'allow', bundles: [] }, expect: { shown: false, cls: [], blocked: false } },
    {
      name: 'a report without a gate reads as allowed',
      report: { installedBuild: '7', verifiedBuilds: [], bundles: [{ name: 'A', gate: 'allow' }] },
      expect: { text: '✓ Tương thích (build 7).', cls: ['compat-ok'], shown: true },
    },
  ];
  for (const c of cases) {
    await page.evaluate((r) => window.__compat.render(r), c.report);
    const got = await readLine(page);
    for (const [key, value] of Object.entries(c.expect)) assert.deepEqual(got[key], value, `${c.name}: ${key}`);
  }
  await h.closePage(page);
});

test('a failing call hides the line and lifts a block', async () => {
  const { page, backend, answers } = await openCompat();
  answers.push(() => blockReport);
  await backend.emit('state', state);
  await until(page, () => document.body.classList.contains('compat-block'));
  answers.push(() => {
    throw new CommandError('network error: timed out');
  });
  await backend.emit('state', state);
  await until(page, () => !document.body.classList.contains('compat-block'));
  const got = await readLine(page);
  assert.equal(got.shown, false);
  assert.equal(got.play, 'enabled');
  assert.equal(got.redraws, 1);
  await h.closePage(page);
});

test('one call at a time; triggers during a call run it once more afterwards', async () => {
  const { page, backend, answers } = await openCompat();
  const first = deferred();
  answers.push(() => first.promise, () => allowReport);
  await backend.emit('state', state);
  await eventually(() => backend.callsTo('game_compat').length === 1, 'the first call');
  await backend.emit('state', state);
  await backend.emit('state', state);
  await page.click('#nav [data-page="play"]');
  assert.equal(backend.callsTo('game_compat').length, 1);
  first.resolve(blockReport);
  // The block lands, then the one queued call replaces it with the allow.
  await until(page, () => document.getElementById('compat-status').classList.contains('compat-ok'));
  assert.equal(backend.callsTo('game_compat').length, 2);
  assert.equal((await readLine(page)).play, 'enabled');
  await h.closePage(page);
});

test('the first check runs when the main view shows, with no timer and no state', async () => {
  const { page, backend } = await openCompat({}, { first: () => blockReport });
  await until(page, () => document.body.classList.contains('compat-block'));
  assert.equal(backend.callsTo('game_compat').length, 1);
  assert.equal((await readLine(page)).play, 'disabled');
  await h.closePage(page);
});

// The translation switched off and on again, the way the member does it (the
// SCUM mods page, The Isle's play page): the back end's mod sync sends the
// game's mods status as the pass goes, and the line follows it.
const TRANSLATIONS = [
  { game: 'scum', games: [SCUM], event: 'mods-status', info: 'mods_info', open: (page) => clickNav(page, 'mods'), remove: '#vh-remove', install: '#vh-install' },
  { game: 'theisle', games: [ISLE], event: 'isle-mods-status', info: 'isle_mods_info', open: async () => {}, remove: '#isle-vh-remove', install: '#isle-vh-install' },
];

for (const c of TRANSLATIONS) {
  test(`${c.game}: the line follows the translation removed and installed again`, async () => {
    const wanted = { on: true };
    const status = () => ({
      state: 'ok',
      mods: [{ id: 'vh', kind: 'locres', name: 'Việt hoá', optional: true, enabled: wanted.on, installed: wanted.on, version: '1', size: 1024, description: '' }],
    });
    // The page's clock stands still: each status drawn by the mods page at
    // the next frame is drawn once the test moves time on.
    const { page, backend } = await h.open('/index.html', {
      clock: Date.now(),
      setup: (b) => {
        standardBackend(b, { state: signedIn(c.game, { games: c.games }) });
        b.on(c.info, status);
        b.on('mods_set_optional', ({ enabled }) => {
          wanted.on = enabled;
          return null;
        });
        b.on('game_compat', () => ({
          game: c.game,
          installedBuild: '100',
          verifiedBuilds: ['100'],
          gate: 'allow',
          bundles: wanted.on ? [{ id: 'vh', name: 'Việt hoá', verdict: 'compatible', gate: 'allow' }] : [],
        }));
      },
    });
    const line = () => {
      const l = document.getElementById('compat-status');
      return l.hidden ? 'hidden' : l.textContent;
    };
    const ok = '✓ Tương thích (build 100 · đã kiểm thử: 100).';
    await until(page, (want) => {
      const l = document.getElementById('compat-status');
      return !document.getElementById('main-view').hidden && !l.hidden && l.textContent === want;
    }, ok, STARTUP);
    await c.open(page);
    await page.clock.runFor(100);
    await settle(page);

    for (const [button, shows] of [[c.remove, 'hidden'], [c.install, ok]]) {
      const before = backend.callsTo('mods_set_optional').length;
      await page.click(button);
      await eventually(() => backend.callsTo('mods_set_optional').length === before + 1, `${button} sent`);
      await backend.emit(c.event, status());
      await page.clock.runFor(100);
      await settle(page);
      assert.equal(await page.evaluate(line), shows, `after ${button}`);
    }
    await h.closePage(page);
  });
}
