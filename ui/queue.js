// The join queue card of SCUM's play page: queue up while the server is full,
// check in while queued, and the member's turn with its countdown.
(() => {
  'use strict';

  const bridge = window.__ZORVIK__;
  const $ = (id) => document.getElementById(id);

  const ERRORS = {
    not_full: 'Server vừa có chỗ, bấm Vào game.',
    offline: 'Server đang offline.',
    not_allowed: 'Bạn chưa đủ điều kiện vào server (xem mục Kiểm tra bên dưới).',
    disabled: 'Hàng chờ đang tắt.',
  };

  let game = 'scum';
  let last = null;
  let reloadTimer = null;
  let tick = null;
  let wasInvited = false;
  let win = null;
  try {
    win = bridge?.currentWindow?.() ?? null;
  } catch {
    win = null;
  }

  function el(tag, cls, ...kids) {
    const e = document.createElement(tag);
    if (cls) e.className = cls;
    for (const k of kids) if (k != null) e.append(k);
    return e;
  }

  function countdown() {
    const me = last?.me;
    if (!me?.inviteExpiresAt) return;
    const at = Date.parse(me.inviteExpiresAt);
    if (Number.isNaN(at)) return;
    const s = Math.max(0, Math.round((at - Date.now()) / 1000));
    const clock = `${Math.floor(s / 60)}:${String(s % 60).padStart(2, '0')}`;
    $('queue-text').replaceChildren('Đã có chỗ cho bạn trên ', el('b', null, String(me.serverName ?? '')),
      '. Vào game trong ', el('span', 'queue-pos', clock), ', sau đó chỗ sẽ nhường cho người tiếp theo.');
  }

  function render(r) {
    last = r && typeof r === 'object' ? r : null;
    clearInterval(tick);
    tick = null;
    const card = $('queue-card');
    const me = last?.me && typeof last.me === 'object' ? last.me : null;
    const server = last?.server && typeof last.server === 'object' ? last.server : null;
    if (!last || !last.enabled || !server || !(last.full || me)) {
      card.hidden = true;
      return;
    }
    card.hidden = false;
    const waiting = Number(server.waiting) || 0;
    $('queue-slots').textContent = `${server.players}/${server.maxPlayers} người chơi` + (waiting ? ` · ${waiting} người đang chờ` : '');
    const invited = me?.invited === true;
    card.classList.toggle('invited', invited);
    $('queue-join').hidden = !!me;
    $('queue-leave').hidden = !me;
    $('queue-play').hidden = !invited;
    const badge = $('queue-badge');
    const priority = me?.priority;
    badge.hidden = !me || priority === 0;
    if (me && priority !== 0) badge.textContent = Number(priority) >= 2 ? '★ VIP' : '⚡ Ưu tiên';

    const title = $('queue-title');
    const text = $('queue-text');
    if (invited) {
      title.textContent = '🎮 Đến lượt bạn!';
      countdown();
      tick = setInterval(countdown, 1000);
      if (!wasInvited) {
        try {
          win?.requestUserAttention?.(2)?.catch?.(() => {});
        } catch {
          // No attention request: the green card stays.
        }
      }
    } else if (me) {
      title.textContent = '⏳ Đang xếp hàng';
      text.replaceChildren('Bạn đang thứ ', el('span', 'queue-pos', `${me.position}/${me.waiting}`),
        ' trong hàng chờ. Giữ launcher mở; khi có chỗ bạn sẽ được báo và có vài phút để vào game.');
    } else {
      title.textContent = '⏳ Server đầy';
      text.textContent = waiting
        ? 'Đang có người xếp hàng: vào thẳng sẽ bị đưa ra. Bấm Xếp hàng để giữ lượt.'
        : 'Bấm Xếp hàng để được báo ngay khi có chỗ trống.';
    }
    wasInvited = invited;
  }

  // Only the newest load draws, and only while its game is still the card's,
  // the game the back end has selected (a game change loads again). The card
  // is of the play page, but its answers draw on every page of the main
  // view: the member's turn asks for the window's attention wherever the
  // member is.
  const loads = window.answers.loads({ anyGame: true, subject: () => game });

  // A load on its way that may still draw: another reason to load (the page
  // shown, the state, the start) waits for its answer instead of asking
  // again; a join or a leave asks anew (force).
  async function load(force = false) {
    if (!force && loads.waiting()) return;
    clearTimeout(reloadTimer);
    const asking = game;
    // Another game's queue is not left on the card while this game's loads.
    if (!loads.fitsDrawn()) render(null);
    if (window.featureOn?.('queue')) {
      const got = await loads.ask(() =>
        bridge.invoke('queue_api', { method: 'GET', path: '/launcher/queue?game=' + encodeURIComponent(asking), body: null }));
      // A newer load keeps the card's reloads going (one timer).
      if (!got && loads.busy()) return;
      if (got?.ok) render(got.value);
      // Offline: the card keeps what it shows until the next load.
    } else {
      loads.drop();
      loads.forget();
      render(null);
    }
    clearTimeout(reloadTimer);
    reloadTimer = setTimeout(load, last?.me ? 15000 : 30000);
  }

  // A join or a leave is the member's request: the loads out before it, and
  // those begun while it is out, draw nothing; it loads anew after it.
  async function act(path) {
    $('queue-error').textContent = '';
    const got = await loads.request(() => bridge.invoke('queue_api', { method: 'POST', path, body: { game } }));
    if (!got.draws) return;
    if (!got.ok) {
      const code = String(got.error);
      $('queue-error').textContent = Object.hasOwn(ERRORS, code) ? ERRORS[code] : code;
    }
    load(true);
  }

  $('queue-join').addEventListener('click', () => act('/launcher/queue/join'));
  $('queue-leave').addEventListener('click', () => act('/launcher/queue/leave'));
  $('queue-play').addEventListener('click', () => $('play').click());

  window.__queue = { load, render };

  window.addEventListener('page-shown', (e) => {
    if (e.detail?.page !== 'play') return;
    game = e.detail.game;
    load();
  });
  try {
    bridge?.listen?.('login-complete', () => load())?.catch?.(() => {});
    bridge?.listen?.('state', (e) => {
      const s = e?.payload;
      const selected = typeof s?.selectedGame === 'string' ? s.selectedGame : game;
      const switchOn = s?.features ? s.features.queue !== false : undefined;
      const changed = selected !== game || (switchOn !== undefined && switchOn !== !!last?.enabled);
      game = selected;
      if (changed) load();
    })?.catch?.(() => {});
  } catch {
    // Without the bridge the card loads once.
  }

  (async () => {
    try {
      const s = await bridge.invoke('get_state');
      if (typeof s?.selectedGame === 'string') game = s.selectedGame;
    } catch {
      // The game stays "scum".
    }
    load();
  })();
})();
