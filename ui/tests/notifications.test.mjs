// The notifications page: the badge of notifications that came while another
// page showed, the list with its new marks, the settings sent back whole, the
// test toast and the feature switch.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startHarness } from './harness.mjs';
import { standardBackend, signedIn as signedInTo, features, SCUM, ISLE, until, settle } from './fixtures.mjs';

// The launcher of one game, signed in (a single game skips the start page).
const signedIn = (game, overrides = {}) => signedInTo(game, { games: [game === 'scum' ? SCUM : ISLE], ...overrides });

let h;
before(async () => {
  h = await startHarness();
});
after(async () => {
  await h?.close();
});

const SETTINGS = { system: true, personal: false, community: true, dnd: false, sound: true, corner: 'top-right', seconds: 8 };

function entries(n) {
  const out = [];
  for (let i = 0; i < n; i++) out.push({ id: 100 - i, kind: ['system', 'personal', 'community'][i % 3], title: `Tin ${i}`, body: i % 2 ? '' : `Nội dung ${i}`, createdAt: '2026-12-14T02:05:00Z' });
  return out;
}

async function openPage({ state = signedIn('scum'), history = entries(3), settings = SETTINGS, setup } = {}) {
  const world = { history: structuredClone(history) };
  const opened = await h.open('/index.html', {
    setup: (b) => {
      standardBackend(b, { state });
      b.on('notify_get_settings', () => structuredClone(settings));
      b.answer('notify_set_settings', null);
      b.answer('notify_test', null);
      b.on('notify_history', () => ({ notifications: structuredClone(world.history) }));
      setup?.(b);
    },
  });
  await until(opened.page, () => !document.getElementById('main-view').hidden);
  return { ...opened, world };
}

// Waits until the back end has had a call of `name`.
async function callsTo(backend, name) {
  for (let i = 0; i < 250 && !backend.callsTo(name).length; i++) await new Promise((r) => setTimeout(r, 20));
  assert.ok(backend.callsTo(name).length, `no ${name} call`);
}

const readList = (page) =>
  page.evaluate(() => ({
    rows: [...document.querySelectorAll('#notify-list li')].map((li) => ({
      classes: li.className,
      when: li.querySelector('.when').textContent,
      title: li.querySelector('b').textContent,
      body: li.querySelector('p')?.textContent ?? null,
    })),
    empty: !document.getElementById('notify-empty').hidden,
    badge: document.getElementById('nav-notify-badge').hidden ? null : document.getElementById('nav-notify-badge').textContent,
  }));

test('twelve notifications while another page shows: badge "9+" and twelve new rows; a visit clears both', async () => {
  const { page, backend, world } = await openPage();
  world.history = entries(14);
  for (let i = 0; i < 12; i++) await backend.emit('notify-new', 1);
  await until(page, () => document.querySelectorAll('#notify-list li').length === 14 && document.querySelectorAll('#notify-list li.new').length === 12);
  const list = await readList(page);
  assert.equal(list.badge, '9+');
  assert.deepEqual(list.rows.map((r) => r.classes.includes('new')), [...Array(12).fill(true), false, false]);
  assert.ok(await page.$eval('#nav-notify-badge', (b) => b.classList.contains('badge') && b.classList.contains('info')));

  await page.click('#nav button[data-page="notify"]');
  await until(page, () => document.getElementById('nav-notify-badge').hidden && !document.querySelector('#notify-list li.new'));
  assert.equal((await readList(page)).rows.length, 14);

  // While the page shows, a notification refreshes the list without badge or marks.
  world.history = entries(15);
  await backend.emit('notify-new', 4);
  await until(page, () => document.querySelectorAll('#notify-list li').length === 15);
  const after = await readList(page);
  assert.equal(after.badge, null);
  assert.equal(after.rows.filter((r) => r.classes.includes('new')).length, 0);
});

test('the badge counts the payload, one for a payload that is not a positive number', async () => {
  const { page, backend } = await openPage();
  const cases = [[3, '3'], [null, '4'], [-2, '5'], ['7', '6'], [3, '9'], [1, '9+']];
  for (const [payload, badge] of cases) {
    await backend.emit('notify-new', payload);
    await until(page, (b) => document.getElementById('nav-notify-badge').textContent === b, badge);
  }
});

test('list rows: kind classes, time, the kind symbol unless the title starts with one, the body', async () => {
  const history = [
    { kind: 'system', title: 'Bảo trì', body: 'Khởi động lại lúc 14:00', createdAt: '2026-12-14T02:05:00Z' },
    { kind: 'personal', title: '🎟 Ticket đã trả lời', createdAt: '2026-03-01T17:30:00Z' },
    { kind: 'community', title: 'Sự kiện', body: '' },
    { kind: 'weird', title: 'Khác' },
  ];
  const { page } = await openPage({ history });
  await page.click('#nav button[data-page="notify"]');
  await until(page, () => document.querySelectorAll('#notify-list li').length === 4);
  const { rows, empty } = await readList(page);
  assert.equal(empty, false);
  assert.deepEqual(rows, [
    { classes: 'system', when: '09:05 14/12', title: '🛠 Bảo trì', body: 'Khởi động lại lúc 14:00' },
    { classes: 'personal', when: '00:30 02/03', title: '🎟 Ticket đã trả lời', body: null },
    { classes: 'community', when: '', title: '🎉 Sự kiện', body: null },
    { classes: 'weird', when: '', title: ' Khác', body: null },
  ]);
});

test('an empty history shows the empty note', async () => {
  const { page } = await openPage({ history: [] });
  await page.click('#nav button[data-page="notify"]');
  await until(page, () => !document.getElementById('notify-empty').hidden);
  assert.equal((await readList(page)).rows.length, 0);
});

test('a changed setting sends the whole object back, numbers as numbers', async () => {
  const { page, backend } = await openPage({ settings: { ...SETTINGS, seconds: 15 } });
  await page.click('#nav button[data-page="notify"]');
  await until(page, () => document.getElementById('notify-corner').value === 'top-right');
  const shown = await page.evaluate(() => ({
    checks: ['system', 'personal', 'community', 'dnd', 'sound'].map((k) => document.getElementById('notify-' + k).checked),
    seconds: document.getElementById('notify-seconds').selectedOptions[0].textContent,
  }));
  assert.deepEqual(shown, { checks: [true, false, true, false, true], seconds: '15 giây' });

  const steps = [
    [() => page.selectOption('#notify-corner', 'bottom-left'), { ...SETTINGS, seconds: 15, corner: 'bottom-left' }],
    [() => page.selectOption('#notify-seconds', '12'), { ...SETTINGS, corner: 'bottom-left', seconds: 12 }],
    [() => page.click('#notify-dnd'), { ...SETTINGS, corner: 'bottom-left', seconds: 12, dnd: true }],
  ];
  for (const [act, sent] of steps) {
    backend.clearCalls();
    await act();
    await callsTo(backend, 'notify_set_settings');
    const calls = backend.callsTo('notify_set_settings');
    assert.equal(calls.length, 1);
    assert.deepEqual(calls[0].args.settings, sent);
    assert.equal(typeof calls[0].args.settings.seconds, 'number');
  }

  // A refusal shows its text as it comes until the next save.
  backend.fail('notify_set_settings', 'Error: disk full');
  await page.click('#notify-sound');
  await until(page, () => document.getElementById('notify-error').textContent === 'Error: disk full');
  backend.answer('notify_set_settings', null);
  await page.click('#notify-sound');
  await until(page, () => document.getElementById('notify-error').textContent === '');
});

test('settings that cannot be read are not saved; a state with the feature on tries again', async () => {
  let reads = 0;
  const { page, backend } = await openPage({
    setup: (b) => b.on('notify_get_settings', () => {
      reads++;
      if (reads === 1) throw new Error('no settings');
      return { ...SETTINGS };
    }),
  });
  await page.click('#nav button[data-page="notify"]');
  await page.click('#notify-dnd');
  await settle(page);
  assert.equal(backend.callsTo('notify_set_settings').length, 0);
  await backend.emit('state', signedIn('scum'));
  await until(page, () => document.getElementById('notify-system').checked);
  await page.click('#notify-community');
  await callsTo(backend, 'notify_set_settings');
  assert.equal(backend.callsTo('notify_set_settings')[0].args.settings.community, false);
});

test('the test button sends the game and shows a refusal', async () => {
  const { page, backend } = await openPage({ state: signedIn('theisle') });
  await page.click('#nav button[data-page="notify"]');
  await page.click('#notify-test');
  await callsTo(backend, 'notify_test');
  assert.deepEqual(backend.callsTo('notify_test')[0].args, { game: 'theisle' });
  backend.fail('notify_test', 'Command notify_test not found');
  await page.click('#notify-test');
  await until(page, () => document.getElementById('notify-error').textContent === 'Command notify_test not found');
});

test('with the feature off the history is never asked for', async () => {
  const { page, backend } = await openPage({ state: signedIn('scum', { features: features(true, { notifications: false }) }) });
  await until(page, () => document.body.classList.contains('off-notifications'));
  await backend.emit('notify-new', 2);
  await backend.emit('login-complete', null);
  await settle(page);
  assert.equal(backend.callsTo('notify_history').length, 0);
  assert.equal(await page.$eval('#main-view section[data-page="notify"]', (s) => getComputedStyle(s).display), 'none');
});
