// The game-build compatibility line in the dock and the Play gate: the back
// end's live report, fetched when the main view shows a game and again after
// every state event and every mods status of the game shown (a translation
// installed or removed changes the mods the report judges); a "block" puts
// `compat-block` on the body, which keeps Play disabled.
(() => {
  'use strict';

  const bridge = window.__ZORVIK__;
  const invoke = (name, args) =>
    bridge && bridge.invoke ? bridge.invoke(name, args) : Promise.reject('host bridge unavailable');
  const listen = (event, handler) => {
    try {
      bridge?.listen?.(event, handler)?.catch?.(() => {});
    } catch {
      // A missing bridge never stops the page.
    }
  };
  const body = document.body;

  // A trigger that comes while a call that may still draw is out runs once
  // more after it, so that a verdict asked for before a change (a state, the
  // member's click) is followed by one asked for after it.
  let again = false;
  // The dock shows on every page of the main view: only the newest check
  // draws, and only while its game is still the one shown.
  const loads = window.answers.loads();

  function bold(text) {
    const b = document.createElement('b');
    b.textContent = text;
    return b;
  }

  function unblock() {
    if (!body.classList.contains('compat-block')) return;
    body.classList.remove('compat-block');
    window.__renderPlay?.();
  }

  function render(report) {
    const line = document.getElementById('compat-status');
    if (!line) return;
    const r = report && typeof report === 'object' ? report : {};
    const bundles = Array.isArray(r.bundles) ? r.bundles : [];
    const builds = Array.isArray(r.verifiedBuilds) ? r.verifiedBuilds : [];
    const installed = r.installedBuild !== null && r.installedBuild !== undefined && r.installedBuild !== '';
    const buildText = installed ? `build ${r.installedBuild}` : 'chưa đọc được phiên bản game';
    const tested = builds.length ? ` · đã kiểm thử: ${builds.join(', ')}` : '';
    const namesOf = (gate) => bundles.filter((b) => b?.gate === gate).map((b) => b.name);
    line.classList.remove('compat-ok', 'compat-warn', 'compat-bad');

    if (r.gate === 'block') {
      const names = namesOf('block');
      line.classList.add('compat-bad');
      line.replaceChildren(
        bold('⛔ Không tương thích'),
        ` (${buildText}${tested}). ${names.length ? `${names.join(', ')}: ` : ''}hãy cập nhật game trên Steam rồi mở lại.`,
      );
      line.hidden = false;
      body.classList.add('compat-block');
      const play = document.getElementById('play');
      if (play) play.disabled = true;
      return;
    }
    unblock();
    if (r.gate === 'warn') {
      const names = namesOf('warn');
      line.classList.add('compat-warn');
      const reason = installed
        ? `Chưa kiểm thử với ${buildText}`
        : 'Chưa đọc được phiên bản game (Steam có thể đang cập nhật)';
      line.replaceChildren(
        bold(`⚠ ${reason}`),
        `${names.length ? ` · ${names.join(', ')}` : ''}${tested}. Vẫn vào được, nhưng có thể gặp lỗi.`,
      );
      line.hidden = false;
      return;
    }
    if (bundles.length) {
      line.classList.add('compat-ok');
      line.replaceChildren(bold('✓ Tương thích'), ` (${buildText}${tested}).`);
      line.hidden = false;
    } else {
      line.replaceChildren();
      line.hidden = true;
    }
  }

  function hide() {
    const line = document.getElementById('compat-status');
    if (line) line.hidden = true;
    unblock();
  }

  async function load() {
    if (!body.hasAttribute('data-game')) return;
    // Another game's verdict is neither shown nor holds Play while this
    // game's is asked for.
    if (!loads.fitsDrawn()) hide();
    if (loads.waiting()) {
      again = true;
      return;
    }
    again = false;
    // The report is of the game the back end has selected, which it names:
    // one of a game other than the one shown (the selection not followed yet)
    // waits for the state that follows it.
    const got = await loads.ask(() => invoke('game_compat'));
    if (got && !got.ok) hide();
    else if (got) {
      const report = got.value;
      const game = typeof report?.game === 'string' ? report.game : body.dataset.game;
      if (game === body.dataset.game) render(report);
    }
    if (again && !loads.busy()) {
      again = false;
      load();
    }
  }

  listen('state', () => load());
  // The mod sync sends a game's status at each step of a pass (a download
  // begun, the pass's end); a translation switched on or off sets a pass
  // going at once.
  listen('mods-status', () => {
    if (body.dataset.game === 'scum') load();
  });
  listen('isle-mods-status', () => {
    if (body.dataset.game === 'theisle') load();
  });
  listen('login-complete', () => load());
  document.querySelector('#nav [data-page="play"]')?.addEventListener('click', () => load());
  // Shown with the main view, whatever the way in (a start, the picker, a
  // sign-in, another game): checked at once unless the line is of the game
  // shown already; the play page checks again.
  window.answers.whenShown(null, ({ page }) => {
    if (page === 'play' || !loads.fitsDrawn()) load();
  });

  window.__compat = { render, load };
})();
