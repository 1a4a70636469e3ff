// What the window's endless decorations draw. Without the shell's word that
// the page is drawn in software (the Windows program, where a GPU moves
// them), the seasonal particles, The Isle's hum, the live marks and the loading spinner move at
// the display's rate with their own timing; with it (the Linux shell without
// a GPU) they step ten times a second, the particles of every theme all on
// the same frames, along the same paths. In both, every endless decoration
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

// Every theme with particles, as the service names it.
const THEMES = [
  // [theme, particles, motion]
  ['christmas', 24, 'fall'],
  ['tet', 12, 'fall'],
  ['lantern', 7, 'rise'],
  ['halloween', 6, 'rise'],
  ['valentine', 10, 'rise'],
  ['newyear', 16, 'fall'],
];
const holiday = (theme) => ({ holiday: { theme, emoji: '✨', greeting: 'Chúc mừng' } });

// How each drawing looks: [what, the shell's word].
const DRAWINGS = [
  ['drawn on a GPU (no word)', false],
  ['drawn in software (the word given)', true],
];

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
// a theme's particles.
async function openIsle({ seen = { visible: true, focused: true }, softwareDrawing = false, theme = 'christmas' } = {}) {
  const opened = await h.open('/index.html', {
    init: controlledSight,
    initArg: seen,
    softwareDrawing,
    setup: (b) => {
      standardBackend(b, { state: signedIn('theisle', { games: [SCUM, ISLE] }) });
      b.answer('season_info', holiday(theme));
    },
  });
  const { page } = opened;
  const count = THEMES.find(([t]) => t === theme)[1];
  await until(page, () => document.querySelectorAll('.game-card').length === 2);
  await page.click('.gc-theisle');
  await until(page, (n) => document.body.dataset.game === 'theisle' && !document.getElementById('play').disabled
    && document.querySelectorAll('#season .season-particle').length === n, count);
  // A live mark as the side bar shows one (none is live in this state).
  await page.evaluate(() => {
    const mark = document.createElement('span');
    mark.className = 'live';
    mark.id = 'test-live';
    document.body.append(mark);
    // And a loading spinner, as a page shows one while a list is out.
    const spinner = document.createElement('span');
    spinner.className = 'spinner';
    spinner.id = 'test-spinner';
    document.body.append(spinner);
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
  const play = getComputedStyle(document.getElementById('play'));
  const spinner = getComputedStyle(document.getElementById('test-spinner'));
  return {
    particles: [...states].join(','),
    hum: [play.animationName, play.animationPlayState],
    live: live.getAnimations().map((a) => a.playState).join(','),
    spinner: [spinner.animationName, spinner.animationPlayState],
  };
});

test('the endless decorations stand still while the window is hidden or behind another window', async () => {
  for (const [drawing, softwareDrawing] of DRAWINGS) {
    const hum = softwareDrawing ? 'hum-steps' : 'hum';
    const { page, pageProblems } = await openIsle({ softwareDrawing });
    const running = { particles: 'running', hum: [hum, 'running'], live: 'running', spinner: ['spin', 'running'] };
    const still = { particles: 'paused', hum: [hum, 'paused'], live: 'paused', spinner: ['spin', 'paused'] };
    assert.deepEqual(await motion(page), running, drawing);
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
      assert.deepEqual(await motion(page), expected, `${drawing}: ${what}`);
    }
    assert.deepEqual(await pageProblems(), [], drawing);
    await h.closePage(page);

    // A window that starts behind another starts still.
    const behind = await openIsle({ seen: { visible: true, focused: false }, softwareDrawing });
    assert.deepEqual(await motion(behind.page), still, drawing);
    await behind.page.evaluate(() => {
      window.__seen.focused = true;
      window.dispatchEvent(new Event('focus'));
    });
    assert.deepEqual(await motion(behind.page), running, drawing);
    await h.closePage(behind.page);
  }
});

// In the page: the particles' animations paused and set on the document's
// clock every 10 ms of 2 s, counting the moments at which any particle's
// transform or opacity changes; then each particle where its path puts it at
// a few moments of a cycle, beside where the Part's timing puts it (stepped:
// at the start of the step that moment falls in).
function walkParticles({ motion, stepped }) {
  const particles = [...document.querySelectorAll('#season .season-particle')];
  const animations = particles.map((p) => p.getAnimations()[0]);
  const starts = animations.map((a) => a.startTime);
  const t0 = document.timeline.currentTime;
  for (const a of animations) a.pause();
  const look = (p) => {
    const style = getComputedStyle(p);
    return `${style.transform} ${style.opacity}`;
  };
  const at = (t) => {
    animations.forEach((a, i) => {
      a.currentTime = t0 + t - starts[i];
    });
    return particles.map(look);
  };
  let previous = at(0);
  let moments = 0;
  for (let t = 10; t <= 2000; t += 10) {
    const now = at(t);
    if (now.some((v, i) => v !== previous[i])) moments++;
    previous = now;
  }

  const r = (i, salt) => {
    const x = Math.sin(i * 12.9898 + salt * 78.233) * 43758.5453;
    return x - Math.floor(x);
  };
  // The Part's path at a share of the way: [x px, y px, opacity or null]; a
  // rising particle's fade turns at `turn` of the way (a tenth; stepped, the
  // whole step nearest it).
  const path = (progress, turn) => (motion === 'fall'
    ? [0.04 * progress * innerWidth, (-0.1 + 1.2 * progress) * innerHeight, null]
    : [-0.03 * progress * innerWidth, (0.1 - 1.2 * progress) * innerHeight,
      progress <= turn ? 0.7 * (progress / turn) : 0.7 * (1 - (progress - turn) / (1 - turn))]);
  const paths = particles.map((p, i) => {
    const duration = parseFloat(p.style.animationDuration) * 1000;
    const delay = parseFloat(p.style.animationDelay) * 1000;
    const steps = Math.round(duration / 100);
    const wanted = { duration: 10 + (motion === 'fall' ? 0 : 5) + r(i, 4) * 10, delay: -(r(i, 5) * 20) };
    const off = [];
    // Stepped, within half a step of the Part's; else exactly the Part's.
    const slack = stepped ? 0.05 : 0.0005;
    if (Math.abs(duration / 1000 - wanted.duration) > slack) off.push(`duration ${duration} ms`);
    if (Math.abs(delay / 1000 - wanted.delay) > slack) off.push(`delay ${delay} ms`);
    // Moments of the third cycle (a time before 0 would be before the
    // animation): early on the way (the rising ones' fade in), a third of the
    // way and most of it.
    for (const share of [0.04, 1 / 3, 0.8]) {
      let time;
      let progress;
      if (stepped) {
        const k = Math.floor(steps * share);
        time = (k + 0.5) * 100;
        progress = k / steps;
      } else {
        time = share * duration;
        progress = share;
      }
      animations[i].currentTime = delay + 2 * duration + time;
      const style = getComputedStyle(p);
      const m = new DOMMatrix(style.transform);
      const [x, y, opacity] = path(progress, stepped ? Math.round(steps / 10) / steps : 0.1);
      if (Math.abs(m.m41 - x) > 0.5 || Math.abs(m.m42 - y) > 0.5) off.push(`at ${share}: ${m.m41},${m.m42} not ${x},${y}`);
      if (opacity !== null && Math.abs(parseFloat(style.opacity) - opacity) > 0.005) {
        off.push(`at ${share}: opacity ${style.opacity} not ${opacity}`);
      }
    }
    return off;
  });
  return { moments, paths };
}

test('the particles of every theme: stepped ten times a second with the word, at the display\'s rate without', async () => {
  for (const [drawing, softwareDrawing] of DRAWINGS) {
    for (const [theme, count, motion] of THEMES) {
      const what = `${drawing}, ${theme}`;
      const { page } = await openIsle({ softwareDrawing, theme });
      const seen = await page.evaluate(walkParticles, { motion, stepped: softwareDrawing });
      if (softwareDrawing) {
        // 20 steps in 2 s: the particles move on those moments and on no other.
        assert.ok(seen.moments >= 19 && seen.moments <= 21, `${what}: ${seen.moments} moments of change in 2 s`);
      } else {
        // Something moves at every moment looked at (every 10 ms).
        assert.equal(seen.moments, 200, `${what}: ${seen.moments} moments of change in 2 s`);
      }
      assert.equal(seen.paths.length, count, what);
      seen.paths.forEach((off, i) => assert.deepEqual(off, [], `${what}: particle ${i}`));
      await h.closePage(page);
    }
  }
});

// The ease-in-out curve (cubic-bezier(0.42, 0, 0.58, 1)) at `x`.
function easeInOut(x) {
  const bezier = (t, a, b) => 3 * a * t * (1 - t) ** 2 + 3 * b * t * t * (1 - t) + t ** 3;
  let lo = 0;
  let hi = 1;
  for (let n = 0; n < 60; n++) {
    const mid = (lo + hi) / 2;
    if (bezier(mid, 0.42, 0.58) < x) lo = mid;
    else hi = mid;
  }
  return bezier((lo + hi) / 2, 0, 1);
}

// The animation `name` of `selector`, paused and set to moments of its
// cycle: how often `property` changes from one 5 ms moment to the next
// within a cycle, and its values at `times` (ms); null without the animation.
function sampleAnimation(page, selector, name, cycle, property, times) {
  return page.evaluate(([sel, n, c, prop, at]) => {
    const node = document.querySelector(sel);
    const animation = node.getAnimations().find((a) => a.animationName === n);
    if (!animation) return null;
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
    return { changes, at: at.map(value) };
  }, [selector, name, cycle, property, times]);
}

// [what, the element, its animation without and with the word, the cycle in
// ms, the property, a number read from the value, the value at the start and
// at half time, its frames in a cycle when stepped].
const ENDLESS = [
  ["The Isle's hum", '#play', 'hum', 'hum-steps', 2400, 'boxShadow', (v) => parseFloat(/ 0px 0px ([\d.]+)px 0px, /.exec(v)[1]), 26, 18, 24],
  ['a live mark', '#test-live', 'pulse', 'pulse-steps', 1400, 'opacity', (v) => parseFloat(v), 1, 0.35, 14],
];

test('the hum and the live marks: eased at the display\'s rate without the word, ten steps a second along the easing with it', async () => {
  for (const [drawing, softwareDrawing] of DRAWINGS) {
    const { page } = await openIsle({ softwareDrawing });
    for (const [what, selector, smooth, steppedName, cycle, property, number, start, half, steps] of ENDLESS) {
      const name = softwareDrawing ? steppedName : smooth;
      // Every 10 ms of the first half (clear of the tenths of a second,
      // where a stepped value changes).
      const times = [];
      for (let t = 5; t <= cycle / 2; t += 10) times.push(t);
      const sampled = await sampleAnimation(page, selector, name, cycle, property, times);
      const seen = sampled && { changes: sampled.changes, values: times.map((t, i) => [t, sampled.at[i]]) };
      const label = `${drawing}: ${what}`;
      assert.ok(seen, `${label}: no animation ${name}`);
      const samples = cycle / 5 - 1;
      if (softwareDrawing) {
        // `steps` frames a cycle: as many changes within it, less the last.
        assert.ok(seen.changes >= steps - 3 && seen.changes <= steps - 1, `${label}: ${seen.changes} changes in a cycle`);
      } else {
        assert.ok(seen.changes >= samples - 2, `${label}: ${seen.changes} changes in ${samples} moments`);
      }
      // Along the easing from the start to half time: at each moment (stepped,
      // at the start of its tenth of a second), within rounding.
      for (const [t, value] of seen.values) {
        const at = softwareDrawing ? Math.floor(t / 100) * 100 : t;
        const wanted = start + (half - start) * easeInOut(Math.min(1, at / (cycle / 2)));
        const got = number(value);
        assert.ok(Math.abs(got - wanted) <= Math.abs(half - start) * 0.01 + 0.011, `${label} at ${t} ms: ${got}, not ${wanted}`);
      }
    }
    await h.closePage(page);
  }
});

// The handset ringing with a call coming in, in its own window.
async function openRinging({ softwareDrawing }) {
  const view = { enabled: true, number: '5550142', name: 'Trần Văn A', calls: true, recent: [], messages: [], unread: 0, blocked: [],
    call: { id: 'k1', direction: 'in', status: 'ringing', other: { name: 'Lê Văn B', number: '5550199' }, at: new Date().toISOString() } };
  const opened = await h.open('/phone.html', {
    label: 'phone',
    init: controlledSight,
    initArg: { visible: true, focused: false },
    softwareDrawing,
    viewport: { width: 300, height: 580 },
    setup: (b) => {
      b.answer('get_state', { loggedIn: true, gameRunning: true, features: { phone: true, phoneCalls: true } });
      b.answer('get_phone_key', 'Alt+P');
      b.answer('phone_show', null);
      b.on('phone_api', ({ path }) => (path === '/launcher/phone' ? structuredClone(view) : { carried: true }));
    },
  });
  await opened.backend.emit('phone-open');
  await until(opened.page, () => document.getElementById('device').classList.contains('ringing'));
  return opened;
}

// The start page while the game list's answer is out (the service
// unreachable): its loading spinner turns.
async function openListWait({ softwareDrawing }) {
  const opened = await h.open('/index.html', {
    init: controlledSight,
    initArg: { visible: true, focused: true },
    softwareDrawing,
    setup: (b) => {
      standardBackend(b, {});
      b.on('games_list', () => new Promise(() => {}));
    },
  });
  await until(opened.page, () => !document.getElementById('game-cards-wait').hidden);
  return opened;
}

// The angle of a rotation's computed transform, in degrees from 0 to 360.
const turned = (v) => {
  if (v === 'none') return 0;
  const [a, b] = /^matrix\(([^,]+), ([^,]+),/.exec(v)?.slice(1).map(Number) ?? [NaN, NaN];
  return ((Math.atan2(b, a) * 180) / Math.PI + 360) % 360;
};

// [what, how it is reached, the element, its animation without and with the
// word, the cycle in ms, the property, its frames in a cycle when stepped,
// and the value of each frame when stepped (a number read from the value)].
const MOVING = [
  ["the hovered Play button's tape", async (softwareDrawing) => {
    const opened = await openIsle({ softwareDrawing });
    await opened.page.hover('#play');
    return opened;
  }, '#play', 'tape', 'tape', 600, 'backgroundPosition', 6, (v) => parseFloat(/^calc\(0% \+ ([\d.]+)px\)/.exec(v)?.[1] ?? (v.startsWith('0% ') ? '0' : 'NaN')),
  (k) => (22.6 * k) / 6],
  ["the ringing phone's halo", (softwareDrawing) => openRinging({ softwareDrawing }), '#device .btn-call', 'halo', 'halo-steps', 1000, 'boxShadow', 10,
    (v) => parseFloat(/ 0px 0px 0px ([\d.]+)px/.exec(v)?.[1] ?? 'NaN'), (k) => [0, 1.93, 3.7, 5.34, 6.85, 8.22, 9.42, 10.45, 11.25, 11.8][k]],
  ['the loading spinner', (softwareDrawing) => openListWait({ softwareDrawing }), '#game-cards-wait .spinner', 'spin', 'spin', 800, 'transform', 8,
    turned, (k) => k * 45],
];

test("the Play button's tape, the phone's ringing halo and the loading spinner: at the display's rate without the word, ten steps a second with it", async () => {
  for (const [drawing, softwareDrawing] of DRAWINGS) {
    for (const [what, open, selector, smooth, steppedName, cycle, property, steps, number, valueAt] of MOVING) {
      const label = `${drawing}: ${what}`;
      const { page } = await open(softwareDrawing);
      const name = softwareDrawing ? steppedName : smooth;
      await until(page, ([sel, n]) => document.querySelector(sel)?.getAnimations().some((a) => a.animationName === n), [selector, name]).catch(async (e) => {
        throw new Error(`${label}: ${await page.evaluate((sel) => document.querySelector(sel)?.getAnimations().map((a) => a.animationName).join(), selector)} (${e.message})`);
      });
      // Halfway through each step of the stepped cycle.
      const sampled = await sampleAnimation(page, selector, name, cycle, property,
        Array.from({ length: steps }, (_, k) => ((k + 0.5) * cycle) / steps));
      const seen = { changes: sampled.changes, steps: sampled.at };
      const samples = cycle / 5 - 1;
      if (softwareDrawing) {
        // `steps` frames a cycle, each a tenth of a second: as many changes within it, less the last.
        assert.equal(seen.changes, steps - 1, `${label}: ${seen.changes} changes in a cycle`);
        seen.steps.forEach((v, k) => {
          const got = number(v);
          assert.ok(Math.abs(got - valueAt(k)) <= 0.02, `${label}, step ${k}: ${v}, not ${valueAt(k)}`);
        });
      } else {
        assert.ok(seen.changes >= samples - 2, `${label}: ${seen.changes} changes in ${samples} moments`);
      }
      await h.closePage(page);
    }
  }
});

test('the ringing halo stands still while the phone is hidden', async () => {
  for (const [drawing, softwareDrawing] of DRAWINGS) {
    const { page, pageProblems } = await openRinging({ softwareDrawing });
    const halo = () => page.evaluate(() => document.querySelector('#device .btn-call').getAnimations().map((a) => `${a.animationName} ${a.playState}`));
    const name = softwareDrawing ? 'halo-steps' : 'halo';
    assert.deepEqual(await halo(), [`${name} running`], drawing);
    for (const [visible, expected] of [[false, 'paused'], [true, 'running']]) {
      await page.evaluate((v) => {
        window.__seen.visible = v;
        document.dispatchEvent(new Event('visibilitychange'));
      }, visible);
      assert.deepEqual(await halo(), [`${name} ${expected}`], `${drawing}, ${visible ? 'shown' : 'hidden'}`);
    }
    assert.deepEqual(await pageProblems(), [], drawing);
    await h.closePage(page);
  }
});
