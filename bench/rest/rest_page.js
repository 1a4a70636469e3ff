// Runs in `main`'s page as the body of an async function, after the bench has
// put `const SCENE = {game, visit, settleMs, spanMs};` before it: reaches the
// start page (game null) or the Play page of a game (signing in through the
// page the first time); with `visit`, first opens every page of the side bar in
// turn, the phone and a test notice, and comes back to the Play page; then puts
// the window in front, waits, hides the window and waits again. Its answer tells when each measured span began and ended (on the
// epoch clock) and what the page's drawing was then: {scene, phases: [{hidden,
// from, to}], events, log}. The bench reads the processes' times meanwhile.
const $ = (id) => document.getElementById(id);
const shown = (node) => !!node && node.getClientRects().length > 0 && getComputedStyle(node).visibility !== 'hidden';
const log = [];
const note = (line) => log.push(`${(performance.now() / 1000).toFixed(1)} ${line}`);
const pause = (ms = 50) => new Promise((resolve) => setTimeout(resolve, ms));

async function until(condition, limit) {
  const end = performance.now() + limit;
  for (;;) {
    try {
      if (condition()) return true;
    } catch {
      // A page not drawn yet.
    }
    if (performance.now() > end) return false;
    await pause();
  }
}
async function must(condition, limit, what) {
  if (!(await until(condition, limit))) throw new Error(`${what} (waited ${limit} ms)`);
  note(what);
}

await must(() => shown($('game-select')) || shown($('main-view')) || shown($('login-view')), 30000, 'first view');
if (!SCENE.game) {
  if (!shown($('game-select'))) {
    $('switch-game').click();
    await must(() => shown($('game-select')), 30000, 'start page');
  }
} else {
  if (shown($('main-view')) && document.body.dataset.game !== SCENE.game) {
    $('switch-game').click();
    await must(() => shown($('game-select')), 30000, 'start page');
  }
  if (!shown($('main-view'))) {
    const card = () => document.querySelector(`#game-cards .game-card[data-game="${SCENE.game}"]`);
    await must(card, 30000, `card ${SCENE.game}`);
    card().click();
    await must(() => shown($('login-view')) || shown($('main-view')), 30000, 'login view or launcher');
    if (shown($('login-view'))) {
      $('login').click();
      await must(() => !shown($('login-view')), 90000, 'signed in');
    }
  }
  await must(() => document.body.dataset.game === SCENE.game && shown($('main-view')), 30000, `launcher of ${SCENE.game}`);
  if (await until(() => shown($('privacy')), 2000)) {
    $('privacy-accept').click();
    await must(() => !shown($('privacy')), 30000, 'privacy accepted');
  }
  const page = (name) => document.querySelector(`#main-view > section.page[data-page="${name}"]`);
  if (SCENE.visit) {
    // Every page a member can open, each given a few seconds to load and draw
    // what it shows (the skin page its 3D preview), as a member would look.
    for (const button of document.querySelectorAll('#nav button[data-page]')) {
      if (!shown(button)) continue;
      button.click();
      await must(() => shown(page(button.dataset.page)), 30000, `page ${button.dataset.page}`);
      if (button.dataset.page === 'skin') await until(() => $('skin-3d-state').textContent.startsWith('Kéo để xoay'), 30000);
      await pause(2000);
    }
    // The phone (refusing while no game runs) and a test notice (its toast
    // and chime), then the time they take to go.
    $('phone-open').click();
    $('notify-test').click();
    await pause(6000);
  }
  document.querySelector('#nav button[data-page="play"]').click();
  await must(() => shown(page('play')), 30000, 'play page');
  if (SCENE.visit && document.querySelector('#skin-3d canvas')) {
    // A 3D preview gives its drawing context back some time after it was
    // left (the launcher before that never does: it is waited for in vain).
    const released = await until(() => !document.querySelector('#skin-3d canvas'), 45000);
    note(released ? 'skin preview released' : 'skin preview kept');
  }
}
// The season's answer is asked for as the page starts: drawn by now, or soon.
await until(() => document.body.dataset.season !== undefined, 10000);
// The state of the page's drawing now: what is animated, what is seen.
const clock = () => performance.timeOrigin + performance.now();
function look() {
  const animations = document.getAnimations();
  return {
    at: clock(),
    visibility: document.visibilityState,
    focused: document.hasFocus(),
    particles: document.querySelectorAll('#season .season-particle').length,
    running: animations.filter((a) => a.playState === 'running').length,
    paused: animations.filter((a) => a.playState === 'paused').length,
    // The animations that run, by name (the particles as one).
    names: [...new Set(animations.filter((a) => a.playState === 'running').map((a) => a.animationName ?? '?'))],
    width: innerWidth,
    height: innerHeight,
  };
}
const events = [];
for (const name of ['visibilitychange', 'blur', 'focus'])
  (name === 'visibilitychange' ? document : window).addEventListener(name, () =>
    events.push(`${(performance.now() / 1000).toFixed(1)} ${name} ${document.visibilityState}`));
// The window's own operations, as the bridge sends them.
const windowOp = (op) =>
  window.webkit.messageHandlers.zorvik.postMessage(JSON.stringify({ kind: 'window', op, value: null }));
await windowOp('set_focus');
// Shown, then hidden: each a settling time and a measured span, nothing else
// done by this script meanwhile (one timer each).
const phases = [];
for (const hidden of [false, true]) {
  if (hidden) await windowOp('hide');
  await pause(SCENE.settleMs);
  const from = look();
  await pause(SCENE.spanMs);
  phases.push({ hidden, from, to: look() });
}
return { scene: SCENE, phases, events, log, skin3d: $('skin-3d-state').textContent };
