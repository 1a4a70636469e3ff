// The look of the main window: tokens per game, visibility rules of the
// sheet, reduced motion, fonts.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { startHarness, screenshotDir } from './harness.mjs';
import { standardBackend, signedIn, me, SCUM, ISLE, until, settle } from './fixtures.mjs';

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

// Computed values of the components the pages share, in the base look.
const ACCENT = 'rgb(181, 79, 23)';
const ACCENT_HOVER = 'rgb(210, 97, 31)';
const CARD2 = 'rgb(26, 32, 29)';
const LINE = 'rgb(44, 53, 48)';
const LINE_HI = 'rgb(70, 82, 75)';
const MUTED = 'rgb(155, 161, 150)';
const COMPONENTS = `
<div class="page" id="probe-page">
  <div class="page-head"><h1>Trang</h1><p>Mô tả</p></div>
  <h3 class="dino-h3">Mục</h3>
  <p class="hint">Gợi ý</p>
  <div class="row"><span>a</span><span class="spacer"></span></div>
  <div class="row" id="seg-row" style="justify-content: flex-start"><span>a</span><div class="seg"><button class="active">A</button><button>B</button></div></div>
  <div class="grid3"><label>Một<select><option>x</option></select></label><label>Hai<button>b</button></label><label>Ba</label></div>
  <label class="switch-row"><input type="checkbox">Bật</label>
  <div class="range-row"><input type="range"><span>5</span></div>
  <div class="chips"><button>c</button><button disabled>d</button></div>
  <div class="chips"></div>
  <span class="chip">c</span><span class="chip parent">p</span><span class="chip elder">e</span><span class="chip todo">t</span><span class="chip off">o</span>
  <div class="bar"><span style="width: 40%"></span></div>
  <div class="stat"><span class="stat-label">HP</span><span class="stat-value">12</span><div class="stat-track"><i style="width: 50%"></i></div></div>
  <div class="q-track"><i style="width: 30%"></i></div>
  <div class="eligible"><div class="prime-cells"><i class="on"></i><i></i><i></i><i></i><i></i><i></i><i></i><i></i><i></i><i></i></div></div>
  <div class="prime-cells" id="plain-cells"><i class="on"></i><i></i><i></i><i></i><i></i><i></i><i></i><i></i><i></i><i></i></div>
  <div class="dino-block"><h3>Khối</h3><p>x</p></div>
  <nav class="rules-toc"><a href="#r1">Một</a><a href="#r2">Hai</a></nav>
  <div class="rules-body"><section class="rules-sec" id="r1"><h3>Một</h3></section></div>
  <span class="vt-tag">tag</span><span class="vt-tag bad">bad</span>
  <p class="on-air">on</p><p class="on-air tx">tx</p><p class="on-air muted">m</p>
</div>`;

test('components shared by the pages take their values', async () => {
  const { page } = await h.open('/index.html', { setup: (b) => standardBackend(b, {}) });
  const got = await page.evaluate((html) => {
    delete document.body.dataset.game;
    document.getElementById('main-view').hidden = false;
    document.getElementById('main-view').insertAdjacentHTML('beforeend', html);
    const root = document.getElementById('probe-page');
    root.hidden = false;
    const pick = (sel, props, pseudo) => {
      const el = root.querySelector(sel);
      const s = getComputedStyle(el, pseudo);
      return Object.fromEntries(props.map((p) => [p, s[p]]));
    };
    const cells = root.querySelectorAll('.eligible .prime-cells > i');
    return {
      headH1: pick('.page-head h1', ['fontSize', 'marginTop', 'marginBottom', 'textShadow']),
      headP: pick('.page-head p', ['marginTop', 'maxWidth', 'textShadow']),
      dinoH3: pick('.dino-h3', ['fontWeight', 'fontSize', 'letterSpacing', 'color', 'marginTop', 'marginBottom']),
      hint: pick('.hint', ['marginTop', 'marginLeft', 'marginRight']),
      spacer: pick('.spacer', ['flexGrow']),
      seg: pick('.seg', ['borderTopLeftRadius', 'overflow', 'borderTopColor']),
      segAtEnd: root.querySelector('.seg').getBoundingClientRect().right === root.querySelector('#seg-row').getBoundingClientRect().right,
      segButton: pick('.seg button:not(.active)', ['paddingTop', 'paddingLeft', 'fontSize', 'color', 'borderTopLeftRadius']),
      segActive: pick('.seg button.active', ['backgroundColor']),
      grid3: pick('.grid3', ['display', 'gridTemplateColumns', 'columnGap', 'marginTop']),
      grid3Label: pick('.grid3 label', ['display', 'flexDirection', 'rowGap', 'color']),
      grid3Select: { width: root.querySelector('.grid3 select').getBoundingClientRect().width === root.querySelector('.grid3 label').getBoundingClientRect().width },
      switchRow: pick('.switch-row', ['columnGap', 'alignItems', 'marginTop', 'marginBottom', 'color', 'cursor']),
      switchBox: pick('.switch-row input', ['top', 'accentColor']),
      rangeRow: pick('.range-row', ['columnGap']),
      range: pick('.range-row input', ['flexGrow']),
      chips: pick('.chips', ['display', 'flexWrap', 'rowGap', 'marginTop', 'marginBottom']),
      chipsEmpty: { display: getComputedStyle(root.querySelectorAll('.chips')[1]).display },
      chipsButton: pick('.chips button', ['paddingTop', 'paddingLeft', 'fontSize', 'backgroundColor', 'borderTopColor']),
      chipsDisabled: pick('.chips button:disabled', ['opacity']),
      chip: pick('.chip', ['fontSize', 'paddingTop', 'paddingLeft', 'borderTopColor', 'borderTopLeftRadius']),
      chipParent: pick('.chip.parent', ['borderTopColor']),
      chipElder: pick('.chip.elder', ['borderTopColor']),
      chipTodo: pick('.chip.todo', ['borderTopStyle', 'color']),
      chipOff: pick('.chip.off', ['textDecorationLine', 'opacity']),
      bar: pick('.bar', ['height', 'marginTop', 'backgroundColor', 'overflow']),
      barFill: pick('.bar > span', ['backgroundColor', 'transitionProperty', 'transitionDuration']),
      stat: pick('.stat', ['display', 'rowGap', 'columnGap', 'fontSize']),
      statLabel: pick('.stat-label', ['color']),
      statValue: pick('.stat-value', ['fontVariantNumeric']),
      statTrack: pick('.stat-track', ['height', 'backgroundColor', 'borderTopWidth', 'gridColumnStart', 'gridColumnEnd']),
      statFill: pick('.stat-track > i', ['backgroundColor']),
      qTrack: pick('.q-track', ['height', 'borderTopLeftRadius', 'backgroundColor', 'overflow']),
      qFill: pick('.q-track > i', ['backgroundColor']),
      primeCells: { columns: getComputedStyle(root.querySelector('.prime-cells')).gridTemplateColumns.split(' ').length, gap: getComputedStyle(root.querySelector('.prime-cells')).columnGap },
      primeCell: pick('#plain-cells > i:not(.on)', ['height', 'backgroundColor', 'borderTopColor']),
      primeOn: pick('#plain-cells > i.on', ['backgroundColor']),
      primeEligible: { on: getComputedStyle(cells[0]).backgroundColor },
      dinoBlock: pick('.dino-block', ['display', 'flexDirection', 'rowGap', 'paddingTop', 'paddingLeft', 'borderTopLeftRadius', 'backgroundColor', 'borderTopColor']),
      dinoBlockH3: pick('.dino-block h3', ['fontSize', 'color', 'marginTop', 'marginBottom']),
      rulesToc: pick('.rules-toc', ['display', 'flexWrap', 'columnGap']),
      rulesLink: pick('.rules-toc a', ['fontSize', 'color', 'borderTopColor', 'paddingTop', 'paddingLeft', 'textDecorationLine']),
      rulesBody: pick('.rules-body', ['overflowY', 'maxHeight']),
      rulesSec: pick('.rules-sec', ['borderTopWidth', 'borderTopColor', 'paddingTop', 'paddingBottom']),
      rulesSecH3: pick('.rules-sec h3', ['fontWeight', 'fontSize', 'letterSpacing', 'color']),
      vtTag: pick('.vt-tag', ['fontWeight', 'fontSize', 'letterSpacing', 'textTransform', 'color']),
      vtBad: pick('.vt-tag.bad', ['color']),
      onAir: pick('.on-air', ['fontWeight', 'color', 'marginTop']),
      onAirTx: pick('.on-air.tx', ['color']),
      onAirMuted: pick('.on-air.muted', ['opacity']),
      windowHeight: innerHeight,
      // 70 characters of the paragraph's own font.
      ch70: (() => {
        const p = document.createElement('p');
        p.style.maxWidth = '70ch';
        root.querySelector('.page-head').append(p);
        const v = getComputedStyle(p).maxWidth;
        p.remove();
        return v;
      })(),
    };
  }, COMPONENTS);
  const expected = {
    headH1: { fontSize: '30px', marginTop: '0px', marginBottom: '0px', textShadow: 'rgb(0, 0, 0) 0px 2px 18px' },
    headP: { marginTop: '4px', maxWidth: got.ch70, textShadow: 'rgb(0, 0, 0) 0px 1px 2px, rgb(0, 0, 0) 0px 0px 14px' },
    dinoH3: { fontWeight: '400', fontSize: '14px', letterSpacing: '0.56px', color: ACCENT_HOVER, marginTop: '16px', marginBottom: '6px' },
    hint: { marginTop: '0px', marginLeft: '4px', marginRight: '4px' },
    spacer: { flexGrow: '1' },
    seg: { borderTopLeftRadius: '8px', overflow: 'hidden', borderTopColor: LINE },
    segAtEnd: true,
    segButton: { paddingTop: '4px', paddingLeft: '10px', fontSize: '12px', color: MUTED, borderTopLeftRadius: '0px' },
    segActive: { backgroundColor: CARD2 },
    grid3: { display: 'grid', gridTemplateColumns: got.grid3.gridTemplateColumns, columnGap: '10px', marginTop: '12px' },
    grid3Label: { display: 'flex', flexDirection: 'column', rowGap: '4px', color: MUTED },
    grid3Select: { width: true },
    switchRow: { columnGap: '10px', alignItems: 'flex-start', marginTop: '8px', marginBottom: '12px', color: MUTED, cursor: 'pointer' },
    switchBox: { top: '2px', accentColor: ACCENT },
    rangeRow: { columnGap: '8px' },
    range: { flexGrow: '1' },
    chips: { display: 'flex', flexWrap: 'wrap', rowGap: '4px', marginTop: '10px', marginBottom: '10px' },
    chipsEmpty: { display: 'none' },
    chipsButton: { paddingTop: '5px', paddingLeft: '10px', fontSize: '12px', backgroundColor: CARD2, borderTopColor: LINE },
    chipsDisabled: { opacity: '0.35' },
    chip: { fontSize: '12px', paddingTop: '2px', paddingLeft: '8px', borderTopColor: LINE_HI, borderTopLeftRadius: '999px' },
    chipParent: { borderTopColor: 'rgb(108, 195, 172)' },
    chipElder: { borderTopColor: 'rgb(240, 178, 50)' },
    chipTodo: { borderTopStyle: 'dashed', color: MUTED },
    chipOff: { textDecorationLine: 'line-through', opacity: '0.6' },
    bar: { height: '8px', marginTop: '8px', backgroundColor: CARD2, overflow: 'hidden' },
    barFill: { backgroundColor: ACCENT, transitionProperty: 'width', transitionDuration: '0.2s' },
    stat: { display: 'grid', rowGap: '2px', columnGap: '8px', fontSize: '12px' },
    statLabel: { color: MUTED },
    statValue: { fontVariantNumeric: 'tabular-nums' },
    statTrack: { height: '5px', backgroundColor: CARD2, borderTopWidth: '1px', gridColumnStart: '1', gridColumnEnd: '-1' },
    statFill: { backgroundColor: ACCENT },
    qTrack: { height: '6px', borderTopLeftRadius: '3px', backgroundColor: LINE, overflow: 'hidden' },
    qFill: { backgroundColor: ACCENT },
    primeCells: { columns: 10, gap: '3px' },
    primeCell: { height: '7px', backgroundColor: CARD2, borderTopColor: LINE },
    primeOn: { backgroundColor: ACCENT },
    primeEligible: { on: 'rgb(76, 174, 106)' },
    dinoBlock: { display: 'flex', flexDirection: 'column', rowGap: '6px', paddingTop: '10px', paddingLeft: '12px', borderTopLeftRadius: '10px', backgroundColor: CARD2, borderTopColor: LINE },
    dinoBlockH3: { fontSize: '14px', color: ACCENT_HOVER, marginTop: '0px', marginBottom: '0px' },
    rulesToc: { display: 'flex', flexWrap: 'wrap', columnGap: '6px' },
    rulesLink: { fontSize: '12px', color: MUTED, borderTopColor: LINE, paddingTop: '3px', paddingLeft: '10px', textDecorationLine: 'none' },
    rulesBody: { overflowY: 'auto', maxHeight: `${got.windowHeight - 290}px` },
    rulesSec: { borderTopWidth: '1px', borderTopColor: LINE, paddingTop: '10px', paddingBottom: '6px' },
    rulesSecH3: { fontWeight: '400', fontSize: '15px', letterSpacing: '0.6px', color: ACCENT_HOVER },
    vtTag: { fontWeight: '700', fontSize: '10px', letterSpacing: '1.2px', textTransform: 'uppercase', color: 'rgb(240, 178, 50)' },
    vtBad: { color: 'rgb(237, 66, 69)' },
    onAir: { fontWeight: '700', color: 'rgb(76, 174, 106)', marginTop: '10px' },
    onAirTx: { color: ACCENT_HOVER },
    onAirMuted: { opacity: '0.5' },
    windowHeight: got.windowHeight,
    ch70: got.ch70,
  };
  assert.deepEqual(got, expected);
  // Three equal columns.
  assert.equal(new Set(got.grid3.gridTemplateColumns.split(' ')).size, 1);
  await h.closePage(page);
});

test('sheet values: ribbon, film grain, Play button padding, title-bar line', async () => {
  const state = signedIn('scum', { games: [SCUM, ISLE] });
  const { page } = await h.open('/index.html', { setup: (b) => standardBackend(b, { state }) });
  const got = await page.evaluate(() => {
    const card = document.createElement('button');
    card.className = 'game-card gc-gtavi gc-soon';
    document.getElementById('content').append(card);
    const ribbon = getComputedStyle(card, '::before');
    const out = { ribbon: { top: ribbon.top, right: ribbon.right, transform: ribbon.transform }, looks: {} };
    const bar = document.getElementById('titlebar');
    for (const g of ['select', 'scum', 'theisle']) {
      document.body.dataset.game = g;
      const line = getComputedStyle(bar, '::after');
      out.looks[g] = {
        grain: getComputedStyle(document.body, '::after').opacity,
        // How far the line's lower edge lies below the bar's outer edge.
        lineBelow: -parseFloat(line.bottom) - parseFloat(getComputedStyle(bar).borderBottomWidth),
        lineHeight: line.height,
        playPadding: getComputedStyle(document.getElementById('play')).padding,
      };
    }
    return out;
  });
  // 35 degrees: the matrix of the turn.
  const turn = `matrix(${Math.cos((35 * Math.PI) / 180).toFixed(6)}, ${Math.sin((35 * Math.PI) / 180).toFixed(6)}, ${(-Math.sin((35 * Math.PI) / 180)).toFixed(6)}, ${Math.cos((35 * Math.PI) / 180).toFixed(6)}, 0, 0)`;
  assert.deepEqual(got.ribbon, { top: '14px', right: '-34px', transform: turn });
  assert.deepEqual(got.looks, {
    select: { grain: '0.07', lineBelow: 3, lineHeight: '2px', playPadding: '0px 24px' },
    scum: { grain: '0.07', lineBelow: 3, lineHeight: '2px', playPadding: '0px 24px' },
    theisle: { grain: '0.06', lineBelow: 2, lineHeight: '2px', playPadding: '0px 24px' },
  });
  await h.closePage(page);
});

test('with reduced motion a game card changes nothing on hover', async () => {
  for (const reduced of [true, false]) {
    const { page } = await h.open('/index.html', {
      reducedMotion: reduced ? 'reduce' : 'no-preference',
      setup: (b) => standardBackend(b, { state: signedIn('theisle', { games: [SCUM, ISLE] }) }),
    });
    await until(page, () => document.querySelectorAll('.game-card').length === 2);
    const look = () =>
      page.$eval('.gc-scum', (c) => {
        const s = getComputedStyle(c);
        return { transform: s.transform, border: s.borderTopColor, shadow: s.boxShadow, go: getComputedStyle(c.querySelector('.gc-go')).backgroundColor };
      });
    await page.mouse.move(1, 1);
    const before = await look();
    await page.hover('.gc-scum');
    await until(page, () => document.querySelector('.gc-scum').matches(':hover'));
    const after = await look();
    if (reduced) assert.deepEqual(after, before);
    else assert.notDeepEqual(after, before);
    await h.closePage(page);
  }
});

test('the Play button tape runs on hover without a blank strip', async () => {
  const { page } = await h.open('/index.html', { setup: (b) => standardBackend(b, { state: signedIn('scum', { games: [SCUM] }) }) });
  await until(page, () => !document.getElementById('play').disabled && !document.getElementById('dock').hidden);
  await page.hover('#play');
  await until(page, () => document.getAnimations().some((a) => a.animationName === 'tape'));
  const box = await page.$eval('#play', (b) => {
    const r = b.getBoundingClientRect();
    return { x: r.x, y: r.y, width: r.width, height: r.height };
  });
  const frames = [];
  for (const [i, ms] of [0, 200, 400].entries()) {
    await page.evaluate((t) => {
      for (const a of document.getAnimations()) {
        if (a.animationName !== 'tape') continue;
        a.pause();
        a.currentTime = t;
      }
    }, ms);
    // Two frames so that the paused position is drawn.
    await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
    const png = await page.screenshot({ clip: box });
    mkdirSync(screenshotDir, { recursive: true });
    writeFileSync(path.join(screenshotDir, `play-hover-${i}.png`), png);
    frames.push(png.toString('base64'));
  }
  // The tape row two pixels above the bottom edge, read back in the page. The
  // stripes repeat every 16 px * sqrt 2 along the row: over the left 22 px each
  // pixel (but the two the button's clipped edge smooths) must match the one a
  // period further on (a blank left end does not), and the row must show
  // stripes at all.
  const rows = await page.evaluate(async ({ frames, height }) => {
    const period = 16 * Math.SQRT2;
    const out = [];
    for (const b64 of frames) {
      const img = new Image();
      img.src = `data:image/png;base64,${b64}`;
      await img.decode();
      const c = document.createElement('canvas');
      c.width = img.width;
      c.height = img.height;
      const ctx = c.getContext('2d');
      ctx.drawImage(img, 0, 0);
      const px = ctx.getImageData(0, height - 2, 50, 1).data;
      const lum = [];
      for (let i = 0; i < px.length; i += 4) lum.push(0.2126 * px[i] + 0.7152 * px[i + 1] + 0.0722 * px[i + 2]);
      let worst = 0;
      for (let x = 2; x < 22; x++) {
        const j = x + period;
        const lo = Math.floor(j);
        const next = lum[lo] * (1 - (j - lo)) + lum[lo + 1] * (j - lo);
        worst = Math.max(worst, Math.abs(lum[x] - next));
      }
      out.push({ contrast: Math.max(...lum) - Math.min(...lum), worst });
    }
    return out;
  }, { frames, height: Math.round(box.height) });
  for (const [i, r] of rows.entries()) {
    assert.ok(r.contrast > 20, `frame ${i}: no stripes (${JSON.stringify(r)})`);
    assert.ok(r.worst < 0.35 * r.contrast, `frame ${i}: the left end of the tape breaks the pattern (${JSON.stringify(r)})`);
  }
  await h.closePage(page);
});

// The Play page's checks list as main.js draws it: a met row and an unmet one
// with its action, in SCUM's look and The Isle's.
test('page styles: the Play checks list marks a met and an unmet check by its border and icon', async () => {
  const looks = [
    { game: 'scum', games: [SCUM], ok: 'rgb(76, 174, 106)', bad: 'rgb(237, 66, 69)' },
    { game: 'theisle', games: [ISLE], ok: 'rgb(94, 205, 137)', bad: 'rgb(255, 70, 76)' },
  ];
  for (const l of looks) {
    const state = signedIn(l.game, { games: l.games, me: me({ status: { whitelisted: false } }) });
    const { page } = await h.open('/index.html', { setup: (b) => standardBackend(b, { state }) });
    await until(page, () => document.querySelectorAll('#checks > li').length === 4 && !document.getElementById('main-view').hidden);
    const got = await page.evaluate(() => {
      const pick = (el, props) => {
        const s = getComputedStyle(el);
        return Object.fromEntries(props.map((p) => [p, s[p]]));
      };
      const list = document.getElementById('checks');
      const met = list.querySelector('li.ok');
      const unmet = list.querySelector('li:not(.ok)');
      const row = ['display', 'alignItems', 'columnGap', 'paddingTop', 'paddingBottom', 'paddingLeft', 'paddingRight', 'backgroundColor',
        'borderLeftWidth', 'borderLeftStyle', 'borderLeftColor', 'borderTopWidth', 'borderRightWidth', 'borderBottomWidth'];
      const icon = ['width', 'textAlign', 'fontFamily', 'fontWeight', 'fontSize', 'color', 'flexShrink'];
      return {
        list: pick(list, ['listStyleType', 'marginTop', 'marginBottom', 'paddingLeft', 'display', 'flexDirection', 'rowGap']),
        met: pick(met, row),
        unmet: pick(unmet, row),
        metIcon: { ...pick(met.querySelector('.ic'), icon), text: met.querySelector('.ic').textContent },
        unmetIcon: { ...pick(unmet.querySelector('.ic'), icon), text: unmet.querySelector('.ic').textContent },
        label: pick(unmet.querySelector('.label'), ['flexGrow']),
        button: pick(unmet.querySelector('button'), ['paddingTop', 'paddingBottom', 'paddingLeft', 'paddingRight', 'fontSize']),
        mono: getComputedStyle(document.body).getPropertyValue('--mono').trim(),
      };
    });
    const row = (border) => ({
      display: 'flex', alignItems: 'center', columnGap: '10px', paddingTop: '9px', paddingBottom: '9px', paddingLeft: '12px', paddingRight: '12px',
      backgroundColor: 'rgba(10, 13, 11, 0.7)', borderLeftWidth: '3px', borderLeftStyle: 'solid', borderLeftColor: border,
      borderTopWidth: '0px', borderRightWidth: '0px', borderBottomWidth: '0px',
    });
    const icon = (color, text) => ({ width: '18px', textAlign: 'center', fontFamily: got.mono, fontWeight: '700', fontSize: '13px', color, flexShrink: '0', text });
    assert.deepEqual(got, {
      list: { listStyleType: 'none', marginTop: '8px', marginBottom: '8px', paddingLeft: '0px', display: 'flex', flexDirection: 'column', rowGap: '5px' },
      met: row(l.ok),
      unmet: row(l.bad),
      metIcon: icon(l.ok, '✓'),
      unmetIcon: icon(l.bad, '✕'),
      label: { flexGrow: '1' },
      button: { paddingTop: '5px', paddingBottom: '5px', paddingLeft: '12px', paddingRight: '12px', fontSize: '12px' },
      mono: 'ui-monospace, Consolas, monospace',
    }, l.game);
    if (l.game === 'scum') await h.screenshot(page, 'play-checks');
    await h.closePage(page);
  }
});

// A danger button keeps its red text and border when hovered in every look;
// The Isle's active voice level is white on its red.
test('page styles: danger buttons on hover and the active voice level', async () => {
  // The probe sets the game on the start page by hand: the title bar's server
  // list, which another game asks for again, stays out, so that its answer
  // does not draw the start page (and its game) back over the probe.
  const { page } = await h.open('/index.html', {
    setup: (b) => {
      standardBackend(b, {});
      b.on('server_status', () => new Promise(() => {}));
    },
  });
  const probe = async (game) => {
    await page.evaluate((g) => {
      document.body.dataset.game = g;
      document.getElementById('probe-danger')?.remove();
      const box = document.createElement('div');
      box.id = 'probe-danger';
      box.innerHTML = '<button class="ghost danger" style="transition: none">Xoá</button><button class="danger" style="transition: none">Nhường</button>'
        + '<div class="voice-levels"><button class="active" style="transition: none">Hét</button><button>Nói</button></div>';
      document.getElementById('titlebar').after(box);
    }, game);
    const read = (sel) => page.$eval(sel, (b) => {
      const s = getComputedStyle(b);
      return { color: s.color, border: s.borderTopColor, width: s.borderTopWidth };
    });
    const out = {};
    for (const [name, sel] of [['ghost', '#probe-danger > button.ghost'], ['plain', '#probe-danger > button:not(.ghost)']]) {
      await page.mouse.move(0, 0);
      out[name] = await read(sel);
      await page.hover(sel);
      await until(page, (s) => document.querySelector(s).matches(':hover'), sel);
      out[name + 'Hover'] = await read(sel);
    }
    out.level = await page.$eval('#probe-danger .voice-levels button.active', (b) => {
      const s = getComputedStyle(b);
      return { color: s.color, background: s.backgroundColor, border: s.borderTopColor };
    });
    return out;
  };
  const red = (bad, half) => ({ color: bad, border: half, width: '1px' });
  const cases = [
    { game: 'select', bad: 'rgb(237, 66, 69)', half: 'color(srgb 0.929412 0.258824 0.270588 / 0.5)', level: { color: 'rgb(235, 231, 223)', background: 'color(srgb 0.709804 0.309804 0.0901961 / 0.25)', border: 'rgb(181, 79, 23)' } },
    { game: 'scum', bad: 'rgb(237, 66, 69)', half: 'color(srgb 0.929412 0.258824 0.270588 / 0.5)', level: null },
    { game: 'theisle', bad: 'rgb(255, 70, 76)', half: 'color(srgb 1 0.27451 0.298039 / 0.5)', level: { color: 'rgb(255, 255, 255)', background: 'rgb(255, 70, 76)', border: 'rgb(255, 70, 76)' } },
  ];
  for (const c of cases) {
    const got = await probe(c.game);
    const want = red(c.bad, c.half);
    assert.deepEqual({ ghost: got.ghost, ghostHover: got.ghostHover, plain: got.plain, plainHover: got.plainHover },
      { ghost: want, ghostHover: want, plain: want, plainHover: want }, c.game);
    if (c.level) assert.deepEqual(got.level, c.level, c.game);
  }
  await h.closePage(page);
});

// The Play page's own cards beside the checks list, in the base look.
const PLAY_CARDS = `
<div id="probe-play">
  <div class="card tip"><h3>Mẹo</h3><p>x</p><div class="row tip-actions"><button>a</button><span class="spacer"></span><button>b</button></div></div>
  <div class="card queue"><span class="queue-pos">3</span><span class="queue-badge">b</span></div>
  <div class="card queue invited"><span class="queue-pos">1</span></div>
  <div class="spawn-mine"><span class="spawn-code">AB12</span></div><input class="spawn-input" value="ab">
  <div class="ev-list"><div class="ev live"><div class="ev-head"><span class="ev-tag">a</span><span class="ev-tag next">b</span><span class="ev-tag done">c</span></div><p>x</p>
    <ol class="ev-board"><li><span>tên</span>1</li></ol></div><div class="ev plain"><p>y</p></div></div>
  <div class="is-grid"><div class="is-cell"><b>12</b><div class="q-track"><i style="width: 50%"></i></div></div><div class="is-cell"></div><div class="is-cell"></div></div>
  <span class="is-pill" data-state="online">on</span><span class="is-pill" data-state="offline">off</span>
  <div class="hd-head"><b>Rex</b><span>♀</span></div>
  <div class="hd-bar"><span>HP</span><div class="q-track"><i style="width: 50%"></i></div><span>50%</span></div>
  <div class="hp-balance">1.200</div>
  <ul class="hp-last"><li><span class="plus">+1</span><span>r</span></li><li><span class="minus">-1</span><span>s</span></li></ul>
  <div class="species-list"><span class="species-chip"><b>Rex</b><span>3</span></span><span class="species-chip full"><b>x</b><span>1</span></span><span class="species-chip closed"><b>y</b><span>0</span></span></div>
  <div class="row net-actions"><button>a</button><button>b</button></div>
</div>`;

test('page styles: the Play page cards take their values', async () => {
  const { page } = await h.open('/index.html', { setup: (b) => standardBackend(b, {}) });
  const got = await page.evaluate((html) => {
    delete document.body.dataset.game;
    document.getElementById('main-view').hidden = false;
    document.getElementById('main-view').insertAdjacentHTML('beforeend', html);
    const root = document.getElementById('probe-play');
    const pick = (sel, props) => {
      const s = getComputedStyle(root.querySelector(sel));
      return Object.fromEntries(props.map((p) => [p, s[p]]));
    };
    return {
      tipH3: pick('.tip h3', ['fontSize', 'marginTop', 'marginBottom']),
      tipActions: pick('.tip-actions', ['marginTop']),
      tipSpacer: pick('.tip-actions .spacer', ['flexGrow']),
      queuePos: pick('.queue:not(.invited) .queue-pos', ['fontFamily', 'fontWeight', 'fontSize', 'color']),
      queueInvited: pick('.queue.invited .queue-pos', ['color']),
      queueBadge: pick('.queue-badge', ['fontSize', 'paddingTop', 'paddingLeft', 'borderTopWidth', 'borderTopColor', 'color']),
      spawnMine: pick('.spawn-mine', ['display', 'flexWrap', 'columnGap', 'marginTop', 'marginBottom', 'paddingTop', 'paddingLeft', 'backgroundColor']),
      spawnCode: pick('.spawn-code', ['fontFamily', 'fontWeight', 'fontSize', 'letterSpacing', 'color']),
      spawnInput: pick('.spawn-input', ['textTransform']),
      evList: pick('.ev-list', ['display', 'flexDirection', 'rowGap', 'marginTop']),
      ev: pick('.ev.plain', ['borderTopWidth', 'borderTopColor', 'borderTopLeftRadius', 'paddingTop', 'paddingLeft', 'backgroundColor']),
      evLive: pick('.ev.live', ['borderTopColor']),
      evHead: pick('.ev-head', ['display', 'flexWrap', 'alignItems', 'columnGap']),
      evTag: pick('.ev-tag:not(.next):not(.done)', ['fontSize', 'letterSpacing', 'textTransform', 'color', 'backgroundColor', 'borderTopLeftRadius', 'paddingTop', 'paddingLeft']),
      evTagNext: pick('.ev-tag.next', ['color', 'backgroundColor']),
      evTagDone: pick('.ev-tag.done', ['backgroundColor']),
      evP: pick('.ev p', ['marginTop']),
      evBoard: pick('.ev-board', ['marginTop', 'paddingLeft', 'fontSize', 'fontVariantNumeric']),
      isGrid: { ...pick('.is-grid', ['display', 'rowGap', 'columnGap', 'marginTop']), columns: getComputedStyle(root.querySelector('.is-grid')).gridTemplateColumns.split(' ').length },
      isCell: pick('.is-cell', ['display', 'flexDirection', 'rowGap']),
      isFigure: pick('.is-cell b', ['fontWeight', 'fontSize', 'letterSpacing', 'fontVariantNumeric']),
      isFill: pick('.is-cell .q-track > i', ['backgroundColor']),
      isOnline: pick('.is-pill[data-state="online"]', ['fontWeight', 'fontSize', 'letterSpacing', 'textTransform', 'color']),
      isOffline: pick('.is-pill[data-state="offline"]', ['color']),
      hdHead: pick('.hd-head', ['display', 'alignItems', 'columnGap', 'marginTop', 'marginBottom']),
      hdSpecies: pick('.hd-head b', ['fontWeight', 'fontSize', 'letterSpacing', 'textTransform', 'color']),
      hdBar: { ...pick('.hd-bar', ['display', 'columnGap', 'marginTop', 'marginBottom']), columns: getComputedStyle(root.querySelector('.hd-bar')).gridTemplateColumns.split(' ').filter((c, i, a) => i === 0 || i === a.length - 1) },
      hdTrack: pick('.hd-bar .q-track', ['height']),
      hdFill: pick('.hd-bar .q-track > i', ['backgroundColor']),
      hdFigure: pick('.hd-bar > span:last-child', ['textAlign', 'fontWeight', 'fontSize']),
      hpBalance: pick('.hp-balance', ['fontWeight', 'fontSize', 'letterSpacing', 'color']),
      hpLast: pick('.hp-last', ['listStyleType', 'rowGap', 'fontSize', 'marginTop']),
      hpRow: pick('.hp-last li', ['display', 'columnGap']),
      hpPlus: pick('.hp-last .plus', ['color', 'minWidth']),
      hpMinus: pick('.hp-last .minus', ['color', 'minWidth']),
      hpText: pick('.hp-last li > span:last-child', ['flexGrow', 'textOverflow', 'overflowX']),
      speciesList: pick('.species-list', ['display', 'flexWrap', 'columnGap', 'marginTop']),
      chip: pick('.species-chip:not(.full):not(.closed)', ['display', 'alignItems', 'columnGap', 'paddingTop', 'paddingLeft', 'borderTopColor', 'backgroundColor', 'fontSize', 'fontVariantNumeric']),
      chipName: pick('.species-chip b', ['fontWeight']),
      chipCount: pick('.species-chip:not(.full):not(.closed) span', ['color']),
      chipFull: { border: pick('.species-chip.full', ['borderTopColor']).borderTopColor, count: pick('.species-chip.full span', ['color']).color },
      chipClosed: { opacity: pick('.species-chip.closed', ['opacity']).opacity, count: pick('.species-chip.closed span', ['color']).color },
      netActions: pick('.net-actions', ['justifyContent', 'flexWrap', 'columnGap']),
      fonts: { mono: getComputedStyle(document.body).getPropertyValue('--mono').trim(), stencil: getComputedStyle(document.body).getPropertyValue('--stencil').trim() },
    };
  }, PLAY_CARDS);
  const OK = 'rgb(76, 174, 106)';
  const BAD = 'rgb(237, 66, 69)';
  const WARN = 'rgb(240, 178, 50)';
  const TEXT = 'rgb(235, 231, 223)';
  const { mono, stencil } = got.fonts;
  assert.deepEqual(got, {
    tipH3: { fontSize: '15px', marginTop: '8px', marginBottom: '2px' },
    tipActions: { marginTop: '8px' },
    tipSpacer: { flexGrow: '1' },
    queuePos: { fontFamily: mono, fontWeight: '700', fontSize: '22px', color: WARN },
    queueInvited: { color: OK },
    queueBadge: { fontSize: '12px', paddingTop: '2px', paddingLeft: '8px', borderTopWidth: '1px', borderTopColor: WARN, color: WARN },
    spawnMine: { display: 'flex', flexWrap: 'wrap', columnGap: '8px', marginTop: '8px', marginBottom: '8px', paddingTop: '8px', paddingLeft: '10px', backgroundColor: CARD2 },
    spawnCode: { fontFamily: mono, fontWeight: '700', fontSize: '20px', letterSpacing: '3px', color: OK },
    spawnInput: { textTransform: 'uppercase' },
    evList: { display: 'flex', flexDirection: 'column', rowGap: '10px', marginTop: '8px' },
    ev: { borderTopWidth: '1px', borderTopColor: LINE, borderTopLeftRadius: '10px', paddingTop: '10px', paddingLeft: '12px', backgroundColor: CARD2 },
    evLive: { borderTopColor: WARN },
    evHead: { display: 'flex', flexWrap: 'wrap', alignItems: 'baseline', columnGap: '8px' },
    evTag: { fontSize: '11px', letterSpacing: '0.66px', textTransform: 'uppercase', color: 'rgb(11, 13, 12)', backgroundColor: WARN, borderTopLeftRadius: '4px', paddingTop: '1px', paddingLeft: '6px' },
    evTagNext: { color: TEXT, backgroundColor: LINE_HI },
    evTagDone: { backgroundColor: OK },
    evP: { marginTop: '4px' },
    evBoard: { marginTop: '6px', paddingLeft: '20px', fontSize: '13px', fontVariantNumeric: 'tabular-nums' },
    isGrid: { display: 'grid', rowGap: '12px', columnGap: '18px', marginTop: '8px', columns: 3 },
    isCell: { display: 'flex', flexDirection: 'column', rowGap: '3px' },
    isFigure: { fontWeight: '700', fontSize: '18px', letterSpacing: '0.72px', fontVariantNumeric: 'tabular-nums' },
    isFill: { backgroundColor: OK },
    isOnline: { fontWeight: '700', fontSize: '11px', letterSpacing: '0.88px', textTransform: 'uppercase', color: OK },
    isOffline: { color: BAD },
    hdHead: { display: 'flex', alignItems: 'baseline', columnGap: '8px', marginTop: '4px', marginBottom: '8px' },
    hdSpecies: { fontWeight: '700', fontSize: '18px', letterSpacing: '1.08px', textTransform: 'uppercase', color: WARN },
    hdBar: { display: 'grid', columnGap: '8px', marginTop: '5px', marginBottom: '5px', columns: ['52px', '42px'] },
    hdTrack: { height: '7px' },
    hdFill: { backgroundColor: OK },
    hdFigure: { textAlign: 'right', fontWeight: '700', fontSize: '12px' },
    hpBalance: { fontWeight: '700', fontSize: '30px', letterSpacing: '1.2px', color: WARN },
    hpLast: { listStyleType: 'none', rowGap: '3px', fontSize: '12px', marginTop: '6px' },
    hpRow: { display: 'flex', columnGap: '8px' },
    hpPlus: { color: OK, minWidth: '38px' },
    hpMinus: { color: BAD, minWidth: '38px' },
    hpText: { flexGrow: '1', textOverflow: 'ellipsis', overflowX: 'hidden' },
    speciesList: { display: 'flex', flexWrap: 'wrap', columnGap: '6px', marginTop: '8px' },
    // An inline row, made a block as an item of the wrapping list.
    chip: { display: 'flex', alignItems: 'baseline', columnGap: '8px', paddingTop: '4px', paddingLeft: '10px', borderTopColor: LINE_HI, backgroundColor: CARD2, fontSize: '12px', fontVariantNumeric: 'tabular-nums' },
    chipName: { fontWeight: '600' },
    chipCount: { color: OK },
    chipFull: { border: BAD, count: BAD },
    chipClosed: { opacity: '0.6', count: BAD },
    netActions: { justifyContent: 'flex-start', flexWrap: 'wrap', columnGap: '6px' },
    fonts: { mono: 'ui-monospace, Consolas, monospace', stencil },
  });
  await h.closePage(page);
});
