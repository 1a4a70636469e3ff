// The island events card of the play page (The Isle): events under way, the
// next two to come and the latest result.
(() => {
  'use strict';

  const bridge = window.__ZORVIK__;
  const $ = (id) => document.getElementById(id);

  const KIND = { hunt: 'Săn mồi', migration: 'Di cư', arena: 'Đấu trường', nest: 'Bảo vệ tổ', custom: 'Sự kiện' };

  let data = null;

  function el(tag, cls, ...kids) {
    const e = document.createElement(tag);
    if (cls) e.className = cls;
    for (const k of kids) if (k != null) e.append(k);
    return e;
  }

  const list = (v) => (Array.isArray(v) ? v : []);
  const kindLabel = (k) => (typeof k === 'string' && Object.hasOwn(KIND, k) ? KIND[k] : 'Sự kiện');

  function until(moment) {
    const m = Math.round((Date.parse(moment) - Date.now()) / 60000);
    if (!(m > 0)) return 'ngay bây giờ';
    if (m < 60) return `${m} phút`;
    const h = Math.floor(m / 60);
    if (h < 48) return `${h} giờ` + (m % 60 ? ` ${m % 60} phút` : '');
    return `${Math.round(h / 24)} ngày`;
  }

  function zoneText(zone) {
    if (!zone || typeof zone !== 'object') return 'toàn bản đồ';
    const km = (v) => (Number(v) / 100000).toFixed(1);
    return `(${km(zone.x)}, ${km(zone.y)}) km, bán kính ${Math.round(Number(zone.radiusM))} m`;
  }

  const dateText = (t) =>
    new Date(t).toLocaleString('vi-VN', { weekday: 'short', day: '2-digit', month: '2-digit', hour: '2-digit', minute: '2-digit' });

  const rewardText = (e) => (e.reward != null && e.reward !== '' ? ` · thưởng: ${e.reward}` : '');

  function board(rows) {
    return el('ol', 'ev-board', ...list(rows).slice(0, 5).map((r) => el('li', null, el('span', null, String(r?.name ?? '?')), el('b', null, String(r?.kills ?? 0)))));
  }

  function head(tagClass, tagText, title) {
    return el('div', 'ev-head', el('span', tagClass, tagText), el('b', null, title));
  }

  function render() {
    if (document.body.dataset.game !== 'theisle' || !data) return;
    const running = list(data.running);
    const upcoming = list(data.upcoming);
    const past = list(data.past);
    const blocks = [];
    for (const e of running) {
      const b = el('div', 'ev live',
        head('ev-tag', 'Đang diễn ra', `${kindLabel(e.kind)}: ${e.title ?? ''}`),
        el('p', 'small muted', `Còn ${until(e.endsAt)} · ${zoneText(e.zone)}${rewardText(e)}`));
      if (e.description) b.append(el('p', null, String(e.description)));
      if (e.scoring === 'kills')
        b.append(list(e.leaderboard).length ? board(e.leaderboard) : el('p', 'small muted', 'Chưa ai ghi điểm.'));
      blocks.push(b);
    }
    for (const e of upcoming.slice(0, 2)) {
      blocks.push(el('div', 'ev',
        head('ev-tag next', `Sau ${until(e.startsAt)}`, `${kindLabel(e.kind)}: ${e.title ?? ''}`),
        el('p', 'small muted', `${dateText(e.startsAt)} → ${dateText(e.endsAt)} · ${zoneText(e.zone)}${rewardText(e)}`)));
    }
    const last = past[0];
    if (last && list(last.leaderboard).length && blocks.length < 3)
      blocks.push(el('div', 'ev past', head('ev-tag done', 'Kết quả', String(last.title ?? '')), board(last.leaderboard)));

    $('events-card').hidden = blocks.length === 0;
    $('ev-when').textContent = running.length ? 'đang có sự kiện' : upcoming.length ? 'sắp tới' : '';
    $('ev-list').replaceChildren(...blocks);
  }

  const loads = window.answers.loads({ page: 'play', game: 'theisle' });

  async function load() {
    if (document.body.dataset.game !== 'theisle') return;
    const got = await loads.ask(() => bridge.invoke('isle_events'));
    if (!got?.ok) return;
    const view = got.value;
    if (!view || typeof view !== 'object') return;
    data = view;
    render();
  }

  window.__renderIsleEvents = (view) => {
    data = view && typeof view === 'object' ? view : null;
    render();
  };
  window.__loadIsleEvents = load;

  window.addEventListener('page-shown', (e) => {
    if (e.detail?.page === 'play') load();
  });
  try {
    bridge?.listen?.('state', () => setTimeout(load, 0))?.catch?.(() => {});
  } catch {
    // Without the bridge only the timer loads.
  }
  setTimeout(load, 1500);
  setInterval(load, 60000);
})();
