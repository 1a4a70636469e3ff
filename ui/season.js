// Seasonal decorations of the main window: the greeting banner at the top of
// the content column and the drifting particles over the whole window; and the
// rest of the window's endless decorations while nobody can see them.
(() => {
  'use strict';

  const bridge = window.__ZORVIK__;
  const banner = document.getElementById('season-banner');
  const layer = document.getElementById('season');

  const PARTICLES = {
    christmas: { chars: ['❄', '❅', '❆'], count: 24, motion: 'fall' },
    tet: { chars: ['🌼', '🌸'], count: 12, motion: 'fall' },
    lantern: { chars: ['🏮'], count: 7, motion: 'rise' },
    halloween: { chars: ['🦇'], count: 6, motion: 'rise' },
    valentine: { chars: ['💗'], count: 10, motion: 'rise' },
    newyear: { chars: ['✦', '✧'], count: 16, motion: 'fall' },
  };

  // Where the shell says the pages are drawn in software (no GPU: each frame
  // of a moving particle, of the hum or of the live marks' pulse is painted by
  // the processor, the whole window under the particles), the endless
  // decorations are drawn ten times a second, all on the same moments; the
  // style sheet reads the body's class for the hum and the pulse. Elsewhere
  // (a GPU moves them for next to nothing) they move at the display's rate.
  const STEPPED = bridge?.softwareDrawing === true;
  document.body.classList.toggle('software-drawing', STEPPED);

  // Stepped, durations and delays are whole numbers of steps, so that every
  // particle steps on the same frames; the paths and speeds stay the linear
  // ones (a duration moves by at most half a step).
  const STEPS_PER_SECOND = 10;
  const inSteps = (seconds) => Math.round(seconds * STEPS_PER_SECOND);

  // The same pseudo-random layout on every showing of a theme.
  function r(i, salt) {
    const x = Math.sin(i * 12.9898 + salt * 78.233) * 43758.5453;
    return x - Math.floor(x);
  }

  // A rising particle fades in over the first tenth of its way and out over
  // the rest: two intervals, and a step timing steps each interval apart. So
  // a stepped one has keyframes of its own, the fade's turn on a whole step
  // and each interval stepping as many times as it has tenths of a second.
  const steppedRules = document.createElement('style');
  document.head.append(steppedRules);
  function risingKeyframes(name, steps) {
    const turn = Math.max(1, Math.round(steps / 10));
    const at = turn / steps;
    return `@keyframes ${name} {`
      + ` 0% { transform: translate(0, 10vh); opacity: 0; animation-timing-function: steps(${turn}); }`
      + ` ${at * 100}% { transform: translate(${-3 * at}vw, ${10 - 120 * at}vh); opacity: 0.7;`
      + ` animation-timing-function: steps(${steps - turn}); }`
      + ' 100% { transform: translate(-3vw, -110vh); opacity: 0; } }';
  }

  function render(answer) {
    const holiday = answer && typeof answer === 'object' && answer.holiday && typeof answer.holiday === 'object'
      ? answer.holiday
      : null;
    const theme = holiday ? String(holiday.theme ?? '') : '';
    document.body.dataset.season = theme;
    layer.replaceChildren();
    steppedRules.textContent = '';
    banner.hidden = !holiday;
    if (!holiday) return;
    banner.textContent = `${holiday.emoji ?? ''} ${holiday.greeting ?? ''}`;
    if (!Object.hasOwn(PARTICLES, theme)) return;
    const p = PARTICLES[theme];
    const rules = [];
    for (let i = 0; i < p.count; i++) {
      const span = document.createElement('span');
      span.className = `season-particle season-${p.motion}`;
      span.textContent = p.chars[i % p.chars.length];
      span.style.left = `${r(i, 1) * 100}%`;
      span.style.fontSize = `${10 + r(i, 2) * 12}px`;
      span.style.opacity = String(0.3 + r(i, 3) * 0.45);
      const duration = (p.motion === 'fall' ? 10 : 15) + r(i, 4) * 10;
      const delay = r(i, 5) * 20;
      if (STEPPED) {
        const steps = inSteps(duration);
        span.style.animationDuration = `${steps / STEPS_PER_SECOND}s`;
        span.style.animationTimingFunction = `steps(${steps})`;
        span.style.animationDelay = `${-inSteps(delay) / STEPS_PER_SECOND}s`;
        if (p.motion === 'rise') {
          const name = `season-rise-${i}`;
          rules.push(risingKeyframes(name, steps));
          span.style.animationName = name;
        }
      } else {
        span.style.animationDuration = `${duration}s`;
        span.style.animationDelay = `${-delay}s`;
      }
      layer.append(span);
    }
    steppedRules.textContent = rules.join('\n');
  }

  // The whole window's: the newest answer draws.
  const loads = window.answers.loads({ page: '*', anyGame: true });

  async function load() {
    const got = await loads.ask(() => bridge.invoke('season_info'));
    if (got) render(got.ok ? got.value : null);
  }

  // The endless decorations (these particles, the live marks, the Play
  // button's tape and hum) stand still while the window is hidden or another
  // window is in front: nobody sees them, and each of their frames costs a
  // repaint.
  function rest() {
    document.body.classList.toggle('still', document.visibilityState === 'hidden' || !document.hasFocus());
  }
  document.addEventListener('visibilitychange', rest);
  window.addEventListener('blur', rest);
  window.addEventListener('focus', rest);
  rest();

  load();
  setInterval(load, 1800000);
})();
