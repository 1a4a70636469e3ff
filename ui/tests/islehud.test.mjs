// The island overlay: dial figures, polling, edit mode, the radar's drawing
// (through a recording 2D context), zoom, captions, and the settings card of
// the main window talking to the overlay through the shared local storage.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { statSync } from 'node:fs';
import { startHarness } from './harness.mjs';
import { CommandError } from './fake-backend.mjs';
import { standardBackend, signedIn, ISLE, until, eventually, STARTUP } from './fixtures.mjs';

let h;
before(async () => {
  h = await startHarness();
});
after(async () => {
  await h?.close();
});

// Runs in the page before its scripts: every drawing call of a 2D context is
// recorded (pictures by their address) and still drawn.
function recordCanvas() {
  const log = [];
  window.__canvasLog = log;
  const proto = CanvasRenderingContext2D.prototype;
  const styled = new Set(['fillText', 'fill', 'stroke']);
  for (const name of ['clearRect', 'drawImage', 'fillText', 'arc', 'moveTo', 'lineTo', 'rotate', 'translate', 'setLineDash', 'stroke', 'fill', 'beginPath', 'closePath']) {
    const original = proto[name];
    proto[name] = function (...args) {
      const entry = { op: name, args: args.map((a) => (a instanceof HTMLImageElement ? new URL(a.src).pathname : a)) };
      if (styled.has(name)) Object.assign(entry, { fill: this.fillStyle, stroke: this.strokeStyle, font: this.font, width: this.lineWidth, dash: this.getLineDash() });
      log.push(entry);
      return original.apply(this, args);
    };
  }
}

// The calls of the last drawing (from its clearRect on).
const lastFrame = (page) =>
  page.evaluate(() => {
    const log = window.__canvasLog;
    let i = log.length - 1;
    while (i >= 0 && log[i].op !== 'clearRect') i--;
    return log.slice(Math.max(0, i));
  });

const vitals = { h: 1, s: 0.21, f: 0.2, t: 0.5, o: 1, bl: false, max: { h: 1300, s: 0, f: 400 } };
const hud = { health: { x: 1700, y: 120, icon: 86 }, stamina: { x: 1800, y: 110 }, food: { x: 1760, y: 60 }, thirst: { x: 1840, y: 60 }, fontPx: 13, rotate: -30 };
function hudData(overrides = {}) {
  return {
    me: { x: 0, y: 0, yaw: 0, vitals, ...(overrides.me || {}) },
    mates: [],
    zones: [],
    regions: [],
    landmarks: [],
    hud,
    ...overrides,
    ...(overrides.me ? { me: { x: 0, y: 0, yaw: 0, vitals, ...overrides.me } } : {}),
  };
}

async function openHud(options = {}) {
  const opened = await h.open('/islehud.html', { label: 'islehud', init: recordCanvas, ...options });
  await until(opened.page, () => !!window.__hud, undefined, STARTUP);
  return opened;
}

test('dial figures: placement by window height, texts, the low share', async () => {
  const { page } = await openHud({ viewport: { width: 2560, height: 1440 } });
  const read = () =>
    page.evaluate(() => {
      const box = document.getElementById('vitals');
      const spans = Object.fromEntries(
        [...box.querySelectorAll('span')].map((s) => [s.dataset.dial, { text: s.textContent, low: s.classList.contains('low'), left: parseFloat(s.style.left), bottom: parseFloat(s.style.bottom), transform: s.style.transform }]),
      );
      const hex = box.querySelector('svg.hex');
      return { fs: box.style.getPropertyValue('--fs'), spans, hex: hex && { size: parseFloat(hex.getAttribute('width')), left: parseFloat(hex.style.left), bottom: parseFloat(hex.style.bottom) }, order: [...box.children].map((c) => c.dataset.dial || c.getAttribute('class')) };
    });
  await page.evaluate((d) => window.__hud.render(d), hudData());
  const at1440 = await read();
  const k = 1440 / 1080;
  assert.equal(at1440.fs, '17px');
  assert.ok(Math.abs(at1440.spans.health.left - 2266.67) < 0.01);
  assert.equal(at1440.spans.health.bottom, 160);
  assert.equal(at1440.spans.health.transform, 'translate(-50%, 50%) rotate(-30deg)');
  assert.ok(Math.abs(at1440.hex.size - 86 * k) < 0.01);
  assert.ok(Math.abs(at1440.hex.left - (1700 * k - (86 * k) / 2)) < 0.01);
  assert.ok(Math.abs(at1440.hex.bottom - (120 * k - (86 * k) / 2)) < 0.01);
  assert.deepEqual(at1440.order, ['hex', 'health', 'stamina', 'food', 'thirst']);
  assert.deepEqual(
    Object.fromEntries(Object.entries(at1440.spans).map(([key, s]) => [key, [s.text, s.low]])),
    // max 1300 gives points; a max of 0 or none gives a percentage; 0.2 is low, 0.21 is not
    { health: ['1300/1300', false], stamina: ['21%', false], food: ['80/400', true], thirst: ['50%', false] },
  );

  // The figures follow the window's height.
  for (const [height, left, bottom, fs] of [
    [1080, 1700, 120, '13px'],
    [720, 1133.33, 80, '9px'],
  ]) {
    await page.setViewportSize({ width: 2560, height });
    await until(page, (hh) => window.innerHeight === hh && document.getElementById('vitals').style.getPropertyValue('--fs') !== '', height);
    await until(page, (f) => document.getElementById('vitals').style.getPropertyValue('--fs') === f, fs);
    const got = await read();
    assert.ok(Math.abs(got.spans.health.left - left) < 0.01, `${height}: left ${got.spans.health.left}`);
    assert.ok(Math.abs(got.spans.health.bottom - bottom) < 0.01, `${height}: bottom`);
  }

  // Without a layout or without vitals there are no figures.
  await page.evaluate((d) => window.__hud.render(d), hudData({ hud: null }));
  assert.equal(await page.$eval('#vitals', (e) => e.children.length), 0);
  await page.evaluate((d) => window.__hud.render(d), hudData({ me: { vitals: null } }));
  assert.equal(await page.$eval('#vitals', (e) => e.children.length), 0);
  await h.closePage(page);
});

test('polling: one timer however often hud-shown comes; one failed poll keeps the radar, two hide it', async () => {
  const answers = [];
  const { page, backend } = await openHud({
    clock: Date.now(),
    setup: (b) =>
      b.on('isle_hud_api', () => {
        const next = answers.shift() ?? hudData();
        if (next instanceof Error) throw new CommandError(next.message);
        return next;
      }),
  });
  const shown = () => page.evaluate(() => [!document.getElementById('radar').hidden, !document.getElementById('vitals').hidden]);
  assert.equal(backend.callsTo('isle_hud_api').length, 0);
  await backend.emit('hud-shown');
  await backend.emit('hud-shown');
  await backend.emit('hud-shown');
  await eventually(() => backend.callsTo('isle_hud_api').length === 3, 'three immediate polls');
  await until(page, () => !document.getElementById('radar').hidden);
  // Both tiles under the view have loaded: from now on only polls redraw.
  await until(page, () => {
    const log = window.__canvasLog;
    return log.slice(log.map((e) => e.op).lastIndexOf('clearRect')).filter((e) => e.op === 'drawImage').length === 2;
  });
  await page.clock.runFor(1000);
  await eventually(() => backend.callsTo('isle_hud_api').length === 4, 'one timer tick');
  await page.clock.runFor(1000);
  await eventually(() => backend.callsTo('isle_hud_api').length === 5, 'the next tick');
  assert.deepEqual(await shown(), [true, true]);

  const drawings = () => page.evaluate(() => window.__canvasLog.filter((e) => e.op === 'clearRect').length);
  const before = await drawings();
  answers.push(new Error('Chưa thấy dino của bạn trong game.'));
  await page.clock.runFor(1000);
  // The failed poll draws the last picture again.
  await until(page, (n) => window.__canvasLog.filter((e) => e.op === 'clearRect').length > n, before);
  assert.deepEqual(await shown(), [true, true]);
  answers.push(new Error('x'));
  await page.clock.runFor(1000);
  await until(page, () => document.getElementById('radar').hidden);
  assert.deepEqual(await shown(), [false, false]);

  // Hidden: no more polls.
  await backend.emit('hud-hidden');
  const count = backend.callsTo('isle_hud_api').length;
  await page.clock.runFor(3000);
  assert.equal(backend.callsTo('isle_hud_api').length, count);
  await h.closePage(page);
});

test('the zone revision held from a reply goes with the next polls', async () => {
  const replies = [hudData({ gameZones: { rev: 'a1b2', zones: [] } }), hudData()];
  const { page, backend } = await openHud({ clock: Date.now(), setup: (b) => b.on('isle_hud_api', () => replies.shift() ?? hudData()) });
  await backend.emit('hud-shown');
  await until(page, () => window.__hud.gameZonesRev() === 'a1b2');
  await page.clock.runFor(2000);
  await eventually(() => backend.callsTo('isle_hud_api').length === 3, 'polls');
  assert.deepEqual(backend.callsTo('isle_hud_api').map((c) => c.args.zones), [null, 'a1b2', 'a1b2']);
  await h.closePage(page);
});

test('tiles requested for a position and a range', async () => {
  // A point on the corner of four tiles: 1024 picture pixels in from the north-west.
  const corner = { x: -505000 + (1024 / 7800) * 1112000, y: -607000 + (1024 / 7817) * 1116000 };
  const cases = [
    { name: 'north-west corner, 500 m', rangeM: 500, me: { x: -505000, y: -607000 }, expect: ['/art/isle-map/tiles/0-0.webp'] },
    { name: 'where four tiles meet, 150 m', rangeM: 150, me: corner, expect: ['0-0', '0-1', '1-0', '1-1'].map((t) => `/art/isle-map/tiles/${t}.webp`) },
    { name: 'south-east corner, 500 m', rangeM: 500, me: { x: 607000, y: 509000 }, expect: ['/art/isle-map/tiles/7-7.webp'] },
    { name: '2600 m follows the player on the overview', rangeM: 2600, me: { x: 0, y: 0 }, expect: ['/art/isle-map/overview.webp'] },
  ];
  for (const c of cases) {
    const requested = [];
    const { page } = await openHud({ storage: { isleHud: JSON.stringify({ rangeM: c.rangeM }) } });
    page.on('request', (r) => {
      const p = new URL(r.url()).pathname;
      if (p.startsWith('/art/isle-map/')) requested.push(p);
    });
    await page.evaluate((d) => window.__hud.render(d), hudData({ me: c.me }));
    await until(page, (n) => {
      const log = window.__canvasLog;
      return log.slice(log.map((e) => e.op).lastIndexOf('clearRect')).filter((e) => e.op === 'drawImage').length === n;
    }, c.expect.length);
    assert.deepEqual([...new Set(requested)].sort(), c.expect, c.name);
    const drawn = (await lastFrame(page)).filter((e) => e.op === 'drawImage').map((e) => e.args[0]);
    assert.deepEqual(drawn.sort(), c.expect, `${c.name}: drawn`);
    await h.closePage(page);
  }
});

test('the whole island: centred on the island, the overview over the scope, the player at its place', async () => {
  const { page } = await openHud({ storage: { isleHud: JSON.stringify({ rangeM: 5600 }) } });
  await page.evaluate((d) => window.__hud.render(d), hudData({ me: { x: 51000 + 278000, y: -49000 }, landmarks: [{ name: 'Hồ', kind: 'water', x: 51000, y: -49000 }] }));
  await until(page, () => window.__canvasLog.some((e) => e.op === 'drawImage'));
  const frame = await lastFrame(page);
  const [, x, y, w, hh] = frame.find((e) => e.op === 'drawImage').args;
  // The canvas is 210 px; the island's 1,112,000 units fill it.
  assert.ok(Math.abs(x) < 1e-9 && Math.abs(y - (105 - (558000 * 210) / 1112000)) < 1e-9);
  assert.ok(Math.abs(w - 210) < 1e-9 && Math.abs(hh - (1116000 * 210) / 1112000) < 1e-9);
  const texts = frame.filter((e) => e.op === 'fillText').map((e) => [e.args[0], e.args[1], e.args[2], e.font]);
  assert.ok(texts.some(([t, tx, ty]) => t === 'cả đảo' && tx === 105 && ty === 210 - 24));
  assert.ok(texts.some(([t, tx, ty, font]) => t === '💧' && tx === 105 && ty === 105 && /^10px/.test(font)));
  // The arrow stands a quarter of the way right of the centre, not in the middle.
  const move = frame.find((e) => e.op === 'translate').args;
  assert.ok(Math.abs(move[0] - 157.5) < 1e-9 && Math.abs(move[1] - 105) < 1e-9);
  await h.closePage(page);
});

test('zoom: limits, the stored range and the range text', async () => {
  const cases = [
    { stored: 150, notches: 1, range: 150, text: '150 m' },
    { stored: 5000, notches: -1, range: 5600, text: 'cả đảo' },
    { stored: 500, notches: 'x', range: 500, text: '500 m' },
    { stored: 500, notches: 2, range: 500 / 1.15 ** 2, text: '380 m' },
    { stored: 999, notches: 0, range: 999, text: '1000 m' },
    { stored: 1000, notches: 0, range: 1000, text: '1.0 km' },
    { stored: 2600, notches: 0, range: 2600, text: '2.6 km' },
    { stored: 100, notches: 0, range: 500, text: '500 m' },
    { stored: 'far', notches: 0, range: 500, text: '500 m' },
  ];
  for (const c of cases) {
    const { page, backend } = await openHud({ storage: { isleHud: JSON.stringify({ rangeM: c.stored, x: 12 }) } });
    await page.evaluate((d) => window.__hud.render(d), hudData());
    await backend.emit('hud-zoom', c.notches);
    const got = await page.evaluate(() => ({ range: window.__hud.range(), stored: JSON.parse(localStorage.getItem('isleHud')) }));
    assert.ok(Math.abs(got.range - c.range) < 1e-9, `${JSON.stringify(c)}: ${got.range}`);
    assert.ok(Math.abs(got.stored.rangeM - c.range) < 1e-9);
    assert.equal(got.stored.x, 12);
    const texts = (await lastFrame(page)).filter((e) => e.op === 'fillText' && e.args[2] === 210 - 24).map((e) => e.args[0]);
    assert.deepEqual(texts, [c.text], JSON.stringify(c));
    await h.closePage(page);
  }
});

test('the arrow glides through ±180° on the virtual clock', async () => {
  const replies = [hudData({ me: { yaw: 170 } }), hudData({ me: { yaw: -170, x: 10000 } })];
  const { page, backend } = await openHud({ clock: Date.now(), setup: (b) => b.on('isle_hud_api', () => replies.shift() ?? hudData({ me: { yaw: -170, x: 10000 } })) });
  // The arrow's turn on the canvas in degrees, 0 to 360.
  const turn = async () => {
    const r = (await lastFrame(page)).find((e) => e.op === 'rotate');
    return [((((r.args[0] * 180) / Math.PI) % 360) + 360) % 360];
  };
  await backend.emit('hud-shown');
  await until(page, () => !document.getElementById('radar').hidden);
  assert.ok(Math.abs((await turn())[0] - 260) < 1e-9); // yaw 170 + 90
  await page.clock.runFor(1000);
  await eventually(() => backend.callsTo('isle_hud_api').length === 2, 'the second poll');
  await until(page, () => document.querySelector('.plate small').textContent === '0.1, 0.0 km');
  await page.clock.runFor(500);
  const [mid] = await turn();
  // Half way: yaw 180 (270° on the canvas), never 0 (90°) the long way round.
  assert.ok(Math.abs(mid - 270) < 1.5, `half way ${mid}`);
  await page.clock.runFor(520);
  const [end] = await turn();
  assert.ok(Math.abs(end - 280) < 1e-6, `end ${end}`); // yaw -170 + 90
  await h.closePage(page);
});

test('captions: the smallest area holding the member, the two zone lines', async () => {
  const { page } = await openHud();
  const read = () => page.evaluate(() => ({ plate: document.querySelector('.plate').textContent, lines: [...document.querySelectorAll('.events div')].map((d) => d.textContent) }));
  await page.evaluate(
    (d) => window.__hud.render(d),
    hudData({
      me: { x: 123456, y: -98765 },
      regions: [
        { name: 'Đồng cỏ', x: 123456, y: -98765, radiusM: 300 },
        { name: 'Hồ Lớn', x: 123456 + 5000, y: -98765, radiusM: 120 },
        { name: 'Bờ biển', x: 123456, y: -98765, radiusM: 120 },
      ],
      zones: [
        { kind: 'farm', title: 'Bãi săn', x: 123456 + 80000, y: -98765, radiusM: 100 },
        { kind: 'norule', title: 'Vùng tự do', x: 123456 + 150000, y: -98765, mass: true },
        { kind: 'boss', title: 'Boss Rex', x: 123456 + 1000, y: -98765, radiusM: 50 },
      ],
    }),
  );
  assert.deepEqual(await read(), { plate: 'Hồ Lớn1.2, -1.0 km', lines: ['Boss Rex: bạn đang ở trong vùng', 'Vùng tự do: 1.5 km'] });
  await page.evaluate((d) => window.__hud.render(d), hudData({ me: { x: 0, y: 0 }, zones: [{ kind: 'farm', title: 'Bãi săn', x: 80000, y: 0, radiusM: 100 }] }));
  assert.deepEqual(await read(), { plate: 'Ngoài vùng0.0, 0.0 km', lines: ['Bãi săn: 800 m'] });
  await h.closePage(page);
});

test('layers: zones, mates on the rim, landmarks, the game zones switched on', async () => {
  const { page } = await openHud({ storage: { isleHud: JSON.stringify({ mz: true, pz: false }) } });
  await page.evaluate(
    (d) => window.__hud.render(d),
    hudData({
      mates: [{ x: 15000, y: 9000 }, { x: 80000, y: 0 }],
      zones: [
        { kind: 'farm', x: 0, y: 0, radiusM: 20, points: [[0, 0], [100, 100]] },
        { kind: 'boss', x: 1000, y: 0, radiusM: 10 },
        { kind: 'lowrule', x: 0, y: 0, points: [[0, 0], [10000, 0], [0, 10000]] },
      ],
      landmarks: [{ name: 'Tổ', kind: 'nest', x: 5000, y: 5000 }, { name: '?', kind: 'cave', x: -5000, y: 0 }, { name: 'xa', kind: 'water', x: 90000, y: 0 }],
      gameZones: {
        rev: 'r1',
        zones: [
          { kind: 'migration', x: 0, y: 0, shape: { r: 30000 } },
          { kind: 'patrol', x: 0, y: 0, shape: { r: 20000 } },
          { kind: 'migration', x: 0, y: 0 },
          { kind: 'migration', x: 0, y: 0, shape: { points: [[0, 0], [10000, 0], [0, 0]] } },
        ],
      },
    }),
  );
  const frame = await lastFrame(page);
  const strokes = frame.filter((e) => e.op === 'stroke');
  // game zones: the migration circle and the open migration line, not the patrol nor the one without shape
  assert.equal(strokes.filter((e) => e.stroke === '#5ec46a').length, 0);
  assert.equal(strokes.filter((e) => /^rgba\(94, 196, 106, 0\.8/.test(e.stroke)).length, 2);
  assert.equal(strokes.filter((e) => /^rgba\(240, 160, 60/.test(e.stroke)).length, 0);
  assert.equal(frame.filter((e) => e.op === 'fill' && /^rgba\(94, 196, 106, 0\.13/.test(e.fill)).length, 1);
  // event zones: two-point farm zone as a dashed circle, the boss solid and thick
  assert.ok(strokes.some((e) => e.stroke === '#3fbf6f' && e.width === 1 && e.dash.join() === '4,3'));
  assert.ok(strokes.some((e) => e.stroke === '#ff2d55' && e.width === 2.5 && e.dash.length === 0));
  // mates: one diamond inside, one faded on the rim
  assert.equal(frame.filter((e) => e.op === 'fill' && e.fill === '#e39b2d').length, 1);
  assert.equal(frame.filter((e) => e.op === 'fill' && /^rgba\(227, 155, 45, 0\.6/.test(e.fill)).length, 1);
  // landmarks inside the scope only, unknown kinds as ◆
  const icons = frame.filter((e) => e.op === 'fillText' && /13px/.test(e.font)).map((e) => e.args[0]);
  assert.deepEqual(icons, ['🥚', '◆']);
  await h.closePage(page);
});

test('edit mode: the sample with the edit bar, "Xong", the map switch', async () => {
  const { page, backend } = await openHud({ storage: { isleHud: JSON.stringify({ on: false }) }, setup: (b) => b.answer('isle_hud_edit', null) });
  const read = () =>
    page.evaluate(() => ({
      radar: !document.getElementById('radar').hidden,
      bar: !document.getElementById('edit-bar').hidden,
      editing: document.body.classList.contains('editing'),
      figures: document.getElementById('vitals').children.length,
    }));
  await backend.emit('hud-edit', true);
  assert.deepEqual(await read(), { radar: true, bar: true, editing: true, figures: 0 });
  const frame = await lastFrame(page);
  assert.equal(frame.filter((e) => e.op === 'fill' && e.fill === '#e39b2d').length, 1);
  assert.deepEqual(frame.filter((e) => e.op === 'fillText' && /13px/.test(e.font)).map((e) => e.args[0]), ['💧']);
  await page.click('#edit-done');
  await eventually(() => backend.callsTo('isle_hud_edit').length === 1, 'isle_hud_edit');
  assert.deepEqual(backend.callsTo('isle_hud_edit')[0].args, { on: false });
  await backend.emit('hud-edit', false);
  assert.deepEqual(await read(), { radar: false, bar: false, editing: false, figures: 0 });
  await h.closePage(page);
});

test('dragging in edit mode places the radar and stores where it was dropped', async () => {
  const { page, backend } = await openHud({ storage: { isleHud: JSON.stringify({ rangeM: 800 }) } });
  const box = () => page.$eval('#radar', (r) => [parseFloat(r.style.left), parseFloat(r.style.top)]);
  assert.deepEqual(await box(), [1200 - 220 - 28, 28]);
  await backend.emit('hud-edit', true);
  await page.mouse.move(1200 - 220 - 28 + 50, 28 + 50);
  await page.mouse.down();
  await page.mouse.move(300, 200, { steps: 4 });
  await page.mouse.up();
  assert.deepEqual(await box(), [250, 150]);
  assert.deepEqual(await page.evaluate(() => JSON.parse(localStorage.getItem('isleHud'))), { on: true, vitals: true, x: 250, y: 150, rangeM: 800 });
  // Past the right edge the radar stays inside, the stored value as dragged.
  await page.mouse.move(300, 200);
  await page.mouse.down();
  await page.mouse.move(1190, 200, { steps: 4 });
  await page.mouse.up();
  assert.deepEqual(await box(), [1200 - 220, 150]);
  assert.equal(await page.evaluate(() => JSON.parse(localStorage.getItem('isleHud')).x), 1140);
  await h.closePage(page);
});

test('two pages of one origin: the card switches the overlay through storage, the overlay keeps its place and zoom', async () => {
  const overlay = await openHud({ storage: { isleHud: JSON.stringify({ x: 40, y: 50, rangeM: 800 }) } });
  await overlay.page.evaluate((d) => window.__hud.render(d), hudData());
  await until(overlay.page, () => !document.getElementById('radar').hidden);
  await overlay.backend.emit('hud-zoom', 1);
  const zoomed = 800 / 1.15;

  const main = await h.open('/index.html', {
    keepStorage: true,
    setup: (b) => standardBackend(b, { state: signedIn('theisle', { games: [ISLE] }) }),
  });
  await until(main.page, () => document.getElementById('isle-hud-card').getClientRects().length > 0, undefined, STARTUP);
  assert.deepEqual(
    await main.page.evaluate(() => ['ihud-map', 'ihud-vitals', 'ihud-mz', 'ihud-pz', 'ihud-sanc'].map((id) => document.getElementById(id).checked)),
    [true, true, false, false, false],
  );
  await main.page.click('#ihud-map');
  await until(overlay.page, () => document.getElementById('radar').hidden);
  assert.equal(await overlay.page.$eval('#vitals', (e) => e.hidden), false);
  await main.page.click('#ihud-mz');
  await main.page.click('#ihud-vitals');
  await until(overlay.page, () => document.getElementById('vitals').hidden);
  const stored = await overlay.page.evaluate(() => JSON.parse(localStorage.getItem('isleHud')));
  assert.equal(stored.x, 40);
  assert.equal(stored.y, 50);
  assert.ok(Math.abs(stored.rangeM - zoomed) < 1e-9);
  assert.equal(stored.on, false);
  assert.equal(stored.mz, true);
  assert.equal(stored.vitals, false);
  assert.deepEqual(await overlay.page.$eval('#radar', (r) => [parseFloat(r.style.left), parseFloat(r.style.top)]), [40, 50]);
  assert.ok(Math.abs((await overlay.page.evaluate(() => window.__hud.range())) - zoomed) < 1e-9);
  await main.page.click('#ihud-map');
  await until(overlay.page, () => !document.getElementById('radar').hidden);
  await h.closePage(main.page);
  await h.closePage(overlay.page);
});

test('the settings card: stored switches at load, the edit button follows hud-edit', async () => {
  const main = await h.open('/index.html', {
    storage: { isleHud: JSON.stringify({ on: false, vitals: 0, mz: 'yes', pz: true, sanc: true }) },
    setup: (b) => {
      standardBackend(b, { state: signedIn('theisle', { games: [ISLE] }) });
      b.answer('isle_hud_edit', null);
    },
  });
  const { page, backend } = main;
  await until(page, () => document.getElementById('isle-hud-card').getClientRects().length > 0, undefined, STARTUP);
  assert.deepEqual(
    await page.evaluate(() => ['ihud-map', 'ihud-vitals', 'ihud-mz', 'ihud-pz', 'ihud-sanc'].map((id) => document.getElementById(id).checked)),
    [false, true, false, true, true],
  );
  await page.click('#ihud-edit');
  await eventually(() => backend.callsTo('isle_hud_edit').length === 1, 'first press');
  assert.equal(await page.$eval('#ihud-edit', (b) => b.textContent), 'Chỉnh vị trí bản đồ');
  await backend.emit('hud-edit', true);
  assert.equal(await page.$eval('#ihud-edit', (b) => b.textContent), 'Xong');
  await page.click('#ihud-edit');
  await eventually(() => backend.callsTo('isle_hud_edit').length === 2, 'second press');
  assert.deepEqual(backend.callsTo('isle_hud_edit').map((c) => c.args.on), [true, false]);
  await backend.emit('hud-edit', false);
  assert.equal(await page.$eval('#ihud-edit', (b) => b.textContent), 'Chỉnh vị trí bản đồ');
  await h.closePage(page);
});

test('screenshot of the overlay over a stand-in game frame', async () => {
  const { page, pageProblems } = await openHud({ init: undefined, viewport: { width: 1600, height: 900 }, storage: { isleHud: JSON.stringify({ rangeM: 900, mz: true }) } });
  await page.evaluate(() => {
    document.body.style.background = 'url(art/isle-bg.jpg) center / cover';
  });
  await page.evaluate(
    (d) => window.__hud.render(d),
    hudData({
      me: { x: 51000, y: -49000, yaw: -60 },
      mates: [{ x: 60000, y: -40000 }, { x: 200000, y: -49000 }],
      regions: [{ name: 'Đồng Cỏ Lớn', x: 50000, y: -50000, radiusM: 600 }],
      zones: [{ kind: 'boss', title: 'Boss Rex', x: 80000, y: -60000, radiusM: 120 }, { kind: 'nocombat', title: 'Vùng an toàn', x: 20000, y: -30000, radiusM: 150 }],
      landmarks: [{ name: 'Suối', kind: 'water', x: 40000, y: -60000 }, { name: 'Tổ', kind: 'nest', x: 70000, y: -30000 }],
      hud: { health: { x: 1700, y: 120 }, stamina: { x: 1800, y: 110 }, food: { x: 1760, y: 60 }, thirst: { x: 1840, y: 60 }, rotate: -30 },
      gameZones: { rev: 'r', zones: [{ kind: 'migration', x: 30000, y: -70000, shape: { r: 25000 } }] },
    }),
  );
  await page.waitForLoadState('networkidle');
  await page.evaluate(() => document.fonts.ready);
  const file = await h.screenshot(page, 'island-overlay');
  assert.ok(statSync(file).size > 10000);
  assert.deepEqual(await pageProblems(), []);
  await h.closePage(page);
});
