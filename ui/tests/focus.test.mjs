// The keyboard on the main window: the focus mark of every kind of control,
// drawn whole; the privacy box as a modal dialog that holds the focus.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startHarness } from './harness.mjs';
import { standardBackend, snapshot, signedIn, SCUM, ISLE, until, settle, STARTUP } from './fixtures.mjs';
import { barrier, clickNav } from './island.mjs';
import { startService, serviceBackend } from './service.mjs';

let h;
let service;
before(async () => {
  h = await startHarness();
  service = await startService();
});
after(async () => {
  await h?.close();
  service?.stop();
});

const TWO_GAMES = { games: [{ key: 'scum', name: 'SCUM' }, { key: 'theisle', name: 'The Isle' }], teasers: [] };

// The main window with reduced motion (no hum, no running tape), so that only
// the focus changes what is drawn.
async function openMain(world, until_) {
  const opened = await h.open('/index.html', { reducedMotion: 'reduce', setup: (b) => standardBackend(b, world) });
  await opened.page.waitForFunction(until_, undefined, { ...STARTUP, polling: 20 });
  await barrier(opened.page);
  return opened;
}

// A picture of the area around `box` (8 px on each side), drawn after two
// frames with every transition run to its end.
async function shot(page, box) {
  await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
  return (await page.screenshot({ clip: box, animations: 'disabled', caret: 'hide' })).toString('base64');
}

// How thick the focus mark is across each side of the control: a line is
// read through the middle and through the quarters of each side, from 8 px
// outside to 6 px inside, and its pixels' moves from their unfocused colour
// towards the outline colour give the mark's width there (a pixel the mark
// covers in full counts 1, one it covers in part less). The smallest width
// of the three lines is the side's.
async function focusMark(page, selector) {
  await page.$eval(selector, (e) => e.scrollIntoView({ block: 'center', inline: 'center' }));
  await page.mouse.move(0, 0);
  const rect = await page.$eval(selector, (e) => {
    const r = e.getBoundingClientRect();
    return { x: r.x, y: r.y, width: r.width, height: r.height };
  });
  assert.ok(rect.width > 0 && rect.height > 0, `${selector} is shown`);
  const box = {
    x: Math.floor(rect.x) - 8,
    y: Math.floor(rect.y) - 8,
    width: Math.ceil(rect.x + rect.width) - Math.floor(rect.x) + 16,
    height: Math.ceil(rect.y + rect.height) - Math.floor(rect.y) + 16,
  };
  await page.evaluate(() => document.activeElement?.blur());
  const before = await shot(page, box);
  // A key press first: the focus that follows counts as the keyboard's.
  await page.keyboard.press('Shift');
  const focused = await page.$eval(selector, (e) => {
    e.focus();
    return e.matches(':focus-visible') ? getComputedStyle(e).outlineColor : null;
  });
  assert.ok(focused, `${selector} takes the keyboard focus`);
  const after = await shot(page, box);
  return page.evaluate(
    async ({ before, after, colour, rect, box }) => {
      const read = async (b64) => {
        const img = new Image();
        img.src = `data:image/png;base64,${b64}`;
        await img.decode();
        const c = document.createElement('canvas');
        c.width = img.width;
        c.height = img.height;
        const ctx = c.getContext('2d');
        ctx.drawImage(img, 0, 0);
        return ctx.getImageData(0, 0, c.width, c.height);
      };
      const [u, f] = [await read(before), await read(after)];
      const a = colour.match(/\d+/g).slice(0, 3).map(Number);
      const px = (img, x, y) => {
        const i = (y * img.width + x) * 4;
        return [img.data[i], img.data[i + 1], img.data[i + 2]];
      };
      // How far a pixel moved towards the outline colour, in colour steps.
      const moved = (x, y) => {
        const p = px(u, x, y);
        const q = px(f, x, y);
        const toward = a.map((v, k) => v - p[k]);
        const len = Math.hypot(...toward);
        if (len < 60) return 0;
        return Math.max(0, toward.reduce((s, v, k) => s + v * (q[k] - p[k]), 0) / len);
      };
      // A line's mark width: each pixel counts by its move against the line's
      // largest (the vignette over the page darkens a mark, but evenly); a
      // largest move under 60 steps is no mark.
      const width = (line) => {
        const moves = line.map(([x, y]) => moved(x, y));
        const most = Math.max(...moves);
        return most < 60 ? 0 : moves.reduce((s, m) => s + m / most, 0);
      };
      const left = rect.x - box.x;
      const top = rect.y - box.y;
      const right = left + rect.width;
      const bottom = top + rect.height;
      const sides = {};
      const lines = {
        top: (s) => Array.from({ length: 14 }, (_, k) => [Math.floor(left + rect.width * s), Math.round(top) - 8 + k]),
        bottom: (s) => Array.from({ length: 14 }, (_, k) => [Math.floor(left + rect.width * s), Math.round(bottom) + 7 - k]),
        left: (s) => Array.from({ length: 14 }, (_, k) => [Math.round(left) - 8 + k, Math.floor(top + rect.height * s)]),
        right: (s) => Array.from({ length: 14 }, (_, k) => [Math.round(right) + 7 - k, Math.floor(top + rect.height * s)]),
      };
      for (const [side, line] of Object.entries(lines)) {
        const sums = [0.25, 0.5, 0.75].map((s) => width(line(s)));
        sides[side] = Math.round(Math.min(...sums) * 10) / 10;
      }
      return sides;
    },
    { before, after, colour: focused, rect, box },
  );
}

// Every control whose mark is not 1.5 to 2.6 px wide on each side, with
// its widths.
function notWhole(found) {
  return Object.fromEntries(Object.entries(found).filter(([, sides]) => !Object.values(sides).every((w) => w >= 1.5 && w <= 2.6)));
}

const controls = [
  {
    name: 'SCUM: Play, the side bar, the radio page\'s primary buttons',
    world: { state: signedIn('scum', { games: [SCUM] }) },
    ready: () => !document.getElementById('main-view').hidden && !document.getElementById('play').disabled,
    steps: [
      ['#play'],
      ['#nav button[data-page="play"]'],
      ['#nav button[data-page="rules"]'],
      ['#radio-tune', 'radio'],
      ['#phone-open', 'radio'],
    ],
  },
  {
    name: 'The Isle: Play, the side bar, the rankings\' period buttons',
    world: { state: signedIn('theisle', { games: [ISLE] }) },
    ready: () => !document.getElementById('main-view').hidden && !document.getElementById('play').disabled,
    steps: [
      ['#play'],
      ['#nav button[data-page="ranks"]'],
      ['#ranks-period button[data-days="7"]', 'ranks'],
      ['#ranks-period button[data-days="30"]', 'ranks'],
      ['#ranks-period button[data-days="0"]', 'ranks'],
    ],
  },
  {
    name: 'SCUM signed out: the login button',
    world: { state: snapshot(), games: { games: [{ key: 'scum', name: 'SCUM' }], teasers: [] } },
    ready: () => !document.getElementById('login-view').hidden,
    steps: [['#login']],
  },
  {
    name: 'SCUM: the privacy box\'s buttons',
    world: { state: signedIn('scum', { games: [SCUM], privacyRequired: 3 }) },
    ready: () => !document.getElementById('privacy').hidden,
    steps: [['#privacy-accept'], ['#privacy-read']],
  },
  {
    name: 'the start page: the privacy box\'s accept button in the base look',
    world: { state: signedIn('scum', { privacyRequired: 3 }), games: TWO_GAMES },
    ready: () => !document.getElementById('privacy').hidden && document.body.dataset.game === 'select',
    steps: [['#privacy-accept']],
  },
];

for (const c of controls) {
  test(`the focus mark shows whole, 2 px wide on all four sides: ${c.name}`, async () => {
    const { page, pageProblems } = await openMain(c.world, c.ready);
    const found = {};
    for (const [selector, nav] of c.steps) {
      if (nav) {
        await clickNav(page, nav);
        await until(page, (s) => document.querySelector(s)?.getClientRects().length > 0, selector);
        await settle(page);
      }
      found[selector] = await focusMark(page, selector);
    }
    assert.deepEqual(notWhole(found), {}, 'the focus mark is cut');
    assert.deepEqual(await pageProblems(), []);
    await h.closePage(page);
  });
}

// Where the focus is: the id of the focused element (or its tag), and whether
// it lies in the privacy box.
const focusAt = (page) =>
  page.evaluate(() => {
    const a = document.activeElement;
    return { at: a?.id || a?.dataset?.page || a?.tagName, inBox: !!a && document.getElementById('privacy').contains(a) };
  });

// Presses Tab until the element of that id has the focus (at most 40 times).
async function tabTo(page, id) {
  for (let i = 0; i < 40 && (await focusAt(page)).at !== id; i++) await page.keyboard.press('Tab');
  assert.equal((await focusAt(page)).at, id, `Tab reaches #${id}`);
}

test('the privacy box is a modal dialog named by its heading; from load Tab and Shift+Tab never leave it', async () => {
  const { page } = await openMain({ state: signedIn('scum', { games: [SCUM], privacyRequired: 3 }) }, () => !document.getElementById('privacy').hidden && !document.getElementById('play').disabled);
  assert.equal(await page.getByRole('dialog', { name: 'Quyền riêng tư' }).count(), 1);
  assert.equal(await page.$eval('#privacy', (d) => d.getAttribute('aria-modal')), 'true');
  await until(page, () => document.getElementById('privacy').contains(document.activeElement));

  const walk = async (key) => {
    const seen = [];
    for (let i = 0; i < 8; i++) {
      await page.keyboard.press(key);
      seen.push(await focusAt(page));
    }
    return seen;
  };
  const forward = await walk('Tab');
  assert.deepEqual(forward.filter((f) => !f.inBox), [], 'Tab left the box');
  assert.deepEqual([...new Set(forward.map((f) => f.at))].sort(), ['privacy-accept', 'privacy-read']);
  const back = await walk('Shift+Tab');
  assert.deepEqual(back.filter((f) => !f.inBox), [], 'Shift+Tab left the box');
  assert.deepEqual([...new Set(back.map((f) => f.at))].sort(), ['privacy-accept', 'privacy-read']);

  // At the window's own size the box scrolls: its accept button comes fully
  // into view when it has the focus.
  await tabTo(page, 'privacy-accept');
  const inView = await page.$eval('#privacy-accept', (b) => {
    const r = b.getBoundingClientRect();
    return r.top >= 0 && r.left >= 0 && r.bottom <= innerHeight && r.right <= innerWidth;
  });
  assert.equal(inView, true, 'the accept button lies inside the window');
  await h.closePage(page);
});

test('behind the open privacy box, Enter on Play sends nothing and Enter on a side-bar item keeps the page', async () => {
  const { page, backend } = await openMain({ state: signedIn('scum', { games: [SCUM], privacyRequired: 3 }) }, () => !document.getElementById('privacy').hidden && !document.getElementById('play').disabled);
  const playText = await page.textContent('#play');
  for (const selector of ['#play', '#nav button[data-page="rules"]']) {
    await page.$eval(selector, (e) => e.focus());
    await page.keyboard.press('Enter');
  }
  await barrier(page);
  await settle(page);
  assert.deepEqual(backend.callsTo('play'), []);
  assert.equal(await page.textContent('#play'), playText);
  assert.deepEqual(
    await page.evaluate(() => [document.querySelector('#nav button.active')?.dataset.page, document.querySelector('section.page[data-page="rules"]').hidden]),
    ['play', true],
  );
  assert.equal(await page.$eval('#privacy', (d) => d.hidden), false);
  await h.closePage(page);
});

test('the privacy box takes the focus when a state brings it and gives it back when accepted', async () => {
  const state = signedIn('scum', { games: [SCUM] });
  const { page, backend } = await openMain({ state }, () => !document.getElementById('main-view').hidden && !document.getElementById('play').disabled);
  await page.keyboard.press('Shift');
  await page.$eval('#nav button[data-page="rules"]', (e) => e.focus());
  assert.equal((await focusAt(page)).at, 'rules');

  await backend.emit('state', { ...state, privacyRequired: 3 });
  await until(page, () => !document.getElementById('privacy').hidden);
  assert.equal((await focusAt(page)).inBox, true);
  assert.equal(await page.$eval('#sidebar', (s) => s.inert), true);

  backend.answer('accept_privacy', null);
  await tabTo(page, 'privacy-accept');
  await page.keyboard.press('Enter');
  await until(page, () => document.getElementById('privacy').hidden);
  assert.deepEqual(backend.callsTo('accept_privacy').map((c) => c.args), [{ version: 3, account: '111' }]);
  assert.equal((await focusAt(page)).at, 'rules');
  // Nothing stays inert: Enter on the side-bar item works again.
  assert.deepEqual(await page.$$eval('[inert]', (n) => n.map((e) => e.id || e.tagName)), []);
  await page.keyboard.press('Enter');
  await until(page, () => document.querySelector('#nav button.active')?.dataset.page === 'rules');
  await h.closePage(page);
});

// The DNS side of the back end for the DNS choice box: a readable DNS, no
// choice saved yet, so that Play and "Đổi DNS" ask.
function askingDns(b) {
  b.answer('launch_dns_get', { mode: 'ask', choice: null, dns: { index: 7, adapter: 'Wi-Fi', servers: ['192.168.1.1'], dhcp: true, managed: false, provider: null }, previous: null, steamOk: true, providers: [] });
  b.answer('launch_dns_choose', { changed: false });
  b.answer('play', null);
  b.answer('logout', null);
}

// Where the focus is, by id (or data-page, or tag), and whether it lies in
// the box `box`.
const focusIn = (page, box) =>
  page.evaluate((id) => {
    const a = document.activeElement;
    return { at: a?.id || a?.dataset?.dns || a?.dataset?.page || a?.tagName, inBox: !!a && document.getElementById(id).contains(a) };
  }, box);

const dnsOpeners = [
  { name: 'Play', button: '#play' },
  { name: '"Đổi DNS"', button: '#net-change' },
];

for (const opener of dnsOpeners) {
  test(`the DNS choice from ${opener.name} is a modal dialog: it takes the focus, keeps Tab inside, leaves the rest inert, Escape cancels and gives the focus back`, async () => {
    const { page, backend } = await openMain(
      { state: signedIn('scum', { games: [SCUM] }) },
      () => !document.getElementById('main-view').hidden && !document.getElementById('play').disabled,
    );
    askingDns(backend);
    await page.keyboard.press('Shift');
    await page.$eval(opener.button, (e) => e.focus());
    await page.keyboard.press('Enter');
    await until(page, () => !document.getElementById('dns-modal').hidden);
    assert.equal(await page.getByRole('dialog', { name: '🌐 Chọn DNS trước khi vào game' }).count(), 1);
    assert.equal((await focusIn(page, 'dns-modal')).inBox, true, 'the focus moved into the box');

    for (const key of ['Tab', 'Shift+Tab']) {
      const seen = [];
      for (let i = 0; i < 10; i++) {
        await page.keyboard.press(key);
        seen.push(await focusIn(page, 'dns-modal'));
      }
      assert.deepEqual(seen.filter((f) => !f.inBox), [], `${key} left the box`);
      assert.deepEqual([...new Set(seen.map((f) => f.at))].sort(), ['cloudflare', 'dns-cancel', 'google', 'system']);
    }

    // Behind the box nothing takes the focus or a key: not "Đăng xuất", not
    // the side bar.
    for (const behind of ['#logout', '#nav button[data-page="rules"]']) {
      await page.$eval('#dns-modal', (d) => d.focus());
      await page.$eval(behind, (e) => e.focus());
      assert.equal((await focusIn(page, 'dns-modal')).at, 'dns-modal', `${behind} took the focus`);
      await page.keyboard.press('Enter');
    }
    await settle(page);
    assert.deepEqual(backend.callsTo('logout'), []);
    assert.equal(await page.$eval('#dns-modal', (d) => d.hidden), false);
    assert.equal(await page.$eval('section.page[data-page="rules"]', (s) => s.hidden), true);

    await page.keyboard.press('Escape');
    await until(page, () => document.getElementById('dns-modal').hidden);
    assert.deepEqual(backend.callsTo('launch_dns_choose'), [], 'Escape chose nothing');
    assert.deepEqual(backend.callsTo('play'), []);
    if (opener.button === '#play') assert.equal(await page.textContent('#reasons'), 'Đã huỷ: chọn DNS rồi bấm Vào game lại.');
    // The focus comes back to the button that opened the box (Play once its
    // attempt has ended), and nothing stays inert.
    await until(page, (sel) => document.activeElement === document.querySelector(sel), opener.button);
    assert.deepEqual(await page.$$eval('[inert]', (n) => n.map((e) => e.id || e.tagName)), []);
    await h.closePage(page);
  });
}

// While a box holds the keyboard, the window can still be minimised, closed
// (and moved) from its title bar, whose other controls are inert.
const boxes = [
  {
    name: 'the privacy box',
    box: 'privacy',
    world: { state: signedIn('theisle', { games: [ISLE], privacyRequired: 3 }) },
    show: async () => {},
  },
  {
    name: 'the DNS choice',
    box: 'dns-modal',
    world: { state: signedIn('theisle', { games: [ISLE] }) },
    show: async (page, backend) => {
      askingDns(backend);
      await page.click('#play');
    },
  },
];

for (const b of boxes) {
  test(`while ${b.name} shows, the title bar's minimise and close buttons work by mouse; its other controls are inert`, async () => {
    const { page, backend } = await openMain(b.world, () => !document.getElementById('main-view').hidden);
    await b.show(page, backend);
    await until(page, (id) => !document.getElementById(id).hidden, b.box);
    await page.click('#tb-min');
    await page.click('#tb-close');
    assert.deepEqual(backend.calls.filter((c) => c.name.startsWith('window:')).map((c) => c.name), ['window:minimize', 'window:close']);
    assert.deepEqual(
      await page.evaluate(() => ['tb-min', 'tb-max', 'tb-close', 'tb-points', 'switch-game', 'logout'].map((id) => [id, !!document.getElementById(id).closest('[inert]')])),
      [['tb-min', false], ['tb-max', false], ['tb-close', false], ['tb-points', true], ['switch-game', true], ['logout', true]],
    );
    // The box still holds the keyboard.
    assert.equal(await page.$eval(`#${b.box}`, (d) => d.hidden), false);
    await page.keyboard.press('Tab');
    assert.equal((await focusIn(page, b.box)).inBox, true, 'Tab after a click on the title bar goes into the box');
    await h.closePage(page);
  });
}

// Every control of the shown page that takes the focus, focused in turn as the
// keyboard would: what keeps its mark from showing whole (no 2 px outline, its
// own clip, a clipping ancestor, or a scrolled area's edge the outline lies
// beyond) or from standing out (no colour of the mark, its outline or the ring
// in the gap, stands 3:1 against one of the colours of the control or of its
// ground), by control. Colours are the computed ones: each background colour
// and gradient stop of the control and of its ancestors, laid over one
// another (pictures are left out).
function markFaults() {
  const parse = (text) => {
    let m = /^rgba?\(([\d.]+),?\s*([\d.]+),?\s*([\d.]+)(?:[,/]\s*([\d.]+))?\)$/.exec(text);
    if (m) return [+m[1], +m[2], +m[3], m[4] === undefined ? 1 : +m[4]];
    m = /^color\(srgb ([\d.e-]+) ([\d.e-]+) ([\d.e-]+)(?: \/ ([\d.]+))?\)$/.exec(text);
    if (m) return [m[1] * 255, m[2] * 255, m[3] * 255, m[4] === undefined ? 1 : +m[4]];
    return null;
  };
  const colours = (text) => (text.match(/rgba?\([^)]*\)|color\(srgb[^)]*\)/g) ?? []).map(parse).filter(Boolean);
  const over = (top, under) => [0, 1, 2].map((k) => top[k] * top[3] + under[k] * (1 - top[3])).concat(1);
  const luminance = (c) => {
    const [r, g, b] = c.slice(0, 3).map((v) => {
      const x = v / 255;
      return x <= 0.04045 ? x / 12.92 : ((x + 0.055) / 1.055) ** 2.4;
    });
    return 0.2126 * r + 0.7152 * g + 0.0722 * b;
  };
  const contrast = (a, b) => {
    const [x, y] = [luminance(a), luminance(b)].sort((p, q) => q - p);
    return (x + 0.05) / (y + 0.05);
  };
  // The colours an element paints over `under`: its background colour, then
  // each stop of its gradients; only the darkest and the lightest are kept.
  const paint = (el, under) => {
    const s = getComputedStyle(el);
    const bg = parse(s.backgroundColor);
    let out = bg && bg[3] > 0 ? under.map((c) => over(bg, c)) : under;
    const stops = colours(s.backgroundImage).filter((c) => c[3] > 0);
    if (stops.length) out = [...out, ...stops.flatMap((st) => out.map((c) => over(st, c)))];
    out.sort((a, b) => luminance(a) - luminance(b));
    return out.length > 2 ? [out[0], out.at(-1)] : out;
  };
  const groundOf = (el) => {
    const chain = [];
    for (let a = el.parentElement; a; a = a.parentElement) chain.unshift(a);
    return chain.reduce((under, a) => paint(a, under), [[0, 0, 0, 1]]);
  };
  const hex = (c) => `#${c.slice(0, 3).map((v) => Math.round(v).toString(16).padStart(2, '0')).join('')}`;
  // Each colour of `against` needs one colour of the mark at 3:1 or more.
  const weak = (mark, against) =>
    against.filter((c) => Math.max(...mark.map((m) => contrast(m, c))) < 3).map((c) => `${hex(c)} (${Math.max(...mark.map((m) => contrast(m, c))).toFixed(2)}:1)`);

  const cuts = {};
  const controls = document.querySelectorAll('button, input, select, textarea, a[href], summary, [tabindex]:not([tabindex="-1"])');
  for (const el of controls) {
    if (el.disabled || el.closest('[inert]') || !el.checkVisibility({ visibilityProperty: true })) continue;
    el.focus();
    if (document.activeElement !== el) continue;
    const s = getComputedStyle(el);
    const width = parseFloat(s.outlineWidth) || 0;
    const offset = parseFloat(s.outlineOffset) || 0;
    const r = el.getBoundingClientRect();
    const ring = { left: r.left - offset - width, top: r.top - offset - width, right: r.right + offset + width, bottom: r.bottom + offset + width };
    const found = [];
    if (!el.matches(':focus-visible') || s.outlineStyle !== 'solid' || width < 2) found.push(`outline ${s.outlineStyle} ${width}px`);
    // A clip of its own must keep the band of its outline (even-odd holes).
    if (s.clipPath !== 'none' && !s.clipPath.includes('evenodd')) found.push('its own clip-path');
    for (let a = el.parentElement; a && a !== document.documentElement; a = a.parentElement) {
      const as = getComputedStyle(a);
      const name = a.id ? `#${a.id}` : `${a.tagName.toLowerCase()}.${a.className}`;
      if (as.clipPath !== 'none' || as.maskImage !== 'none') found.push(`the clip of ${name}`);
      const x = as.overflowX !== 'visible';
      const y = as.overflowY !== 'visible';
      if (!x && !y) continue;
      const ar = a.getBoundingClientRect();
      const left = ar.left + a.clientLeft;
      const top = ar.top + a.clientTop;
      const sides = [];
      if (x && ring.left < left - 0.5) sides.push('left');
      if (x && ring.right > left + a.clientWidth + 0.5) sides.push('right');
      if (y && ring.top < top - 0.5) sides.push('top');
      if (y && ring.bottom > top + a.clientHeight + 0.5) sides.push('bottom');
      if (sides.length) found.push(`${sides.join(' ')} cut by ${name}`);
    }
    // The mark's colours: the outline, and a ring drawn in the gap by a
    // shadow with no offset and no blur.
    const mark = [parse(s.outlineColor)].filter(Boolean);
    for (const shadow of s.boxShadow.split(/,(?![^(]*\))/)) {
      const m = /^\s*(rgba?\([^)]*\)|color\(srgb[^)]*\)) 0px 0px 0px ([\d.]+)px\s*$/.exec(shadow);
      if (m && parseFloat(m[2]) > 0) mark.push(parse(m[1]));
    }
    const ground = groundOf(el);
    const opaque = mark.filter((c) => c[3] === 1);
    if (opaque.length < mark.length) found.push('a mark colour that is not opaque');
    const onControl = weak(opaque, paint(el, ground));
    const onGround = weak(opaque, ground);
    if (onControl.length) found.push(`the mark is faint on the control's ${onControl.join(', ')}`);
    if (onGround.length) found.push(`the mark is faint on the ground ${onGround.join(', ')}`);
    const key = el.id
      ? `#${el.id}`
      : `${el.tagName.toLowerCase()}${el.dataset.page ? `[data-page=${el.dataset.page}]` : ''} "${el.textContent.trim().slice(0, 24)}" in #${el.parentElement.closest('[id]')?.id}`;
    if (found.length) cuts[key] = found.join('; ');
  }
  document.activeElement?.blur();
  return cuts;
}

// How many controls of each kind the sweep focused on the shown page.
const kinds = () =>
  [...document.querySelectorAll('a[href], summary, [tabindex]:not([tabindex="-1"])')]
    .filter((el) => !el.closest('[inert]') && el.checkVisibility({ visibilityProperty: true }))
    .map((el) => (el.matches('a[href]') ? 'link' : el.matches('summary') ? 'summary' : 'tabindex'));

test('every control shows its whole mark, standing out on the control and its ground, on every page of both games fed with the development service\'s data, in a wide and a narrow window', async () => {
  const cuts = {};
  const seen = new Set();
  const wide = { width: 1200, height: 740 };
  const narrow = { width: 800, height: 560 };
  for (const [game, listed] of [['scum', SCUM], ['theisle', ISLE]]) {
    for (const viewport of [wide, narrow]) {
      const opened = await h.open('/index.html', { viewport, reducedMotion: 'reduce', setup: (b) => serviceBackend(b, service, { state: signedIn(game, { games: [listed] }) }) });
      const { page } = opened;
      await page.waitForFunction(() => !document.getElementById('main-view').hidden && !document.getElementById('play').disabled, undefined, { ...STARTUP, polling: 20 });
      await barrier(page);
      const pages = await page.$$eval('#nav > button', (bs) => bs.filter((b) => b.checkVisibility()).map((b) => b.dataset.page));
      assert.ok(pages.length >= (game === 'scum' ? 6 : 12), `${game}: the side bar lists its pages (${pages})`);
      for (const key of pages) {
        await clickNav(page, key);
        await settle(page);
        await page.keyboard.press('Shift');
        for (const kind of await page.evaluate(kinds)) seen.add(`${game} ${kind}`);
        for (const [control, why] of Object.entries(await page.evaluate(markFaults))) cuts[`${game} ${viewport.width} px, ${key}: ${control}`] = why;
      }
      await h.closePage(page);
    }
  }
  // The sample data draws the rules' and features' contents links and the
  // dino card's list of mutations, so the sweep met each kind.
  for (const kind of ['scum link', 'theisle link', 'theisle summary']) assert.ok(seen.has(kind), `the sweep met a ${kind}`);
  // The start page with its cards, and the login view.
  const start = await openMain({ state: signedIn('scum'), games: TWO_GAMES }, () => !document.getElementById('game-select').hidden && document.querySelectorAll('.game-card').length === 2);
  await start.page.keyboard.press('Shift');
  for (const [control, why] of Object.entries(await start.page.evaluate(markFaults))) cuts[`start page: ${control}`] = why;
  await h.closePage(start.page);
  const login = await openMain({ state: snapshot(), games: { games: [{ key: 'theisle', name: 'The Isle' }], teasers: [] } }, () => !document.getElementById('login-view').hidden);
  await login.page.keyboard.press('Shift');
  for (const [control, why] of Object.entries(await login.page.evaluate(markFaults))) cuts[`login: ${control}`] = why;
  await h.closePage(login.page);
  assert.deepEqual(cuts, {});
});
