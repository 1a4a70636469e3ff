// The clan map overlay (drawing read from a recording canvas) and the map
// card of the main window with its hotkey chooser.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startHarness } from './harness.mjs';
import { standardBackend, signedIn, SCUM, settle } from './fixtures.mjs';
import { recordCanvas } from './canvas-recorder.mjs';


// Waits on a condition in the page; the machine may be busy, so the limit is generous.
const until = (page, fn, arg) => page.waitForFunction(fn, arg, { timeout: 20000, polling: 20 });
let h;
before(async () => {
  h = await startHarness();
});
after(async () => {
  await h?.close();
});

const BOUNDS = { minX: -1000, maxX: 1000, minY: -1000, maxY: 1000 };

function mapReply({ map = {}, pins = [], clan = { tag: 'TLV', name: 'Thalvoren' }, maxPins = 10 } = {}) {
  return {
    map: map === null ? null : { image: null, bounds: BOUNDS, flipX: false, flipY: false, gridMeters: 500, calibrated: true, ...map },
    pins,
    clan,
    maxPins,
  };
}

const pin = (id, kind, x, y, extra = {}) => ({ id, kind, label: '', x, y, mine: false, by: 'Bạn clan', shared: true, canDelete: false, ...extra });

// Opens the overlay with a map_api that answers `world.reply` for GET and
// records POST and DELETE.
// The map asks the service again every 3 s while it shows. Every test runs on
// the fake clock, so that no poll of its own slips between the calls a test
// counts; the polling test moves the clock itself.
async function openMap({ reply = mapReply(), clock = Date.now(), setup } = {}) {
  const world = { reply, postAnswer: { ok: true }, deleteAnswer: { ok: true } };
  const opened = await h.open('/map.html', {
    label: 'map',
    clock,
    init: recordCanvas,
    setup: (b) => {
      b.on('map_api', ({ method }) => {
        if (method === 'GET') return structuredClone(world.reply);
        return method === 'POST' ? world.postAnswer : world.deleteAnswer;
      });
      b.answer('get_map_key', 'Alt+M');
      b.answer('api_base', 'https://launcher.example.invalid');
      b.answer('map_toggle', null);
      setup?.(b);
    },
  });
  const { page, backend } = opened;
  await backend.emit('map-shown');
  await until(page, () => document.querySelectorAll('#pins li').length > 0 || document.getElementById('count').textContent !== '');
  return { ...opened, world };
}

const apiCalls = (backend, method) => backend.callsTo('map_api').filter((c) => c.args.method === method);

async function waitCalls(backend, method, n) {
  for (let i = 0; i < 1000 && apiCalls(backend, method).length < n; i++) await new Promise((r) => setTimeout(r, 20));
  assert.equal(apiCalls(backend, method).length, n, `${method} calls`);
}

// Where the square of the map lies on the canvas, in CSS pixels of the page.
const square = (page) =>
  page.evaluate(() => {
    const c = document.getElementById('map');
    const box = c.getBoundingClientRect();
    const s = Math.min(c.width, c.height);
    return { left: box.left, top: box.top, w: c.width, h: c.height, s, ox: (c.width - s) / 2, oy: (c.height - s) / 2 };
  });

const icons = (page) => page.evaluate(() => window.__frame.filter((r) => r.op === 'fillText' && /Emoji/.test(r.font)).map((r) => [r.args[0], r.args[1], r.args[2]]));

test('bearing and distance texts of the navigation line', async () => {
  const rad = (deg) => (deg * Math.PI) / 180;
  const cases = [
    { deg: 350, m: 999.6, text: '➜ Điểm hẹn · 1000 m · hướng Bắc (350°)' },
    { deg: 337, m: 1500, text: '➜ Điểm hẹn · 1.50 km · hướng Tây Bắc (337°)' },
    { at: [0, 1000], text: '➜ Điểm hẹn · 1.00 km · hướng Bắc (0°)' },
    { at: [999.4, 0], text: '➜ Điểm hẹn · 999 m · hướng Đông (90°)' },
    { at: [-300, -300], text: '➜ Điểm hẹn · 424 m · hướng Tây Nam (225°)' },
  ];
  for (const c of cases) {
    const [x, y] = c.at ?? [c.m * Math.sin(rad(c.deg)), c.m * Math.cos(rad(c.deg))];
    const reply = mapReply({ map: { bounds: { minX: -2000, maxX: 2000, minY: -2000, maxY: 2000 } }, pins: [pin(1, 'here', 0, 0, { mine: true, by: 'Tôi' }), pin(2, 'rally', x, y)] });
    const { page } = await openMap({ reply });
    await page.click('#pins li:has-text("Điểm hẹn")');
    await until(page, () => !document.getElementById('nav').hidden);
    assert.equal(await page.textContent('#nav'), c.text);
    // The dashed direction line joins the here mark and the pin.
    const dashed = await page.evaluate(() => window.__frame.filter((r) => r.op === 'stroke' && r.strokeStyle === 'rgba(254, 231, 92, 0.9)').length);
    assert.equal(dashed, 1);
    await h.closePage(page);
  }
});

test('navigation without a start: own here mark selected, or no here mark', async () => {
  const reply = mapReply({ pins: [pin('me', 'here', 10, 10, { mine: true, by: 'Tôi' }), pin('b', 'base', 0, 0, { label: 'Nhà' })] });
  const { page } = await openMap({ reply });
  await page.click('#pins li:has-text("Tôi ở đây")');
  await until(page, () => !document.getElementById('nav').hidden);
  assert.equal(await page.textContent('#nav'), '📍 Tôi ở đây · đặt "Tôi ở đây" để chỉ đường');
  const dashed = await page.evaluate(() => window.__frame.some((r) => r.op === 'stroke' && r.strokeStyle === 'rgba(254, 231, 92, 0.9)'));
  assert.equal(dashed, false);
  // A second click on the row clears the selection.
  await page.click('#pins li.selected');
  await until(page, () => document.getElementById('nav').hidden && !document.querySelector('#pins li.selected'));
});

test('the coordinate transform, with and without the flips, both ways', async () => {
  const cases = [
    { flipX: false, flipY: false, point: [500, 1000], uv: [0.75, 0] },
    { flipX: false, flipY: true, point: [500, 1000], uv: [0.75, 1] },
    { flipX: true, flipY: false, point: [500, -500], uv: [0.25, 0.75] },
    { flipX: true, flipY: true, point: [500, -500], uv: [0.25, 0.25] },
  ];
  for (const c of cases) {
    const reply = mapReply({ map: { flipX: c.flipX, flipY: c.flipY }, pins: [pin(7, 'loot', ...c.point)] });
    const { page, backend } = await openMap({ reply });
    const sq = await square(page);
    const [[icon, x, y]] = await icons(page);
    assert.equal(icon, '📦');
    assert.ok(Math.abs(x - (sq.ox + c.uv[0] * sq.s)) < 1e-6 && Math.abs(y - (sq.oy + c.uv[1] * sq.s)) < 1e-6, JSON.stringify({ c, x, y, sq }));
    // Back from the canvas: a click a quarter across and 40 % down places a
    // pin at the world point of the same flips.
    await page.mouse.click(sq.left + sq.ox + 0.25 * sq.s, sq.top + sq.oy + 0.4 * sq.s);
    await waitCalls(backend, 'POST', 1);
    const u = c.flipX ? 0.75 : 0.25;
    const v = c.flipY ? 0.6 : 0.4;
    const want = [-1000 + u * 2000, 1000 - v * 2000];
    // Mouse positions are whole pixels: within one pixel of the point.
    const body = apiCalls(backend, 'POST')[0].args.body;
    const pixel = 2000 / sq.s;
    assert.ok(Math.abs(body.x - want[0]) <= pixel && Math.abs(body.y - want[1]) <= pixel, JSON.stringify({ body, want }));
    await h.closePage(page);
  }
});

test('a 3-pixel drag places a pin with the body keys in order; a 5-pixel drag pans and places nothing', async () => {
  const { page, backend, world } = await openMap({ reply: mapReply({ pins: [pin(1, 'base', 0, 0)] }) });
  const sq = await square(page);
  const cx = sq.left + sq.ox + sq.s / 2;
  const cy = sq.top + sq.oy + sq.s / 2;
  await page.fill('#pin-label', '  Kho súng  ');
  await page.click('#tools button[data-tool="danger"]');
  await page.mouse.move(cx, cy);
  await page.mouse.down();
  await page.mouse.move(cx + 2, cy + 1);
  await page.mouse.up();
  await waitCalls(backend, 'POST', 1);
  const call = apiCalls(backend, 'POST')[0].args;
  assert.equal(call.path, '/launcher/map/pins');
  assert.deepEqual(Object.keys(call.body), ['game', 'kind', 'label', 'x', 'y', 'visibility']);
  // Placed where the button came up: 2 pixels right of and 1 below the centre.
  const pixel = 2000 / sq.s;
  assert.ok(Math.abs(call.body.x - 2 * pixel) <= pixel && Math.abs(call.body.y + pixel) <= pixel, JSON.stringify(call.body));
  assert.deepEqual({ ...call.body, x: 0, y: 0 }, { game: 'scum', kind: 'danger', label: 'Kho súng', x: 0, y: 0, visibility: 'clan' });
  // The answer was not empty: the label is cleared and the map fetched again.
  await until(page, () => document.getElementById('pin-label').value === '');
  await waitCalls(backend, 'GET', 2);

  const [[, x0, y0]] = await icons(page);
  await page.mouse.move(cx, cy);
  await page.mouse.down();
  await page.mouse.move(cx + 3, cy + 2);
  await until(page, () => document.getElementById('map').classList.contains('dragging'));
  await page.mouse.up();
  await until(page, () => !document.getElementById('map').classList.contains('dragging'));
  await settle(page);
  assert.equal(apiCalls(backend, 'POST').length, 1);
  const [[, x1, y1]] = await icons(page);
  assert.deepEqual([x1 - x0, y1 - y0], [3, 2]);

  // Private ticked and a rejected POST: the error shows and the label stays.
  world.postAnswer = null;
  backend.on('map_api', ({ method }) => {
    if (method === 'GET') return structuredClone(world.reply);
    throw Object.assign(new Error('x'), {});
  });
  backend.fail('map_api', 'Bạn đã đặt đủ 10 pin.');
  await page.fill('#pin-label', 'Còn giữ');
  await page.check('#private');
  await page.mouse.click(cx, cy);
  await until(page, () => document.getElementById('error').textContent === 'Bạn đã đặt đủ 10 pin.');
  assert.equal(await page.inputValue('#pin-label'), 'Còn giữ');
  assert.equal(backend.callsTo('map_api').at(-1).args.body.visibility, 'private');
});

test('zoom is held between 0.5 and 16 and keeps the point under the cursor', async () => {
  const { page } = await openMap();
  const sq = await square(page);
  const side = () => page.evaluate(() => window.__frame.find((r) => r.op === 'fillRect' && r.fillStyle === 'rgba(30, 40, 35, 0.9)')?.args[2]);
  const cx = sq.left + sq.w / 2;
  const cy = sq.top + sq.h / 2;
  await page.mouse.move(cx, cy);
  for (let i = 0; i < 25; i++) await page.mouse.wheel(0, -100);
  await until(page, (s) => Math.abs(window.__frame.find((r) => r.op === 'fillRect' && r.fillStyle === 'rgba(30, 40, 35, 0.9)')?.args[2] - s * 16) < 1e-6, sq.s);
  // The centre of the canvas still shows the world's centre.
  const mid = await page.evaluate(() => window.__frame.find((r) => r.op === 'fillRect' && r.fillStyle === 'rgba(30, 40, 35, 0.9)').args);
  assert.ok(Math.abs(mid[0] + mid[2] / 2 - sq.w / 2) < 1e-6 && Math.abs(mid[1] + mid[3] / 2 - sq.h / 2) < 1e-6, JSON.stringify(mid));
  for (let i = 0; i < 40; i++) await page.mouse.wheel(0, 100);
  await until(page, (s) => Math.abs(window.__frame.find((r) => r.op === 'fillRect' && r.fillStyle === 'rgba(30, 40, 35, 0.9)')?.args[2] - s * 0.5) < 1e-6, sq.s);
  assert.ok(Math.abs((await side()) - sq.s * 0.5) < 1e-6);
});

test('measure and route tools: pending lines, the route bar and saving a route', async () => {
  const { page, backend } = await openMap();
  const sq = await square(page);
  const at = (x, y) => [sq.left + sq.ox + ((x + 1000) / 2000) * sq.s, sq.top + sq.oy + ((1000 - y) / 2000) * sq.s];
  const labels = () => page.evaluate(() => window.__frame.filter((r) => r.op === 'fillText' && r.fillStyle === '#ffffff' && /^12px/.test(r.font)).map((r) => r.args[0]));

  await page.click('#tools button[data-tool="measure"]');
  assert.equal(await page.textContent('#hint'), 'Bấm 2 điểm để đo khoảng cách và hướng');
  await page.mouse.click(...at(0, 0));
  await until(page, () => window.__frame.some((r) => r.op === 'fillText' && r.args[0] === '0 m'));
  // Mouse positions are whole pixels: lengths are checked within two pixels.
  const pixel = 2000 / sq.s;
  const metres = (t, re) => Number(re.exec(t)?.[1]);
  await page.mouse.click(...at(0, 500));
  await until(page, () => window.__frame.some((r) => r.op === 'fillText' && / m · Bắc$/.test(r.args[0])));
  const measured = (await labels()).find((t) => / · Bắc$/.test(t));
  assert.ok(Math.abs(metres(measured, /^(\d+) m · Bắc$/) - 500) <= 2 * pixel, measured);
  await page.mouse.click(...at(500, 500));
  await until(page, () => window.__frame.some((r) => r.op === 'fillText' && r.args[0] === '0 m'));
  assert.ok(!(await labels()).some((t) => / · /.test(t)), 'a third point starts a new measurement');

  await page.click('#tools button[data-tool="route"]');
  assert.equal(await page.textContent('#hint'), 'Bấm từng điểm trên đường đi, rồi Lưu đường');
  assert.deepEqual(await page.$$eval('#tools button.active', (b) => b.map((x) => x.dataset.tool)), ['route']);
  assert.ok(!(await labels()).includes('0 m'), 'a new tool drops the pending points');
  await page.mouse.click(...at(-500, 0));
  await settle(page);
  assert.equal(await page.isHidden('#route-bar'), true);
  await page.$eval('#route-save', (b) => b.click());
  await settle(page);
  assert.equal(apiCalls(backend, 'POST').length, 0, 'a route of one point is not saved');
  await page.mouse.click(...at(-500, 300));
  await page.mouse.click(...at(-100, 0));
  await until(page, () => !document.getElementById('route-bar').hidden);
  const length = await page.textContent('#route-len');
  assert.ok(Math.abs(metres(length, /^(\d+) m$/) - 800) <= 4 * pixel, length);
  assert.ok((await labels()).includes(length));
  await page.click('#route-save');
  await waitCalls(backend, 'POST', 1);
  const body = apiCalls(backend, 'POST')[0].args.body;
  assert.deepEqual(Object.keys(body), ['game', 'kind', 'label', 'x', 'y', 'points', 'visibility']);
  const near = (p, [x, y]) => Math.abs(p.x - x) <= pixel && Math.abs(p.y - y) <= pixel;
  assert.deepEqual([body.x, body.y], [body.points[0].x, body.points[0].y]);
  assert.deepEqual(body.points.map((p, i) => near(p, [[-500, 0], [-500, 300], [-100, 0]][i])), [true, true, true], JSON.stringify(body.points));
  assert.equal(body.kind, 'route');
  await until(page, () => document.getElementById('route-bar').hidden);
});

test('the side panel: clan, warning, count, order of the pins, delete buttons and the path guard', async () => {
  const reply = mapReply({
    map: { calibrated: false },
    clan: null,
    maxPins: 8,
    pins: [
      pin(1, 'here', 0, 0, { by: 'An', mine: true }),
      pin(2, 'rally', 10, 10, { label: 'Gặp nhau', mine: true, canDelete: true }),
      pin(3, 'base', 0, 0, { shared: false, mine: true, canDelete: true }),
      pin(4, 'route', 0, 0, { points: [{ x: 0, y: 0 }, { x: 300, y: 400 }], by: 'Bình' }),
      pin('a/b', 'danger', 5, 5, { canDelete: true }),
      pin('x-9_Z', 'danger', 6, 6, { label: 'Sói', canDelete: true }),
    ],
  });
  const { page, backend } = await openMap({ reply });
  const panel = await page.evaluate(() => ({
    clan: document.getElementById('clan').textContent,
    warn: !document.getElementById('warn').hidden,
    count: document.getElementById('count').textContent,
    rows: [...document.querySelectorAll('#pins li')].map((li) => [li.querySelector('.pin-name').textContent, li.querySelector('.pin-side').textContent, !!li.querySelector('button[title="Xoá"]')]),
  }));
  assert.deepEqual(panel, {
    clan: 'Chưa có clan: pin chỉ mình bạn thấy',
    warn: true,
    count: '(2/8 của bạn)',
    rows: [
      ['Căn cứ 🔒', 'Bạn clan', true],
      ['Nguy hiểm', 'Bạn clan', true],
      ['Sói', 'Bạn clan', true],
      ['Điểm hẹn', 'Bạn clan', false].map((v, i) => (i === 0 ? 'Gặp nhau' : i === 2 ? true : v)),
      ['Đường đi', '500 m', false],
      ['An ở đây', 'An', false],
    ],
  });

  // A plain id is deleted; an id with "/" is not sent and the error says so.
  await page.click('#pins li:has-text("Sói") button');
  await waitCalls(backend, 'DELETE', 1);
  assert.equal(apiCalls(backend, 'DELETE')[0].args.path, '/launcher/map/pins/x-9_Z');
  assert.equal(apiCalls(backend, 'DELETE')[0].args.body, null);
  await page.click('#pins li:has-text("Gặp nhau") button');
  await waitCalls(backend, 'DELETE', 2);
  assert.equal(apiCalls(backend, 'DELETE')[1].args.path, '/launcher/map/pins/2');
  await page.click('#pins li:has-text("Nguy hiểm") button');
  await until(page, () => document.getElementById('error').textContent === 'Không xoá được pin này: mã pin không hợp lệ.');
  await settle(page);
  assert.equal(apiCalls(backend, 'DELETE').length, 2);
  // The delete button selects nothing.
  assert.equal(await page.$$eval('#pins li.selected', (l) => l.length), 0);
});

test('a reply without a map draws nothing but lists the pins; the clan shows', async () => {
  const { page } = await openMap({ reply: mapReply({ map: null, pins: [pin(1, 'note', 0, 0)] }) });
  assert.equal(await page.textContent('#clan'), '[TLV] Thalvoren');
  assert.equal(await page.isHidden('#warn'), true);
  assert.equal(await page.$$eval('#pins li', (l) => l.length), 1);
  assert.deepEqual(await page.evaluate(() => window.__frame.filter((r) => r.op !== 'stroke')), []);
});

test('polling: at once on showing, every 3 s while shown, never while hidden; Escape closes', async () => {
  const { page, backend } = await openMap({ clock: Date.now() });
  await waitCalls(backend, 'GET', 1);
  await page.clock.runFor(3000);
  await waitCalls(backend, 'GET', 2);
  await backend.emit('map-shown');
  await waitCalls(backend, 'GET', 3);
  await page.clock.runFor(2999);
  await settle(page);
  assert.equal(apiCalls(backend, 'GET').length, 3, 'a second showing restarts the one timer');
  await page.clock.runFor(1);
  await waitCalls(backend, 'GET', 4);
  await backend.emit('map-hidden');
  await page.clock.runFor(30000);
  await settle(page);
  assert.equal(apiCalls(backend, 'GET').length, 4);
  await backend.emit('map-shown');
  await waitCalls(backend, 'GET', 5);
  await page.keyboard.press('Escape');
  for (let i = 0; i < 1000 && !backend.callsTo('map_toggle').length; i++) await new Promise((r) => setTimeout(r, 20));
  assert.equal(backend.callsTo('map_toggle').length, 1);
  await page.clock.runFor(30000);
  await settle(page);
  assert.equal(apiCalls(backend, 'GET').length, 5);
  assert.equal(await page.textContent('#key'), 'Alt+M');
});

test('a picture path is put after the service base address; a full address is used as it is', async () => {
  const svg = 'data:image/svg+xml,' + encodeURIComponent('<svg xmlns="http://www.w3.org/2000/svg" width="8" height="8"><rect width="8" height="8" fill="#2d5"/></svg>');
  const { page, backend, world } = await openMap({ reply: mapReply({ map: { image: svg } }) });
  await until(page, () => window.__frame.some((r) => r.op === 'drawImage'));
  assert.equal(backend.callsTo('api_base').length, 0);
  world.reply = mapReply({ map: { image: '/maps/scum.png' } });
  await backend.emit('map-shown');
  for (let i = 0; i < 1000 && !backend.callsTo('api_base').length; i++) await new Promise((r) => setTimeout(r, 20));
  assert.equal(backend.callsTo('api_base').length, 1);
  // The old picture is dropped at once: the plain square shows.
  await until(page, () => !window.__frame.some((r) => r.op === 'drawImage') && window.__frame.some((r) => r.fillStyle === 'rgba(30, 40, 35, 0.9)'));
});

test('screenshot: the clan map with pins and a route', async () => {
  const tile = encodeURIComponent(
    '<svg xmlns="http://www.w3.org/2000/svg" width="512" height="512"><rect width="512" height="512" fill="#27402f"/>' +
      '<path d="M0 300 Q120 240 250 280 T512 250 V512 H0Z" fill="#1d5a7a"/><circle cx="180" cy="160" r="70" fill="#3d5e37"/>' +
      '<circle cx="360" cy="120" r="50" fill="#4a6b3c"/></svg>',
  );
  const reply = mapReply({
    map: { image: 'data:image/svg+xml,' + tile, calibrated: false },
    pins: [
      pin(1, 'here', -200, -100, { mine: true, by: 'An' }),
      pin(2, 'here', 300, 200, { by: 'Bình' }),
      pin(3, 'base', 450, 600, { label: 'Căn cứ bắc', mine: true, canDelete: true }),
      pin(4, 'danger', -500, 400, { label: 'Bẫy', shared: false, mine: true, canDelete: true }),
      pin(5, 'route', -600, -600, { points: [{ x: -600, y: -600 }, { x: -200, y: -300 }, { x: 100, y: -350 }, { x: 350, y: 0 }], mine: true, canDelete: true, label: 'Đường tiếp tế' }),
      pin(6, 'loot', 700, -500, {}),
    ],
  });
  const { page } = await openMap({ reply });
  await page.setViewportSize({ width: 1200, height: 740 });
  await until(page, () => window.__frame.some((r) => r.op === 'drawImage'));
  await page.click('#pins li:has-text("Căn cứ bắc")');
  await until(page, () => !document.getElementById('nav').hidden);
  await page.evaluate(() => (document.body.style.background = '#445'));
  const file = await h.screenshot(page, 'clan-map');
  assert.ok(file.endsWith('clan-map.png'));
});

// ---- the map card of the main window ----

async function openCard({ keys = ['Alt+M'], refuse = null } = {}) {
  const keyState = { keys: [...keys] };
  const opened = await h.open('/index.html', {
    setup: (b) => {
      standardBackend(b, { state: signedIn('scum', { games: [SCUM] }) });
      b.on('get_map_key', () => keyState.keys[0]);
      b.on('set_map_key', ({ key }) => {
        if (refuse) throw new (class extends Error {})(refuse);
        keyState.keys[0] = key;
        return null;
      });
      if (refuse) b.fail('set_map_key', refuse);
      b.answer('map_toggle', null);
    },
  });
  await until(opened.page, () => !document.getElementById('main-view').hidden && !document.body.classList.contains('off-map'));
  await opened.page.click('#nav button[data-page="map"]');
  await until(opened.page, () => document.getElementById('map-key').textContent === 'Alt+M');
  return opened;
}

test('map card: the key shows in both places, the open button toggles the overlay', async () => {
  const { page, backend } = await openCard();
  assert.equal(await page.textContent('#map-key-label'), 'Alt+M');
  assert.match(await page.textContent('#map-card p'), /^Pin, đường đi và "tôi ở đây" chia sẻ trong clan\. Trong game bấm Alt\+M để mở\/đóng \(SCUM chạy Borderless hoặc Windowed\)\.$/);
  await page.click('#map-open');
  for (let i = 0; i < 1000 && !backend.callsTo('map_toggle').length; i++) await new Promise((r) => setTimeout(r, 20));
  assert.equal(backend.callsTo('map_toggle').length, 1);
});

test('map card: keys pressed in any order are sent as one text, modifiers alone keep listening', async () => {
  const { page, backend } = await openCard();
  // A text field that has the focus gets none of the keys.
  await page.evaluate(() => {
    const input = document.createElement('input');
    input.id = 'probe';
    document.getElementById('map-card').append(input);
  });
  const cases = [
    { hold: ['Alt'], key: 'KeyM', sent: 'Alt+KeyM' },
    { hold: ['Shift', 'Control'], key: 'F6', sent: 'Control+Shift+F6' },
    { hold: ['Meta'], key: 'KeyK', sent: 'KeyK' },
    { hold: [], key: 'Digit7', sent: 'Digit7' },
  ];
  for (const c of cases) {
    backend.clearCalls();
    await page.click('#map-key');
    assert.equal(await page.textContent('#map-key'), 'Bấm tổ hợp phím…');
    await page.focus('#probe');
    // Each modifier goes down on its own first, and keeps the chooser listening.
    for (const key of c.hold) await page.keyboard.down(key);
    await page.keyboard.press(c.key);
    for (const key of [...c.hold].reverse()) await page.keyboard.up(key);
    for (let i = 0; i < 1000 && !backend.callsTo('set_map_key').length; i++) await new Promise((r) => setTimeout(r, 20));
    assert.deepEqual(backend.callsTo('set_map_key').map((x) => x.args), [{ key: c.sent }], JSON.stringify(c));
    await until(page, (k) => document.getElementById('map-key').textContent === k, c.sent);
    assert.deepEqual(backend.callsTo('set_map_key').map((x) => x.args), [{ key: c.sent }]);
    assert.equal(await page.inputValue('#probe'), '');
    assert.equal(await page.textContent('#map-key-label'), c.sent);
  }
});

test('map card: a refusal shows in the error line and the key in force stays shown', async () => {
  const refusal = 'Can\'t use "Alt+Tab" for the map: the key is taken';
  const { page } = await openCard({ refuse: refusal });
  await page.click('#map-key');
  await page.keyboard.down('Alt');
  await page.keyboard.press('Tab');
  await page.keyboard.up('Alt');
  await until(page, (t) => document.getElementById('map-error').textContent === t, refusal);
  await until(page, () => document.getElementById('map-key').textContent === 'Alt+M');
  assert.equal(await page.textContent('#map-key-label'), 'Alt+M');
});
