// The deaths page of The Isle: each death of the member's dinos over a period,
// a summary with bars, revive requests to staff and the way to a report.
(() => {
  'use strict';

  const bridge = window.__ZORVIK__;
  const $ = (id) => document.getElementById(id);

  const VERDICT = {
    alone: 'không ai ở gần',
    fall: 'té từ trên cao',
    fight: 'có người chơi khác ở gần',
    farmed: 'nghi dàn trận nuôi thức ăn',
    fresh: 'vừa mới sinh ra',
  };
  const REVIVE = { pending: '⏳ Đã gửi, chờ staff duyệt', approved: '✓ Staff đã duyệt', rejected: '✕ Staff không duyệt' };
  const STABLE = {
    pending: ': đang đưa về chuồng…',
    sent: ': đang đưa về chuồng…',
    done: ': dino đã về chuồng, hồi sinh đúng loài rồi Lấy ra',
    failed: ': chưa đưa về được',
    uncertain: ': chưa xác nhận đã về chuồng chưa, staff đang kiểm tra',
  };
  const DAY_MS = 86400000;

  let days = 30;
  let data = null;
  let asking = null;
  // What the member chose and wrote in the open revive request, kept over
  // every redraw of the list.
  let draft = null;
  // The revive request out (its death's id), and the refusal of the last one
  // ({id, text}): the form drawn again keeps both.
  let reviving = null;
  let refusal = null;

  function el(tag, cls, ...kids) {
    const e = document.createElement(tag);
    if (cls) e.className = cls;
    for (const k of kids) if (k != null) e.append(k);
    return e;
  }

  const list = (v) => (Array.isArray(v) ? v : []);
  const lookup = (map, key) => (map && typeof map === 'object' && typeof key === 'string' && Object.hasOwn(map, key) ? map[key] : undefined);
  const growthText = (g) => (typeof g === 'number' && Number.isFinite(g) ? `${Math.round(g * 100)}%` : '?');
  const timeText = (t) => new Date(t).toLocaleString('vi-VN', { hour: '2-digit', minute: '2-digit', day: '2-digit', month: '2-digit' });

  function lifeText(s) {
    if (typeof s !== 'number' || !Number.isFinite(s)) return '';
    if (s >= 86400) return `${(s / 86400).toFixed(1)} ngày`;
    if (s >= 3600) return `${(s / 3600).toFixed(1)} giờ`;
    return `${Math.max(1, Math.round(s / 60))} phút`;
  }

  function bars(title, items, label, value) {
    const rows = list(items);
    if (!rows.length) return null;
    const largest = Math.max(...rows.map((r) => Number(r?.count) || 0));
    return el('div', 'dbar-block', el('h3', 'dino-h3', title), ...rows.map((r) => {
      const fill = el('i');
      fill.style.width = `${largest > 0 ? Math.round(((Number(r.count) || 0) / largest) * 100) : 0}%`;
      const name = el('span', 'dbar-label', String(r[label] ?? ''));
      name.title = name.textContent;
      return el('div', 'dbar', name, el('div', 'dbar-track', fill), el('b', null, value(r)));
    }));
  }

  function drawAnalysis(a) {
    const box = $('deaths-analysis');
    a = a && typeof a === 'object' ? a : {};
    if (!Number(a.total)) {
      box.replaceChildren(el('p', 'muted', `Không có lần chết nào trong ${days} ngày qua. Giữ vững phong độ!`));
      return;
    }
    const head = el('div', 'deaths-head', el('div', null, el('b', null, String(a.total)), el('span', 'small muted', `lần chết trong ${days} ngày`)));
    const avg = lifeText(a.avgLifeSeconds);
    if (avg) head.append(el('div', null, el('b', null, avg), el('span', 'small muted', 'sống trung bình mỗi đời')));
    if (a.top && typeof a.top === 'object')
      head.append(el('div', 'deaths-top', el('span', null, `Hay chết nhất: ${String(a.top.label ?? '').toLowerCase()} (${a.top.share}%)`), el('span', 'small muted', String(a.top.hint ?? ''))));
    const grid = el('div', 'deaths-bars',
      bars('Nguyên nhân', a.causes, 'label', (r) => `${r.count} · ${r.share}%`),
      bars('Bị ai hạ nhiều nhất', a.killers, 'name', (r) => String(r.count)),
      bars('Loài hạ bạn', a.killerSpecies, 'species', (r) => String(r.count)),
      bars('Loài bạn mất', a.lost, 'species', (r) => String(r.count)),
      bars('Chết ở cỡ nào', a.stages, 'label', (r) => String(r.count)));
    box.replaceChildren(head, grid);
  }

  function revivePart(d) {
    const r = d.revive;
    if (r && typeof r === 'object') {
      let t = lookup(REVIVE, r.status) ?? String(r.status ?? '');
      if (r.status === 'approved' && r.stableStatus) t += lookup(STABLE, r.stableStatus) ?? '';
      if (r.staffNote) t += `. Staff: ${r.staffNote}`;
      return el('p', 'small' + (r.status === 'rejected' ? ' bad' : r.status === 'approved' ? ' ok' : ''), t);
    }
    if (d.reviveBlocker) return el('p', 'small muted', String(d.reviveBlocker));
    if (asking !== d.id) {
      const b = el('button', 'ghost small', 'Xin hồi sinh');
      b.dataset.key = 'revive';
      b.addEventListener('click', () => {
        asking = d.id;
        draft = null;
        draw();
        // The form opened by the button takes the focus in its first field.
        $('deaths-list').querySelector('.revive-form [data-field="reason"]')?.focus();
      });
      return b;
    }
    const reason = el('select');
    reason.setAttribute('aria-label', 'Lý do');
    for (const [key, label] of Object.entries(data.reasons && typeof data.reasons === 'object' ? data.reasons : {})) {
      const o = el('option', null, String(label));
      o.value = key;
      reason.append(o);
    }
    const message = el('textarea');
    message.rows = 3;
    message.maxLength = 500;
    message.placeholder = 'Chuyện gì đã xảy ra? (ví dụ: dino kẹt trong đá rồi tự chết lúc 21h, có clip ở…)';
    reason.dataset.field = 'reason';
    message.dataset.field = 'message';
    reason.dataset.key = 'reason';
    message.dataset.key = 'message';
    if (draft) {
      if ([...reason.options].some((o) => o.value === draft.reason)) reason.value = draft.reason;
      message.value = draft.message;
    }
    const keep = () => {
      draft = { reason: reason.value, message: message.value };
    };
    reason.addEventListener('change', keep);
    message.addEventListener('input', keep);
    const cancel = el('button', 'ghost small', 'Huỷ');
    const send = el('button', 'primary small', 'Gửi staff');
    cancel.dataset.key = 'cancel';
    send.dataset.key = 'send';
    send.disabled = reviving === d.id;
    const error = el('p', 'error', refusal?.id === d.id ? refusal.text : '');
    cancel.addEventListener('click', () => {
      asking = null;
      draft = null;
      refusal = null;
      draw();
    });
    // The member's request: its answer or refusal shows whatever the page
    // loads meanwhile (those loads draw nothing; the page loads after it).
    send.addEventListener('click', async () => {
      send.disabled = true;
      error.textContent = '';
      reviving = d.id;
      refusal = null;
      const got = await loads.request(() => bridge.invoke('isle_revive', { deathId: d.id, reason: reason.value, message: message.value }));
      reviving = null;
      if (!got.ok) {
        refusal = { id: d.id, text: String(got.error) };
        // The form may have been drawn again meanwhile: the one shown says it.
        if (error.isConnected) {
          error.textContent = refusal.text;
          send.disabled = false;
        } else draw();
        if (got.missed) load();
        return;
      }
      if (asking === d.id) {
        asking = null;
        draft = null;
      }
      load();
    });
    return el('div', 'revive-form', el('label', null, 'Lý do', reason), message, el('div', 'row', cancel, send), error);
  }

  function deathRow(d) {
    const female = d.female === true ? '♀ ' : d.female === false ? '♂ ' : '';
    const main = el('div', 'death-main',
      el('p', 'death-title', el('b', null, `${d.species ?? 'Không rõ loài'} ${growthText(d.growth)}`), el('span', 'small muted', female + timeText(d.at))));
    const cause = lookup(data.causes, d.cause);
    const causeLine = el('p', 'death-cause', String(cause?.label ?? d.cause ?? ''));
    if (cause?.hint) causeLine.title = String(cause.hint);
    main.append(causeLine);

    const near = Number(d.near) || 0;
    const why = [];
    if (d.killer && typeof d.killer === 'object')
      why.push(`Bị ${d.killer.name ?? '?'} hạ (${d.killer.dino ?? '?'} ${growthText(d.killer.growth)})`);
    if (d.causeText) why.push(`Game ghi: "${d.causeText}"`);
    const verdict = lookup(VERDICT, d.verdict);
    if (verdict) why.push(`Lúc chết: ${verdict}` + (near > 0 && d.verdict !== 'alone' ? ` (${near} người)` : ''));
    if (why.length) main.append(el('p', null, why.join(' · ')));

    const facts = [];
    const life = lifeText(d.lifeSeconds);
    if (life) facts.push(`Sống ${life}`);
    if (d.growthStart !== null && d.growth !== null) facts.push(`${growthText(d.growthStart)} → ${growthText(d.growth)}`);
    if (d.prime) facts.push('Prime');
    if (Number(d.elder)) facts.push(`Elder ×${d.elder}`);
    if (list(d.mutations).length) facts.push(list(d.mutations).join(', '));
    if (facts.length) main.append(el('p', 'small muted', facts.join(' · ')));

    const side = el('div', 'death-side', revivePart(d));
    const recent = Date.now() - Date.parse(d.at) <= DAY_MS;
    if (window.featureOn?.('isleReport') && (d.killer || near > 0) && recent) {
      const report = el('button', 'ghost small', '🚩 Tố cáo');
      report.dataset.key = 'report';
      report.addEventListener('click', () => window.__report?.about?.(d.id));
      side.append(report);
    }
    const row = el('article', `death cause-${d.cause}`, main, side);
    row.dataset.key = String(d.id);
    return row;
  }

  function draw() {
    if (!data) return;
    $('deaths-window').textContent = String(data.windowHours ?? '');
    drawAnalysis(data.analysis);
    const deaths = list(data.deaths);
    // The list is rebuilt on every draw, one row per death; an open revive
    // request keeps what the member wrote, and the focus stays on the same
    // control of the same death (with the selection in a field). A death that
    // can no longer be asked about closes it.
    const box = $('deaths-list');
    window.keepFocus(box, () => box.replaceChildren(...(deaths.length ? deaths.map(deathRow) : [el('p', 'muted', 'Chưa có.')])));
    if (!box.querySelector('.revive-form')) {
      asking = null;
      draft = null;
    }
    const pending = deaths.filter((d) => d?.revive?.status === 'pending').length;
    const badge = $('nav-deaths-badge');
    badge.hidden = pending === 0;
    badge.textContent = pending ? String(pending) : '';
  }

  // Of one period: an answer draws only while its period is the one chosen.
  const loads = window.answers.loads({ page: 'deaths', game: 'theisle', subject: () => days });

  async function load() {
    if (!window.featureOn?.('isleDino') || document.body.dataset.game !== 'theisle') return;
    const period = days;
    const got = await loads.ask(() => bridge.invoke('isle_deaths', { days: period }));
    if (!got) return;
    if (!got.ok) {
      $('deaths-error').textContent = String(got.error);
      return;
    }
    data = got.value && typeof got.value === 'object' ? got.value : null;
    $('deaths-error').textContent = '';
    draw();
  }

  window.__deaths = { load };

  window.addEventListener('page-shown', (e) => {
    if (e.detail?.page === 'deaths') load();
  });
  for (const b of document.querySelectorAll('#deaths-days button[data-days]')) {
    b.addEventListener('click', () => {
      days = Number(b.dataset.days);
      for (const o of document.querySelectorAll('#deaths-days button[data-days]')) o.classList.toggle('active', o === b);
      load();
    });
  }
  // The periodic reload never redraws a revive request being typed away.
  setInterval(() => {
    const page = document.querySelector('#main-view > section[data-page="deaths"]');
    if (!page || page.hidden || document.hidden || asking !== null) return;
    load();
  }, 10000);
})();
