// The look of the main window: tokens per game, visibility rules of the
// sheet, reduced motion, fonts.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startHarness } from './harness.mjs';
import { standardBackend, signedIn, SCUM, ISLE, until, settle } from './fixtures.mjs';

let h;
before(async () => {
  h = await startHarness();
});
after(async () => {
  await h?.close();
});

const looks = [
  { game: 'select', accent: '#b54f17', bg: '#0b0d0c', primary: 'rgb(181, 79, 23)', font: '"Saira Stencil", "Segoe UI", sans-serif' },
  { game: 'scum', accent: '#e03100', bg: '#040303', primary: 'rgb(237, 178, 63)', font: '"Montserrat", "Segoe UI", sans-serif' },
  { game: 'theisle', accent: '#ff464c', bg: '#121212', primary: 'rgb(255, 70, 76)', font: '"Geologica", "Segoe UI", sans-serif' },
  { game: 'dayz', accent: '#b54f17', bg: '#0b0d0c', primary: 'rgb(181, 79, 23)', font: '"Saira Stencil", "Segoe UI", sans-serif' },
];

test('each data-game takes its tokens and its looks at once, without a reload', async () => {
  const { page } = await h.open('/index.html', { setup: (b) => standardBackend(b, {}) });
  for (const l of looks) {
    const r = await page.evaluate((game) => {
      document.body.dataset.game = game;
      const s = getComputedStyle(document.body);
      return {
        accent: s.getPropertyValue('--accent').trim(),
        bg: s.getPropertyValue('--bg').trim(),
        font: s.getPropertyValue('--stencil').trim(),
        primary: getComputedStyle(document.getElementById('login')).backgroundColor,
      };
    }, l.game);
    assert.deepEqual(r, { accent: l.accent, bg: l.bg, font: l.font, primary: l.primary }, l.game);
  }
  await h.closePage(page);
});

test('a ban card keeps its red heading in every look; brackets go for The Isle', async () => {
  const { page } = await h.open('/index.html', { setup: (b) => standardBackend(b, {}) });
  for (const game of ['select', 'scum', 'theisle']) {
    const r = await page.evaluate((g) => {
      document.body.dataset.game = g;
      const card = document.getElementById('ban-card');
      card.hidden = false;
      document.getElementById('main-view').hidden = false;
      return {
        heading: getComputedStyle(card.querySelector('h2')).color,
        bracket: getComputedStyle(card, '::before').display,
      };
    }, game);
    assert.equal(r.heading, game === 'theisle' ? 'rgb(255, 70, 76)' : 'rgb(237, 66, 69)', game);
    assert.equal(r.bracket, game === 'theisle' ? 'none' : 'block', game);
  }
  await h.closePage(page);
});

test('visibility rules of the sheet', async () => {
  const { page } = await h.open('/index.html', { setup: (b) => standardBackend(b, {}) });
  const shown = (setup) =>
    page.evaluate((code) => {
      const probe = document.createElement('div');
      probe.textContent = 'x';
      document.getElementById('content').append(probe);
      const r = new Function('probe', 'body', code)(probe, document.body);
      const display = getComputedStyle(probe).display !== 'none';
      probe.remove();
      return display;
    }, setup);
  const cases = [
    ["body.className = 'off-radio'; probe.dataset.feature = 'radio';", false],
    ["body.className = 'off-radio'; probe.dataset.feature = 'map';", true],
    ["body.className = 'off-isleGacha'; probe.dataset.feature = 'isleGacha';", false],
    ["body.className = ''; body.dataset.game = 'scum'; probe.dataset.games = 'theisle';", false],
    ["body.className = ''; body.dataset.game = 'dayz'; probe.dataset.games = 'scum dayz';", true],
    ["body.className = ''; body.dataset.game = 'select'; probe.dataset.games = 'theisle';", true],
    ["body.className = ''; body.dataset.game = 'rust'; probe.dataset.games = 'theisle';", true],
    ["body.className = ''; body.dataset.game = 'theisle'; probe.className = 'scum-only';", false],
    ["body.className = ''; body.dataset.game = 'scum'; probe.className = 'scum-only';", true],
    ["body.className = ''; delete body.dataset.game; probe.className = 'scum-only';", true],
    ["body.className = ''; probe.className = 'if-scum';", false],
    ["body.className = 'scum-on'; probe.className = 'if-scum';", true],
    ["body.className = 'no-isle'; probe.className = 'isle-only';", false],
    ["body.className = ''; probe.className = 'isle-only';", true],
    ["body.className = ''; probe.className = 'error'; probe.textContent = '';", false],
    ["body.className = ''; probe.hidden = true; probe.style.display = 'block';", false],
  ];
  for (const [setup, expected] of cases) assert.equal(await shown(setup), expected, setup);

  const credits = await page.evaluate(() => {
    const out = {};
    for (const g of ['select', 'scum', 'theisle', 'dayz']) {
      document.body.dataset.game = g;
      out[g] = [...document.querySelectorAll('#footer span[class]')]
        .filter((s) => getComputedStyle(s).display !== 'none')
        .map((s) => s.className);
    }
    return out;
  });
  assert.deepEqual(credits, { select: [], scum: ['scum-credit'], theisle: ['isle-credit'], dayz: [] });
  await h.closePage(page);
});

test('the footer is not displayed while the dock shows', async () => {
  const { page } = await h.open('/index.html', { setup: (b) => standardBackend(b, { state: signedIn('scum', { games: [SCUM] }) }) });
  await until(page, () => !document.getElementById('dock').hidden);
  assert.equal(await page.$eval('#footer', (f) => getComputedStyle(f).display), 'none');
  await h.closePage(page);
});

test('the play page of The Isle has two columns, other games one stack', async () => {
  for (const [game, games, columns] of [['theisle', [ISLE], 2], ['scum', [SCUM], 1]]) {
    const { page } = await h.open('/index.html', { setup: (b) => standardBackend(b, { state: signedIn(game, { games }) }) });
    await until(page, () => !document.getElementById('main-view').hidden);
    const cols = await page.$eval('.play-cols', (c) => {
      const s = getComputedStyle(c);
      return s.display === 'grid' ? s.gridTemplateColumns.split(' ').length : 1;
    });
    assert.equal(cols, columns, game);
    await h.closePage(page);
  }
});

async function motionOf(page) {
  return page.evaluate(() => {
    const live = document.getElementById('nav-radio-live');
    live.hidden = false;
    const card = document.querySelector('.game-card');
    return {
      live: getComputedStyle(live).animationName,
      spinner: getComputedStyle(document.querySelector('.spinner')).animationName,
      card: card ? getComputedStyle(card).transitionDuration : null,
      play: getComputedStyle(document.getElementById('play')).animationName,
      clip: document.body.classList.contains('bg-clip'),
    };
  });
}

for (const reduced of [false, true]) {
  test(`motion with reduced motion ${reduced ? 'asked' : 'not asked'}`, async () => {
    const state = signedIn('theisle', { games: [SCUM, ISLE] });
    const { page } = await h.open('/index.html', {
      reducedMotion: reduced ? 'reduce' : 'no-preference',
      setup: (b) => standardBackend(b, { state }),
    });
    await until(page, () => document.querySelectorAll('.game-card').length === 2);
    const start = await motionOf(page);
    assert.equal(start.live, reduced ? 'none' : 'pulse');
    assert.equal(start.spinner, 'spin');  // the spinner turns either way
    assert.equal(start.card, reduced ? '0s' : '0.18s, 0.18s, 0.18s');
    await page.click('.gc-theisle');
    await until(page, () => document.body.dataset.game === 'theisle' && !document.getElementById('play').disabled);
    const isle = await motionOf(page);
    assert.equal(isle.play, reduced ? 'none' : 'hum');
    await h.closePage(page);

    // SCUM's clip: never started with reduced motion.
    const scum = await h.open('/index.html', {
      reducedMotion: reduced ? 'reduce' : 'no-preference',
      setup: (b) => standardBackend(b, { state: signedIn('scum', { games: [SCUM] }) }),
    });
    await until(scum.page, () => document.body.dataset.game === 'scum');
    await settle(scum.page);
    if (reduced) {
      assert.equal(await scum.page.$eval('body', (b) => b.classList.contains('bg-clip')), false);
      assert.equal(scum.backend.callsTo('api_base').length, 0);
      assert.equal(await scum.page.$eval('#bg-video', (v) => getComputedStyle(v).display), 'none');
    } else {
      assert.equal(scum.backend.callsTo('api_base').length, 1);
    }
    await h.closePage(scum.page);
  });
}

test('fonts load from the table; a Latin-only page loads no Vietnamese file', async () => {
  // A document of its own at the table's origin with the real style sheet and
  // nothing but Latin text: the start page's Vietnamese heading would load the
  // Vietnamese file on its own schedule and blur what is measured here.
  const page = await h.context.newPage();
  const probeUrl = `${h.origin}/latin-probe.html`;
  await page.route(probeUrl, (route) =>
    route.fulfill({
      contentType: 'text/html; charset=utf-8',
      body: '<!doctype html><html><head><link rel="stylesheet" href="style.css"></head>' +
        '<body><div id="probe" style="font-family: Montserrat; font-weight: 900">ABC</div></body></html>',
    }),
  );
  await page.goto(probeUrl, { waitUntil: 'load' });
  const loaded = await page.evaluate(async () => {
    const montserrat = () =>
      [...document.fonts]
        .filter((f) => f.family.replace(/"/g, '') === 'Montserrat' && f.status === 'loaded')
        .map((f) => (f.unicodeRange.includes('1EA0') ? 'vietnamese' : 'latin'))
        .sort();
    await document.fonts.load('900 16px Montserrat', 'ABC');
    await document.fonts.ready;
    const latinOnly = montserrat();
    await document.fonts.load('900 16px Montserrat', 'Đổi');
    return { latinOnly, both: montserrat() };
  });
  assert.deepEqual(loaded, { latinOnly: ['latin'], both: ['latin', 'vietnamese'] });
  await page.close();
});

test('at 860 px or less the side bar keeps only its icons and badges', async () => {
  for (const [width, narrow] of [[1200, false], [860, true]]) {
    const state = signedIn('scum', { games: [SCUM] });
    const { page } = await h.open('/index.html', { viewport: { width, height: 740 }, setup: (b) => standardBackend(b, { state }) });
    await until(page, () => !document.getElementById('sidebar').hidden);
    const r = await page.evaluate(() => {
      const badge = document.getElementById('nav-play-badge');
      badge.hidden = false;
      badge.textContent = '2';
      return {
        width: document.getElementById('sidebar').getBoundingClientRect().width,
        label: getComputedStyle(document.querySelector('#nav .nav-label')).display,
        heading: getComputedStyle(document.querySelector('#nav .nav-group')).display,
        icon: getComputedStyle(document.querySelector('#nav .nav-ic')).display,
        badge: getComputedStyle(badge).position,
      };
    });
    assert.equal(r.width, narrow ? 58 : 184, `width ${width}`);
    assert.equal(r.label === 'none', narrow);
    assert.equal(r.heading === 'none', narrow);
    assert.notEqual(r.icon, 'none');
    assert.equal(r.badge, narrow ? 'absolute' : 'static');
    await h.closePage(page);
  }
});
