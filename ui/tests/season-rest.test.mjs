// What the window's endless decorations draw: the seasonal particles, The
// Isle's hum and the live marks step ten times a second (the particles all on
// the same frames, along their linear paths), and every endless decoration
// stands still while the window is hidden or another window is in front. The
// animations' clocks are set by the test; nothing here waits for time to pass.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startHarness } from './harness.mjs';
import { standardBackend, signedIn, SCUM, ISLE, until } from './fixtures.mjs';

let h;
before(async () => {
  h = await startHarness();
});
after(async () => {
  await h?.close();
});

const CHRISTMAS = { holiday: { theme: 'christmas', emoji: '🎄', greeting: 'Giáng sinh an lành' } };

// The page's visibility and focus, as the test sets them (`window.__seen`).
function controlledSight(start) {
  window.__seen = { ...start };
  Object.defineProperty(Document.prototype, 'visibilityState', {
    configurable: true,
    get: () => (window.__seen.visible ? 'visible' : 'hidden'),
  });
  Object.defineProperty(Document.prototype, 'hidden', { configurable: true, get: () => !window.__seen.visible });
  Document.prototype.hasFocus = () => window.__seen.focused;
}

// The Isle's launcher (its Play button humming, a live mark pulsing) under
// the Christmas particles.
async function openIsle({ seen = { visible: true, focused: true } } = {}) {
  const opened = await h.open('/index.html', {
    init: controlledSight,
    initArg: seen,
    setup: (b) => {
      standardBackend(b, { state: signedIn('theisle', { games: [SCUM, ISLE] }) });
      b.answer('season_info', CHRISTMAS);
    },
  });
  const { page } = opened;
  await until(page, () => document.querySelectorAll('.game-card').length === 2);
  await page.click('.gc-theisle');
  await until(page, () => document.body.dataset.game === 'theisle' && !document.getElementById('play').disabled
    && document.querySelectorAll('#season .season-particle').length === 24);
  // A live mark as the side bar shows one (none is live in this state).
  await page.evaluate(() => {
    const mark = document.createElement('span');
    mark.className = 'live';
    mark.id = 'test-live';
    document.body.append(mark);
  });
  // Every animation has started (its start time is known).
  await page.evaluate(() => Promise.all(document.getAnimations().map((a) => a.ready)));
  return opened;
}

// How each endless decoration plays now.
const motion = (page) => page.evaluate(() => {
  const particles = [...document.querySelectorAll('#season .season-particle')];
  const states = new Set(particles.flatMap((p) => p.getAnimations().map((a) => a.playState)));
  const live = document.getElementById('test-live');
  return {
    particles: [...states].join(','),
    hum: [getComputedStyle(document.getElementById('play')).animationName, getComputedStyle(document.getElementById('play')).animationPlayState],
    live: live.getAnimations().map((a) => a.playState).join(','),
  };
});

test('the endless decorations stand still while the window is hidden or behind another window', async () => {
  const { page, pageProblems } = await openIsle();
  const running = { particles: 'running', hum: ['hum', 'running'], live: 'running' };
  const still = { particles: 'paused', hum: ['hum', 'paused'], live: 'paused' };
  assert.deepEqual(await motion(page), running);
  const cases = [
    // [what happens, visible, focused, the event the page gets, expected]
    ['another window comes in front', true, false, 'blur', still],
    ['the window is in front again', true, true, 'focus', running],
    ['the window is hidden', false, false, 'visibilitychange', still],
    ['the window is shown, not yet in front', true, false, 'visibilitychange', still],
    ['and put in front', true, true, 'focus', running],
    ['hidden while in front', false, true, 'visibilitychange', still],
    ['shown again in front', true, true, 'visibilitychange', running],
  ];
  for (const [what, visible, focused, event, expected] of cases) {
    await page.evaluate(([v, f, e]) => {
      window.__seen = { visible: v, focused: f };
      (e === 'visibilitychange' ? document : window).dispatchEvent(new Event(e));
    }, [visible, focused, event]);
    assert.deepEqual(await motion(page), expected, what);
  }
  assert.deepEqual(await pageProblems(), []);
  await h.closePage(page);

  // A window that starts behind another starts still.
  const behind = await openIsle({ seen: { visible: true, focused: false } });
  assert.deepEqual(await motion(behind.page), still);
  await behind.page.evaluate(() => {
    window.__seen.focused = true;
    window.dispatchEvent(new Event('focus'));
  });
  assert.deepEqual(await motion(behind.page), running);
  await h.closePage(behind.page);
});

test('the particles step ten times a second, all on the same frames, along their linear paths', async () => {
  const { page } = await openIsle();
  const seen = await page.evaluate(() => {
    const particles = [...document.querySelectorAll('#season .season-particle')];
    const animations = particles.map((p) => p.getAnimations()[0]);
    const starts = animations.map((a) => a.startTime);
    const t0 = document.timeline.currentTime;
    for (const a of animations) a.pause();
    // Each particle where the document's clock puts it, every 10 ms of 2 s.
    const at = (t) => {
      animations.forEach((a, i) => {
        a.currentTime = t0 + t - starts[i];
      });
      return particles.map((p) => getComputedStyle(p).transform);
    };
    let previous = at(0);
    let frames = 0;
    for (let t = 10; t <= 2000; t += 10) {
      const now = at(t);
      if (now.some((v, i) => v !== previous[i])) frames++;
      previous = now;
    }
    // Each particle halfway through a step of a cycle: k steps along the
    // path from 10 vh above its place to 110 vh below, 4 vw to the right.
    const r = (i, salt) => {
      const x = Math.sin(i * 12.9898 + salt * 78.233) * 43758.5453;
      return x - Math.floor(x);
    };
    const paths = particles.map((p, i) => {
      const duration = parseFloat(p.style.animationDuration) * 1000;
      const delay = parseFloat(p.style.animationDelay) * 1000;
      const steps = Math.round(duration / 100);
      const k = Math.floor(steps / 3);
      // Two cycles on: a time before 0 would be before the animation.
      animations[i].currentTime = delay + 2 * duration + (k + 0.5) * 100;
      const m = new DOMMatrix(getComputedStyle(p).transform);
      const progress = k / steps;
      return {
        duration: Math.abs(duration / 1000 - (10 + r(i, 4) * 10)) <= 0.05,
        delay: Math.abs(delay / 1000 + r(i, 5) * 20) <= 0.05,
        y: Math.abs(m.m42 - (-0.1 + 1.2 * progress) * innerHeight) < 0.5,
        x: Math.abs(m.m41 - 0.04 * progress * innerWidth) < 0.5,
      };
    });
    return { frames, paths };
  });
  // 20 steps in 2 s: the particles move on those frames and on no other.
  assert.ok(seen.frames >= 19 && seen.frames <= 21, `${seen.frames} frames in 2 s`);
  seen.paths.forEach((p, i) => assert.deepEqual(p, { duration: true, delay: true, y: true, x: true }, `particle ${i}`));
  await h.closePage(page);
});

// [what, the element, its animation, the cycle in ms, the property, its
// frames in a cycle, the values at the start, at half time, near the end].
const STEPPED = [
  ["The Isle's hum", '#play', 'hum', 2400, 'boxShadow', 24, / 0px 0px 26px 0px, /, / 0px 0px 18px 0px, /, / 0px 0px 25\.\d+px 0px, /],
  ['a live mark', '#test-live', 'pulse', 1400, 'opacity', 14, /^1$/, /^0\.35$/, /^0\.97\d*$/],
];

test('the hum and the live marks step ten times a second along their easing', async () => {
  const { page } = await openIsle();
  for (const [what, selector, name, cycle, property, steps, start, half, end] of STEPPED) {
    const seen = await page.evaluate(([sel, n, c, prop]) => {
      const node = document.querySelector(sel);
      const animation = node.getAnimations().find((a) => a.animationName === n);
      animation.pause();
      const value = (t) => {
        animation.currentTime = t;
        return getComputedStyle(node)[prop];
      };
      let previous = value(0);
      let changes = 0;
      for (let t = 5; t < c; t += 5) {
        const now = value(t);
        if (now !== previous) changes++;
        previous = now;
      }
      return { changes, start: value(50), half: value(c / 2 + 50), end: value(c - 10) };
    }, [selector, name, cycle, property]);
    // `steps` frames a cycle: as many changes within it, less the last.
    assert.ok(seen.changes >= steps - 3 && seen.changes <= steps - 1, `${what}: ${seen.changes} changes in a cycle`);
    assert.match(seen.start, start, what);
    assert.match(seen.half, half, what);
    assert.match(seen.end, end, what);
  }
  await h.closePage(page);
});
