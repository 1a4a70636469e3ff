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

  // The particles move in steps, this many a second, all at the same moments:
  // without a GPU (WebKitGTK draws in software) every step of any particle
  // paints the whole window again under them, so the steps of 24 particles
  // must fall on few frames. Durations and delays are whole numbers of steps,
  // so that every particle steps on the same frames; the paths and speeds
  // stay the linear ones (a duration moves by at most half a step).
  const STEPS_PER_SECOND = 10;
  const inSteps = (seconds) => Math.round(seconds * STEPS_PER_SECOND);

  // The same pseudo-random layout on every showing of a theme.
  function r(i, salt) {
    const x = Math.sin(i * 12.9898 + salt * 78.233) * 43758.5453;
    return x - Math.floor(x);
  }

  function render(answer) {
    const holiday = answer && typeof answer === 'object' && answer.holiday && typeof answer.holiday === 'object'
      ? answer.holiday
      : null;
    const theme = holiday ? String(holiday.theme ?? '') : '';
    document.body.dataset.season = theme;
    layer.replaceChildren();
    banner.hidden = !holiday;
    if (!holiday) return;
    banner.textContent = `${holiday.emoji ?? ''} ${holiday.greeting ?? ''}`;
    if (!Object.hasOwn(PARTICLES, theme)) return;
    const p = PARTICLES[theme];
    for (let i = 0; i < p.count; i++) {
      const span = document.createElement('span');
      span.className = `season-particle season-${p.motion}`;
      span.textContent = p.chars[i % p.chars.length];
      span.style.left = `${r(i, 1) * 100}%`;
      span.style.fontSize = `${10 + r(i, 2) * 12}px`;
      span.style.opacity = String(0.3 + r(i, 3) * 0.45);
      const steps = inSteps((p.motion === 'fall' ? 10 : 15) + r(i, 4) * 10);
      span.style.animationDuration = `${steps / STEPS_PER_SECOND}s`;
      span.style.animationTimingFunction = `steps(${steps})`;
      span.style.animationDelay = `${-inSteps(r(i, 5) * 20) / STEPS_PER_SECOND}s`;
      layer.append(span);
    }
  }

  async function load() {
    let answer = null;
    try {
      answer = await bridge.invoke('season_info');
    } catch {
      answer = null;
    }
    render(answer);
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
