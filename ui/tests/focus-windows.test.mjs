// The keyboard in the windows beside the main one (the clan map, the phone,
// the island overlay's edit mode, the toasts): the focus mark of every
// control, drawn whole and standing out, fed with the development service's
// data; and the keys each window answers wherever the focus is.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startHarness } from './harness.mjs';
import { signedIn, until, settle, STARTUP } from './fixtures.mjs';
import { installAudioFakes } from './audio-fakes.mjs';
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

// The member with the game running, so that the phone opens.
const STATE = signedIn('scum', { gameRunning: true });

// Runs the page's paused clock on in steps until `fn` holds in the page.
async function runUntil(page, fn, what, limitMs = 120000) {
  for (let done = 0; done <= limitMs; done += 500) {
    if (await page.evaluate(fn)) return;
    await page.clock.runFor(500);
    await settle(page);
  }
  assert.fail(`${what} within ${limitMs} ms of the page's clock`);
}

// The phone idle in its phone mode: the first walk of the unread messages
// played out, the number field and the keypad shown.
const phoneIdle = () =>
  !document.getElementById('device').classList.contains('tele') &&
  document.getElementById('dial').checkVisibility() &&
  document.getElementById('keypad').checkVisibility();

// Each window as its page opens it, on a paused clock (nothing moves while
// the sweep looks), with the back end's commands of that window answered by
// the service; `show` brings the state swept, `marks` are the controls whose
// mark is also read from pictures, `meets` the controls drawn from the
// service's rows that the sweep must have focused.
const windows = {
  map: {
    path: '/map.html',
    setup: (b) => {
      b.answer('get_map_key', 'Alt+M');
      b.answer('map_toggle', null);
    },
    open: async (page, backend) => {
      await backend.emit('map-shown');
      await until(page, () => document.querySelectorAll('#pins li').length > 0, undefined, STARTUP);
      await settle(page);
    },
  },
  phone: {
    path: '/phone.html',
    init: installAudioFakes,
    setup: (b) => {
      b.answer('get_phone_key', 'Alt+P');
      b.answer('phone_show', null);
    },
    open: async (page, backend) => {
      await backend.emit('phone-open');
      // Idle once the walk that may start on the first poll has played out.
      await runUntil(page, phoneIdle, 'the phone idle');
      for (let i = 0; i < 6; i++) {
        await page.clock.runFor(500);
        await settle(page);
      }
      await runUntil(page, phoneIdle, 'the phone idle');
    },
  },
  islehud: {
    path: '/islehud.html',
    setup: (b) => b.answer('isle_hud_edit', null),
    open: async () => {},
  },
  notify: {
    path: '/notify.html',
    setup: (b) => b.answer('notify_hide', null),
    open: async () => {},
  },
};

async function openWindow(kind, viewport) {
  const w = windows[kind];
  const opened = await h.open(w.path, {
    label: kind,
    viewport,
    clock: Date.now(),
    reducedMotion: 'reduce',
    init: w.init,
    setup: (b) => {
      serviceBackend(b, service, { state: STATE });
      w.setup(b);
    },
  });
  await w.open(opened.page, opened.backend);
  return opened;
}

const WIDE = { width: 1200, height: 740 };
const NARROW = { width: 800, height: 560 };
const PHONE = { width: 300, height: 580 };

const states = [
  {
    name: 'the clan map with the service\'s pins, in a wide window',
    window: 'map',
    viewport: WIDE,
    marks: ['#close', '#tools button.active', '#tools button[data-tool="route"]', '#pin-label', '#private', '#pins li button'],
    meets: ['#pins li button', '#tools button'],
  },
  {
    name: 'the clan map with the service\'s pins, in a small window',
    window: 'map',
    viewport: NARROW,
    marks: ['#pins li:nth-last-child(1 of :has(button)) button'],
    meets: ['#pins li button', '#tools button'],
  },
  {
    name: 'the clan map drawing a route',
    window: 'map',
    viewport: WIDE,
    show: async (page) => {
      await page.click('#tools button[data-tool="route"]');
      const box = await page.$eval('#map', (c) => {
        const r = c.getBoundingClientRect();
        return { x: r.x + r.width / 2, y: r.y + r.height / 2 };
      });
      await page.mouse.click(box.x, box.y);
      await page.mouse.click(box.x + 60, box.y + 40);
      await until(page, () => !document.getElementById('route-bar').hidden);
    },
    marks: ['#route-save', '#route-cancel'],
    meets: ['#route-save', '#route-cancel'],
  },
  {
    name: 'the phone idle',
    window: 'phone',
    viewport: PHONE,
    marks: ['#hide', '#dial', '#msg-toggle', '#recent-toggle', '#call', '#end', '#keypad [data-k="1"]', '#keypad [data-k="clear"]'],
    meets: ['#keypad button'],
  },
  {
    name: 'the phone writing a message, the block of a message asked',
    window: 'phone',
    viewport: PHONE,
    show: async (page) => {
      await page.click('#msg-toggle');
      await until(page, () => document.getElementById('msg').checkVisibility() && document.querySelector('#inbox li .block'));
      const row = '#inbox li:has(.block)';
      await page.hover(row);
      await page.click(`${row} .block`);
      await page.mouse.move(0, 0);
      await until(page, () => document.querySelector('#inbox .block.ask')?.checkVisibility());
    },
    marks: ['#msg', '#inbox .block.ask', '#call'],
    meets: ['#msg', '#inbox .block'],
  },
  {
    name: 'the island overlay\'s edit mode',
    window: 'islehud',
    viewport: WIDE,
    show: async (page, backend) => {
      await backend.emit('hud-edit', true);
      await until(page, () => !document.getElementById('edit-bar').hidden);
    },
    marks: ['#edit-done'],
    meets: ['#edit-done'],
  },
  {
    name: 'the toasts of the service\'s notifications',
    window: 'notify',
    viewport: { width: 380, height: 460 },
    show: async (page, backend) => {
      const { notifications } = await service.call('GET', '/launcher/notifications');
      await backend.emit('notify', { items: notifications.slice(0, 3), seconds: 8, sound: false });
      await runUntil(page, () => document.querySelectorAll('#stack .toast').length === 3, 'three toasts', 5000);
    },
    marks: [],
    meets: [],
  },
];

for (const s of states) {
  test(`every control shows its whole mark, standing out on the control and its ground: ${s.name}`, async () => {
    const { page, backend } = await openWindow(s.window, s.viewport);
    await s.show?.(page, backend);
    // The page's short timers (the phone gives the focus to a field a moment
    // after it changes) run before the sweep.
    await page.clock.runFor(500);
    await settle(page);
    await page.keyboard.press('Shift');
    const { cuts, swept } = await page.evaluate(markFaults, { swept: true });
    const found = {};
    for (const selector of s.marks) found[selector] = await focusMark(page, selector, { pausedClock: true });
    assert.deepEqual({ cuts, widths: notWhole(found) }, { cuts: {}, widths: {} }, 'the focus mark is cut or faint');
    // The controls drawn from the service's rows were among those swept.
    const met = await page.evaluate((sels) => sels.filter((sel) => document.querySelector(sel)?.checkVisibility()), s.meets);
    assert.deepEqual(met, s.meets, 'the state shows its controls');
    if (s.window === 'notify') assert.deepEqual(swept, [], 'the toasts hold no control');
    else assert.ok(swept.length >= s.meets.length, `the sweep focused the controls (${swept})`);
    await h.closePage(page);
  });
}

// The keys each window answers, wherever the focus is: Escape closes the
// clan map; on the phone Escape runs the end button's action and Enter the
// call button's (a focused key is not pressed by it).
const sent = (backend, name) => backend.callsTo(name).map((c) => c.args);
const keys = [
  { window: 'map', focus: '#pin-label', key: 'Escape' },
  { window: 'map', focus: '#tools button[data-tool="route"]', key: 'Escape' },
  { window: 'map', focus: '#pins li button', key: 'Escape' },
].map((k) => ({
  ...k,
  name: `Escape in the clan map, the focus on ${k.focus}, closes it and sends nothing else`,
  viewport: WIDE,
  check: async (page, backend) => {
    assert.equal(backend.callsTo('map_toggle').length, 1);
    assert.deepEqual(sent(backend, 'map_api').filter((a) => a.method !== 'GET'), []);
  },
}));
keys.push(
  ...['#dial', '#keypad [data-k="5"]', '#recent-toggle'].map((focus) => ({
    name: `Escape on the idle phone, the focus on ${focus}, hides it`,
    window: 'phone',
    viewport: PHONE,
    focus,
    key: 'Escape',
    check: async (page, backend) => {
      assert.deepEqual(sent(backend, 'phone_show').at(-1), { visible: false, focus: false });
    },
  })),
  {
    name: 'Escape on the phone writing a message, the focus in the message box, goes back to the phone mode and keeps it shown',
    window: 'phone',
    viewport: PHONE,
    show: async (page) => {
      await page.click('#msg-toggle');
      await until(page, () => document.getElementById('msg').checkVisibility());
    },
    focus: '#msg',
    key: 'Escape',
    check: async (page, backend) => {
      assert.equal(await page.$eval('#msg', (m) => m.checkVisibility()), false);
      assert.equal(await page.$eval('#keypad', (k) => k.checkVisibility()), true);
      assert.deepEqual(sent(backend, 'phone_show').filter((a) => !a.visible), []);
    },
  },
  {
    name: 'Enter on the idle phone, the focus on the key "5", runs the call button: no number to call, and the key is not pressed',
    window: 'phone',
    viewport: PHONE,
    focus: '#keypad [data-k="5"]',
    key: 'Enter',
    check: async (page) => {
      assert.equal(await page.textContent('#lcd-error'), 'Nhập số máy cần gọi.');
      assert.equal(await page.inputValue('#dial'), '');
    },
  },
);

for (const k of keys) {
  test(k.name, async () => {
    const { page, backend } = await openWindow(k.window, k.viewport);
    await k.show?.(page, backend);
    await page.clock.runFor(500);
    await settle(page);
    backend.clearCalls();
    await page.keyboard.press('Shift');
    await page.$eval(k.focus, (e) => e.focus());
    assert.equal(await page.$eval(k.focus, (e) => e === document.activeElement), true, `${k.focus} has the focus`);
    await page.keyboard.press(k.key);
    await settle(page);
    await k.check(page, backend);
    await h.closePage(page);
  });
}
