// Tips of SCUM: the tip card of the play page (one unread tip at a time) and the
// tips page with every tip and the account's on/off switch.
(() => {
  'use strict';

  const bridge = window.__ZORVIK__;
  const $ = (id) => document.getElementById(id);

  const PAGE_NAMES = { play: 'Vào game', radio: 'Bộ đàm', map: 'Bản đồ clan' };

  let data = null;
  let current = 0;
  let shownTip = null;

  function el(tag, cls, ...kids) {
    const e = document.createElement(tag);
    if (cls) e.className = cls;
    for (const k of kids) if (k != null) e.append(k);
    return e;
  }

  const list = (v) => (Array.isArray(v) ? v : []);

  function draw() {
    if (!data) return;
    const tips = list(data.tips);
    const unread = tips.filter((t) => t && t.seen === false);
    const enabled = data.enabled === true;
    const tip = unread.length ? unread[current % unread.length] : null;
    shownTip = tip;
    $('tip-card').hidden = !(enabled && tip);
    const badge = $('nav-tips-badge');
    badge.hidden = !(enabled && unread.length);
    badge.textContent = enabled && unread.length ? String(unread.length) : '';
    if (tip) {
      $('tip-title').textContent = String(tip.title ?? '');
      $('tip-body').textContent = String(tip.body ?? '');
      const open = $('tip-open');
      const name = typeof tip.page === 'string' && Object.hasOwn(PAGE_NAMES, tip.page) ? PAGE_NAMES[tip.page] : null;
      open.hidden = !tip.page;
      if (tip.page) open.textContent = name ? `Mở ${name}` : 'Mở trang';
      $('tip-next').hidden = unread.length < 2;
    }
    $('tips-enabled').checked = enabled;
    $('tips-list').replaceChildren(...tips.map((t) => el('li', t.seen ? 'seen' : null,
      el('b', null, (t.seen ? '✓ ' : '') + String(t.title ?? '')),
      el('p', 'small muted', String(t.body ?? '')))));
  }

  // SCUM's tips show on its play page (the card), the tips page and the side
  // bar's count: the newest load draws while SCUM is shown; a change the
  // member makes draws its answer (the tips) or refusal whatever is loaded
  // meanwhile.
  const loads = window.answers.loads({ game: 'scum' });

  async function load() {
    if (!window.featureOn?.('tips')) return;
    const got = await loads.ask(() => bridge.invoke('tips_get'));
    // Before login, or the service unreachable: the card stays as it is.
    if (!got?.ok) return;
    data = got.value && typeof got.value === 'object' ? got.value : null;
    draw();
  }

  async function save(enabled, seen) {
    $('tips-error').textContent = '';
    const got = await loads.request(() => bridge.invoke('tips_set', { enabled, seen }));
    if (!got.draws) return;
    if (!got.ok) {
      $('tips-error').textContent = String(got.error);
      // The switch goes back to what the account has; the loads meanwhile
      // drew nothing, so the tips are read again.
      draw();
      if (got.missed) load();
      return;
    }
    data = got.value && typeof got.value === 'object' ? got.value : null;
    draw();
  }

  $('tip-next').addEventListener('click', () => {
    current += 1;
    draw();
  });
  $('tip-seen').addEventListener('click', () => {
    if (shownTip) save(null, String(shownTip.id ?? ''));
  });
  $('tip-off').addEventListener('click', () => save(false, null));
  $('tips-enabled').addEventListener('change', (e) => save(e.target.checked, null));
  $('tip-open').addEventListener('click', () => {
    if (shownTip?.page) window.showPage?.(shownTip.page);
  });

  // SCUM's play page (the card) and the tips page load the tips when shown,
  // a sign-in and the switch coming on included; any other page of SCUM only
  // while none are loaded (the side bar's count).
  window.addEventListener('page-shown', (e) => {
    const { page, game } = e.detail ?? {};
    if (game === 'scum' && (page === 'play' || page === 'tips' || !data)) load();
  });
  load();
})();
