// The island status card of the play page (The Isle): open or closed, players,
// the next restart and the game's own join queue, from the title bar's last
// server list.
(() => {
  'use strict';

  const bridge = window.__ZORVIK__;
  const $ = (id) => document.getElementById(id);
  const card = $('isle-status');

  function restartText(at) {
    const m = Math.round((at - Date.now()) / 60000);
    if (m <= 0) return 'đang restart';
    if (m < 60) return `sau ${m} phút`;
    const h = Math.floor(m / 60);
    return `sau ${h} giờ` + (m % 60 ? ` ${m % 60} phút` : '');
  }

  function render() {
    if (document.body.dataset.game !== 'theisle') return;
    const servers = (Array.isArray(window.__servers) ? window.__servers : []).filter((s) => s && s.game === 'theisle');
    const s = [...servers].sort(
      (a, b) => (b.online ? 1 : 0) - (a.online ? 1 : 0) || (Number(b.players) || 0) - (Number(a.players) || 0),
    )[0];
    if (!s) {
      card.hidden = true;
      return;
    }
    card.hidden = false;
    const online = s.online === true;
    const pill = $('is-pill');
    pill.textContent = online ? '● Đảo đang mở' : '● Đảo đang đóng';
    pill.dataset.state = online ? 'online' : 'offline';

    const players = s.players ?? 0;
    const max = Number(s.maxPlayers) || 0;
    $('is-players').textContent = !online ? '—' : max ? `${players} / ${max}` : `${players}`;
    $('is-bar').style.width = online && max ? `${Math.min(100, Math.round((players / max) * 100))}%` : '0';

    const at = s.nextRestartAt ? Date.parse(s.nextRestartAt) : NaN;
    if (Number.isNaN(at)) {
      $('is-restart').textContent = '—';
      $('is-restart-at').textContent = 'chưa có lịch';
    } else {
      $('is-restart').textContent = restartText(at);
      $('is-restart-at').textContent = new Date(at).toLocaleString('vi-VN', { weekday: 'short', hour: '2-digit', minute: '2-digit' });
    }

    const q = s.queue;
    $('is-queue').textContent = !online || typeof q !== 'number' || !Number.isFinite(q) ? '—' : q === 0 ? 'Không ai chờ' : `${q} người đang chờ`;
  }

  window.__renderIsleStatus = render;
  window.addEventListener('servers', render);
  window.addEventListener('page-shown', (e) => {
    if (e.detail?.page === 'play') render();
  });
  try {
    bridge?.listen?.('state', () => setTimeout(render, 0))?.catch?.(() => {});
  } catch {
    // Without the bridge the card follows the server list alone.
  }
  setInterval(() => {
    if (!document.hidden) render();
  }, 10000);
  render();
})();
