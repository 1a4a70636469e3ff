// The keyboard on the main window: the focus mark of every kind of control,
// drawn whole; the privacy box as a modal dialog that holds the focus.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startHarness } from './harness.mjs';
import { standardBackend, snapshot, signedIn, SCUM, ISLE, until, settle, STARTUP } from './fixtures.mjs';
import { barrier, clickNav } from './island.mjs';
import { startService, serviceBackend } from './service.mjs';
import { focusMark, notWhole, markFaults } from './focus-sweep.mjs';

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
