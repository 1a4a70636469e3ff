// The main window's title bar: the window buttons, the live server status line
// and the announcement card of the play page.
(() => {
  'use strict';

  const bridge = window.__ZORVIK__;
  const $ = (id) => document.getElementById(id);
  let win = null;
  try {
    win = bridge?.currentWindow?.() ?? null;
  } catch {
    win = null;
  }

  $('tb-min').addEventListener('click', () => win?.minimize?.()?.catch?.(() => {}));
  $('tb-max').addEventListener('click', () => win?.toggleMaximize?.()?.catch?.(() => {}));
  $('tb-close').addEventListener('click', () => win?.close?.()?.catch?.(() => {}));

  window.__servers = [];

  const dateText = (t) =>
    new Date(t).toLocaleString('vi-VN', { weekday: 'short', day: '2-digit', month: '2-digit', hour: '2-digit', minute: '2-digit' });

  function countdown(startsAt) {
    const minutes = Math.round((Date.parse(startsAt) - Date.now()) / 60000);
    if (minutes < 60) return `còn ${Math.max(1, minutes)} phút`;
    if (minutes < 2880) return `còn ${Math.round(minutes / 60)} giờ`;
    return `còn ${Math.round(minutes / 1440)} ngày`;
  }

  function drawCard(notice) {
    const card = $('island-card');
    if (!notice) {
      card.hidden = true;
      return;
    }
    const ongoing = notice.ongoing === true;
    card.classList.toggle('ongoing', ongoing);
    $('island-title').textContent = `${notice.icon ?? ''} ${notice.label ?? ''}` + (ongoing ? ' · đang diễn ra' : '');
    let end = '';
    if (notice.endsAt)
      end = notice.kind === 'reset'
        ? ` · đảo mới mở dự kiến ${dateText(notice.endsAt)}`
        : ` → dự kiến xong ${dateText(notice.endsAt)}`;
    $('island-when').textContent = ongoing
      ? `Từ ${dateText(notice.startsAt)}${end}. Server sẽ mở lại sau khi xong.`
      : `${dateText(notice.startsAt)} (${countdown(notice.startsAt)})${end}`;
    $('island-reason').textContent = notice.reason ?? '';
    card.hidden = false;
  }

  // The title bar shows on every view, the start page's included: only the
  // newest answer draws, and only while its game (or the start page) is
  // still the one shown.
  const loads = window.answers.loads({ page: '*' });

  // What was drawn of the game left: the card and the line wait for the new
  // game's answer.
  function clear() {
    $('island-card').hidden = true;
    const line = $('server-status');
    delete line.dataset.state;
    line.title = 'Trạng thái server';
    $('server-status-text').textContent = 'Đang kiểm tra server…';
  }

  async function refresh() {
    const line = $('server-status');
    const text = $('server-status-text');
    const got = await loads.ask(() => bridge.invoke('server_status'));
    if (!got) return;
    if (!got.ok) {
      line.dataset.state = 'unknown';
      text.textContent = 'Không kết nối được máy chủ Thalvoren';
      return;
    }
    const answer = got.value;
    const game = document.body.dataset.game;
    const anyGame = !game || game === 'select';
    const notices = (Array.isArray(answer?.notices) ? answer.notices : []).filter(
      (n) => !n.game || anyGame || n.game === game,
    );
    window.__servers = Array.isArray(answer?.servers) ? answer.servers : [];
    window.dispatchEvent(new Event('servers'));
    const servers = anyGame ? window.__servers : window.__servers.filter((s) => s.game === game);
    drawCard(notices[0]);

    if (!servers.length) {
      line.dataset.state = 'none';
      text.textContent = 'Server sắp mở';
      line.title = 'Server chưa hoạt động';
      return;
    }
    const lead = [...servers].sort(
      (a, b) => (b.online ? 1 : 0) - (a.online ? 1 : 0) || (Number(b.players) || 0) - (Number(a.players) || 0),
    )[0];
    const players = lead.players ?? 0;
    const slots = lead.maxPlayers ? `${players}/${lead.maxPlayers}` : `${players}`;
    line.dataset.state = lead.online ? 'online' : 'offline';
    text.textContent = lead.online
      ? `${lead.name} · ${slots} người chơi`
      : `${lead.name} · ${notices.find((n) => n.ongoing === true)?.label ?? 'Offline'}`;
    line.title = servers
      .map((s) => `${s.name}: ` + (s.online ? `online, ${s.players ?? 0} người chơi` : 'offline'))
      .join('\n');
  }

  window.__refreshStatus = () => {
    refresh();
  };
  // Another game (or the start page): what belongs to the one left goes
  // before anything is drawn of the new one, which is asked for at once.
  let drawnGame = document.body.dataset.game;
  new MutationObserver(() => {
    const game = document.body.dataset.game;
    if (game === drawnGame) return;
    drawnGame = game;
    clear();
    refresh();
  }).observe(document.body, { attributes: true, attributeFilter: ['data-game'] });
  refresh();
  setInterval(refresh, 30000);
})();
