// The rankings page (The Isle): the server's leaderboards over a chosen period
// and the member's own figures above them.
(() => {
  'use strict';

  const bridge = window.__ZORVIK__;
  const $ = (id) => document.getElementById(id);

  let days = 7;

  function el(tag, cls, ...kids) {
    const e = document.createElement(tag);
    if (cls) e.className = cls;
    for (const k of kids) if (k != null) e.append(k);
    return e;
  }

  const q = (v) => (v == null || v === '' ? '?' : String(v));
  const pct = (g) => (typeof g === 'number' && Number.isFinite(g) ? `${Math.round(g * 100)}%` : '');
  const kgText = (kg) => `${Math.round(Number(kg) || 0).toLocaleString('vi-VN')} kg`;

  const BOARDS = [
    { title: 'Săn mồi giỏi nhất', key: 'hunters', take: 10, name: (r) => q(r.name), detail: (r) => (r.species ? String(r.species) : ''), value: (r) => `${r.kills ?? 0} lần hạ` },
    { title: 'Giỏi nhất từng loài', key: 'bySpecies', take: 10, name: (r) => q(r.name), detail: (r) => String(r.species ?? ''), value: (r) => String(r.kills ?? 0) },
    { title: 'Con mồi lớn nhất', key: 'biggest', take: 8, name: (r) => q(r.name), detail: (r) => `${q(r.dino)} hạ ${q(r.victim)} ${pct(r.victimGrowth)}`, value: (r) => kgText(r.kg) },
    { title: 'Sống lâu nhất', key: 'lives', take: 8, name: (r) => q(r.name), detail: (r) => `${q(r.dino)} ${pct(r.growthStart)} → ${pct(r.growth)}`, value: (r) => `${r.days ?? 0} ngày` },
    { title: 'Tỉ lệ hạ / chết (từ 5 lần hạ)', key: 'ratio', take: Infinity, name: (r) => q(r.name), detail: (r) => `${r.kills ?? 0} hạ · ${r.deaths ?? 0} chết`, value: (r) => (Number(r.ratio) || 0).toFixed(2) },
    { title: 'Loài được chơi nhiều', key: 'popular', take: 10, name: (r) => q(r.species), detail: () => '', value: (r) => `${r.players ?? 0} người` },
  ];

  function renderBoards(answer) {
    for (const b of BOARDS)
      if (!answer || !Array.isArray(answer[b.key])) throw new Error(`thiếu ${b.key}`);
    const sections = BOARDS.map((b) => {
      const rows = answer[b.key].slice(0, b.take);
      const section = el('section', 'rk-board', el('h3', null, b.title));
      if (!rows.length) {
        section.append(el('p', 'muted small', 'Chưa có ai.'));
        return section;
      }
      section.append(el('ol', 'rk-list', ...rows.map((r, i) => {
        const row = r && typeof r === 'object' ? r : {};
        const li = el('li', i < 3 ? `top top${i + 1}` : null,
          el('span', 'rk-name', b.name(row)), el('span', 'rk-detail small muted', b.detail(row)), el('b', 'rk-value', b.value(row)));
        return li;
      })));
      return section;
    });
    $('ranks-grid').replaceChildren(...sections);
  }

  function stat(label, value) {
    return el('div', 'rk-stat', el('span', 'muted small', label), el('b', null, String(value)));
  }

  function renderMe(me) {
    const box = $('ranks-me');
    if (!me || typeof me !== 'object' || !Array.isArray(me.species) || !Array.isArray(me.recent)) {
      box.replaceChildren();
      return;
    }
    const life = me.longestLife && typeof me.longestLife === 'object' ? `${me.longestLife.days ?? 0} ngày (${q(me.longestLife.dino)})` : '—';
    const parts = [
      el('h3', null, 'Của bạn'),
      el('div', 'rk-stats',
        stat('Lần hạ', me.kills ?? 0), stat('Bị hạ', me.killedBy ?? 0), stat('Chết khác', me.otherDeaths ?? 0),
        stat('Loài chơi nhiều', me.species[0]?.species ?? '—'), stat('Sống lâu nhất', life)),
    ];
    const recent = me.recent.slice(0, 6);
    if (recent.length) {
      parts.push(el('ul', 'rk-recent', ...recent.map((r) => {
        const when = new Date(r.at).toLocaleString('vi-VN', { hour: '2-digit', minute: '2-digit', day: '2-digit', month: '2-digit' }) + ' ';
        let what;
        if (r.kind === 'kill') what = `${q(r.dino)} hạ ${q(r.other)} (${q(r.otherDino)})`;
        else if (r.kind === 'killed') what = `${q(r.dino)} bị ${q(r.other)} (${q(r.otherDino)}) hạ`;
        else what = `${q(r.dino)} chết: ${q(r.cause)}`;
        return el('li', null, el('span', 'muted', when), what);
      })));
    }
    box.replaceChildren(...parts);
  }

  // Of one period: the boards and the member's figures draw only while their
  // period is the one chosen.
  const loads = window.answers.loads({ page: 'ranks', game: 'theisle', subject: () => days });

  async function load() {
    if (document.body.dataset.game !== 'theisle') return;
    const period = days;
    const turn = loads.begin();
    const state = $('ranks-state');
    state.textContent = 'Đang tải…';
    let boards;
    let failed = false;
    try {
      boards = await bridge.invoke('isle_leaderboards', { days: period });
    } catch (e) {
      failed = true;
      boards = e;
    }
    if (!turn.current()) return;
    try {
      if (failed) throw boards;
      renderBoards(boards);
      state.textContent = 'Từ log của server: số lần hạ trong khoảng thời gian đã chọn, không tính tự sát. Sống lâu nhất tính từ lúc dino xuất hiện tới khi chết.';
    } catch (e) {
      state.textContent = `Chưa tải được bảng xếp hạng (${e instanceof Error ? e.message : String(e)}).`;
    }
    let me = null;
    try {
      me = await bridge.invoke('isle_stats_me', { days: period });
    } catch {
      me = null;
    }
    if (!turn.current()) return;
    turn.drew();
    renderMe(me);
  }

  window.__ranks = { renderBoards, renderMe, load };

  window.addEventListener('page-shown', (e) => {
    if (e.detail?.page === 'ranks') load();
  });
  for (const b of document.querySelectorAll('#ranks-period button[data-days]')) {
    b.addEventListener('click', () => {
      days = Number(b.dataset.days);
      for (const o of document.querySelectorAll('#ranks-period button[data-days]')) {
        o.classList.toggle('active', o === b);
        o.setAttribute('aria-selected', String(o === b));
      }
      load();
    });
  }
})();
