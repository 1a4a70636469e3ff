// The toast window: staggered toasts, at most four staying, their times on
// screen, the corners, the park look, the chime and hiding the window.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startHarness } from './harness.mjs';
import { settle } from './fixtures.mjs';

let h;
before(async () => {
  h = await startHarness();
});
after(async () => {
  await h?.close();
});

const START = new Date('2026-12-14T09:05:00+07:00').getTime();

// Stands in for Web Audio: records every oscillator the page makes.
function fakeAudio() {
  window.__audio = { contexts: 0, oscillators: [] };
  const param = () => ({ value: 0, setValueAtTime() {}, exponentialRampToValueAtTime() {} });
  class FakeContext {
    constructor() {
      window.__audio.contexts++;
      this.currentTime = 5;
      this.destination = {};
    }
    createOscillator() {
      const osc = { frequency: param(), connect() {}, start(at) { this.startAt = at; }, stop(at) { this.stopAt = at; } };
      window.__audio.oscillators.push(osc);
      return osc;
    }
    createGain() {
      return { gain: param(), connect() {} };
    }
  }
  window.AudioContext = FakeContext;
}

async function openToasts() {
  const opened = await h.open('/notify.html', {
    label: 'notify',
    clock: START,
    viewport: { width: 380, height: 460 },
    init: fakeAudio,
    setup: (b) => b.answer('notify_hide', null),
  });
  return opened;
}

const readToasts = (page) =>
  page.evaluate(() =>
    [...document.querySelectorAll('#stack .toast')].map((t) => ({
      title: t.querySelector('.title').textContent,
      out: t.classList.contains('out'),
      classes: [...t.classList].sort().join(' '),
    })),
  );

async function waitFor(fn, what) {
  for (let i = 0; i < 1000; i++) {
    if (fn()) return;
    await new Promise((r) => setTimeout(r, 20));
  }
  assert.fail(`timed out waiting for ${what}`);
}

const item = (title, extra = {}) => ({ kind: 'community', title, createdAt: '2026-12-14T02:00:00Z', ...extra });

test('six entries come 300 ms apart, never more than four stay, and the window is hidden once at the end', async () => {
  const { page, backend } = await openToasts();
  const titles = ['1', '2', '3', '4', '5', '6'];
  await backend.emit('notify', { items: titles.map((t) => item(t)), seconds: 8, sound: false });
  const seen = [];
  for (let step = 0; step < 6; step++) {
    await page.clock.runFor(step === 0 ? 0 : 300);
    const toasts = await readToasts(page);
    seen.push(toasts.length);
    assert.ok(toasts.filter((t) => !t.out).length <= 4, `step ${step}: ${JSON.stringify(toasts)}`);
  }
  // The oldest starts leaving when the fifth arrives (1200 ms) and is gone 330 ms later.
  assert.deepEqual(seen, [1, 2, 3, 4, 5, 6]);
  const now = await readToasts(page);
  assert.deepEqual(now.map((t) => [t.title, t.out]), [['6', false], ['5', false], ['4', false], ['3', false], ['2', true], ['1', true]]);
  await page.clock.runFor(30);
  assert.deepEqual((await readToasts(page)).map((t) => t.title), ['6', '5', '4', '3', '2']);

  // The last toast came at 1500 ms and leaves at 1500 + 8000, gone 330 ms later.
  await page.clock.runFor(8000 + 330 - 30 - 1);
  await settle(page);
  assert.equal((await readToasts(page)).length, 1);
  assert.equal(backend.callsTo('notify_hide').length, 0);
  await page.clock.runFor(1);
  await waitFor(() => backend.callsTo('notify_hide').length === 1, 'notify_hide');
  assert.equal((await readToasts(page)).length, 0);
  await page.clock.runFor(20000);
  await settle(page);
  assert.equal(backend.callsTo('notify_hide').length, 1);

  // The next event starts a fresh stack.
  await backend.emit('notify', { items: [item('again')], sound: false });
  await page.clock.runFor(0);
  assert.deepEqual((await readToasts(page)).map((t) => t.title), ['again']);
});

test('display time: held between 3 and 30 seconds, four more for a personal entry', async () => {
  const { page, backend } = await openToasts();
  const cases = [
    { seconds: 1, kind: 'community', ms: 3000 },
    { seconds: 60, kind: 'system', ms: 30000 },
    { seconds: undefined, kind: 'personal', ms: 12000 },
    { seconds: 8, kind: 'system', ms: 8000 },
  ];
  for (const c of cases) {
    const payload = { items: [item('t', { kind: c.kind })], sound: false };
    if (c.seconds !== undefined) payload.seconds = c.seconds;
    await backend.emit('notify', payload);
    await page.clock.runFor(0);
    const bar = await page.$eval('#stack .toast .bar', (b) => b.style.animationDuration);
    assert.equal(bar, `${c.ms}ms`, JSON.stringify(c));
    await page.clock.runFor(c.ms - 1);
    assert.deepEqual((await readToasts(page)).map((t) => t.out), [false], JSON.stringify(c));
    await page.clock.runFor(1);
    assert.deepEqual((await readToasts(page)).map((t) => t.out), [true], JSON.stringify(c));
    await page.clock.runFor(330);
    assert.equal((await readToasts(page)).length, 0);
  }
});

test('the corner places the stack and the newest toast next to it', async () => {
  const { page, backend } = await openToasts();
  const cases = [
    { corner: 'top-right', classes: '', newest: 'first', align: 'flex-end', justify: 'flex-start', leave: 'toast-out' },
    { corner: 'top-left', classes: 'left', newest: 'first', align: 'flex-start', justify: 'flex-start', leave: 'toast-out-left' },
    { corner: 'bottom-right', classes: 'bottom', newest: 'last', align: 'flex-end', justify: 'flex-end', leave: 'toast-out' },
    { corner: 'bottom-left', classes: 'bottom left', newest: 'last', align: 'flex-start', justify: 'flex-end', leave: 'toast-out-left' },
    { corner: undefined, classes: '', newest: 'first', align: 'flex-end', justify: 'flex-start', leave: 'toast-out' },
  ];
  for (const c of cases) {
    await backend.emit('notify', { items: [item('old'), item('new')], corner: c.corner, seconds: 3, sound: false });
    await page.clock.runFor(300);
    const got = await page.evaluate(() => {
      const stack = document.getElementById('stack');
      const s = getComputedStyle(stack);
      return {
        classes: [...document.body.classList].sort().join(' '),
        titles: [...stack.children].map((t) => t.querySelector('.title').textContent),
        align: s.alignItems,
        justify: s.justifyContent,
        // Layout boxes: the entrance animation's scale does not count.
        toastRight: stack.lastElementChild.offsetLeft + stack.lastElementChild.offsetWidth,
        toastLeft: stack.lastElementChild.offsetLeft,
      };
    });
    assert.equal(got.classes, c.classes, c.corner);
    assert.deepEqual(got.titles, c.newest === 'first' ? ['new', 'old'] : ['old', 'new'], c.corner);
    assert.equal(got.align, c.align, c.corner);
    assert.equal(got.justify, c.justify, c.corner);
    if (c.classes.includes('left')) assert.equal(got.toastLeft, 6);
    else assert.equal(got.toastRight, 380 - 6);
    await page.clock.runFor(3000 - 300);
    const leave = await page.$eval('#stack .toast.out', (t) => getComputedStyle(t).animationName);
    assert.equal(leave, c.leave, c.corner);
    await page.clock.runFor(1000);
    assert.equal((await readToasts(page)).length, 0);
  }
});

test('what a toast shows: kind label and colour, time, body, and the park look', async () => {
  const { page, backend } = await openToasts();
  await backend.emit('notify', {
    game: 'theisle',
    sound: false,
    items: [
      { kind: 'system', title: 'Bảo trì', body: 'dòng 1\ndòng 2', createdAt: '2026-12-14T01:30:00Z' },
      { kind: 'other', title: 'Lạ', body: '', game: 'scum' },
      { kind: 'personal', title: 'Ticket' },
    ],
  });
  await page.clock.runFor(600);
  const got = await page.evaluate(() =>
    [...document.querySelectorAll('#stack .toast')].reverse().map((t) => ({
      classes: t.className,
      parts: [...t.children].map((c) => c.className),
      tag: t.querySelector('.tag').textContent,
      time: t.querySelector('.time').textContent,
      body: t.querySelector('.body')?.textContent ?? null,
      colour: getComputedStyle(t).getPropertyValue('--c').trim(),
    })),
  );
  assert.deepEqual(got, [
    { classes: 'toast system isle', parts: ['moss', 'vine', 'head', 'title', 'body', 'bar'], tag: 'Hệ thống', time: '08:30', body: 'dòng 1\ndòng 2', colour: '#e39b2d' },
    { classes: 'toast community', parts: ['head', 'title', 'bar'], tag: 'Cộng đồng', time: '09:05', body: null, colour: '#d2611f' },
    { classes: 'toast personal isle', parts: ['moss', 'vine', 'head', 'title', 'bar'], tag: 'Cá nhân', time: '09:05', body: null, colour: '#6cc3ac' },
  ]);
  // The page takes no input.
  const selectable = await page.$eval('body', (b) => getComputedStyle(b).userSelect);
  assert.equal(selectable, 'none');
});

test('the chime: two tones when asked for, none with the sound off or nothing to show', async () => {
  const { page, backend } = await openToasts();
  const audio = () => page.evaluate(() => ({ contexts: window.__audio.contexts, tones: window.__audio.oscillators.map((o) => [o.frequency.value, o.startAt, o.stopAt]) }));
  await backend.emit('notify', { items: [item('a'), item('b')], sound: false });
  await backend.emit('notify', { items: [], sound: true });
  await page.clock.runFor(300);
  assert.deepEqual(await audio(), { contexts: 0, tones: [] });

  await backend.emit('notify', { items: [item('c'), item('d')] });
  const first = await audio();
  assert.equal(first.contexts, 1);
  assert.equal(first.tones.length, 2);
  assert.deepEqual(first.tones[0], [880, 5, 5.3]);
  assert.equal(first.tones[1][0], 1320);
  assert.ok(Math.abs(first.tones[1][1] - 5.11) < 1e-9 && Math.abs(first.tones[1][2] - 5.41) < 1e-9);
  await backend.emit('notify', { items: [item('e')], sound: true });
  const second = await audio();
  assert.equal(second.contexts, 1, 'one audio context for the page');
  assert.equal(second.tones.length, 4);
});

test('screenshot: a stack of toasts', async () => {
  const { page, backend } = await openToasts();
  await backend.emit('notify', {
    sound: false,
    seconds: 20,
    items: [
      { kind: 'system', title: '🛠 Bảo trì lúc 14:00', body: 'Server khởi động lại trong 10 phút.', createdAt: '2026-12-14T01:55:00Z' },
      { kind: 'personal', title: 'Staff đã trả lời ticket #2041', body: 'Mở Discord để xem câu trả lời.', createdAt: '2026-12-14T02:01:00Z' },
      { kind: 'community', title: '🎉 Sự kiện săn boss tối nay', createdAt: '2026-12-14T02:03:00Z' },
      { kind: 'community', game: 'theisle', title: 'Đảo mở lại', body: 'Mùa mới bắt đầu: chúc săn vui!', createdAt: '2026-12-14T02:04:00Z' },
    ],
  });
  await page.clock.runFor(2000);
  // The entrance animations have ended (the time-left bars keep running).
  await page.evaluate(() => Promise.all(document.getAnimations().filter((a) => a.animationName !== 'bar-run').map((a) => a.finished)));
  const file = await h.screenshot(page, 'toast-stack');
  assert.ok(file.endsWith('toast-stack.png'));
  assert.equal((await readToasts(page)).length, 4);
});

test('the toast page takes the island overlay fonts: the same faces, files and ranges', async () => {
  const faces = async (pathname, label) => {
    const { page } = await h.open(pathname, { label, init: fakeAudio });
    const got = await page.evaluate(() =>
      [...document.styleSheets].flatMap((sheet) => [...sheet.cssRules])
        .filter((r) => r instanceof CSSFontFaceRule)
        .map((r) => [r.style.getPropertyValue('font-family'), r.style.getPropertyValue('font-weight'), r.style.getPropertyValue('src').replace(/url\("?[^)]*\/([^/")]+)"?\)/g, '$1'),
          r.style.getPropertyValue('unicode-range'), r.style.getPropertyValue('font-display')])
        .sort());
    await h.closePage(page);
    return got;
  };
  const hud = await faces('/islehud.html', 'islehud');
  assert.equal(hud.length, 2);
  assert.deepEqual(await faces('/notify.html', 'notify'), hud);
});
