// The game-build compatibility line in the dock and the Play gate: the back
// end's live report, fetched again after every state event; a "block" puts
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

  let busy = false;
  // A trigger that comes while a call is out runs once more after it, so a
  // game switch during a check is never left with the previous game's verdict.
  let again = false;
  // The game whose report the line shows.
  let drawnFor = null;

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

  async function load() {
    if (!body.hasAttribute('data-game')) return;
    // Another game's verdict is neither shown nor holds Play while this
    // game's is asked for.
    if (drawnFor !== null && drawnFor !== body.dataset.game) {
      const line = document.getElementById('compat-status');
      if (line) line.hidden = true;
      unblock();
      drawnFor = null;
    }
    if (busy) {
      again = true;
      return;
    }
    busy = true;
    // The report is of the game the back end has selected, which it names; a
    // report or a failure that comes after the member has left that game is
    // dropped (its block would hold the next game's Play), and the game now
    // shown is checked in its turn.
    const asking = body.dataset.game;
    try {
      const report = await invoke('game_compat');
      const game = typeof report?.game === 'string' ? report.game : asking;
      if (game === body.dataset.game) {
        render(report);
        drawnFor = game;
      } else if (body.dataset.game !== asking) again = true;
    } catch {
      if (body.dataset.game === asking) {
        const line = document.getElementById('compat-status');
        if (line) line.hidden = true;
        unblock();
      } else {
        again = true;
      }
    } finally {
      busy = false;
    }
    if (again) {
      again = false;
      load();
    }
  }

  listen('state', () => load());
  document.querySelector('#nav [data-page="play"]')?.addEventListener('click', () => load());
  setTimeout(load, 1500);

  window.__compat = { render, load };
})();
