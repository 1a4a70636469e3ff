// The server features page of The Isle: what the community's server adds to
// the game, as the service words it, with a search and a table of contents.
(() => {
  'use strict';

  const bridge = window.__ZORVIK__;
  const $ = (id) => document.getElementById(id);

  let data = null;

  const ENTITIES = { '&': '&amp;', '<': '&lt;', '>': '&gt;', '"': '&quot;', "'": '&#39;' };
  const escape = (s) => String(s ?? '').replace(/[&<>"']/g, (c) => ENTITIES[c]);

  function inline(line) {
    return escape(line)
      .replace(/\*\*(.+?)\*\*/g, '<b>$1</b>')
      .replace(/`(.+?)`/g, '<code>$1</code>')
      .replace(/\*(.+?)\*/g, '<i>$1</i>');
  }

  function lines(list) {
    let html = '';
    let open = false;
    for (const raw of list) {
      const line = String(raw ?? '');
      if (line.startsWith('- ')) {
        if (!open) html += '<ul>';
        open = true;
        html += `<li>${inline(line.slice(2))}</li>`;
      } else {
        if (open) html += '</ul>';
        open = false;
        html += `<p>${inline(line)}</p>`;
      }
    }
    return open ? html + '</ul>' : html;
  }

  const fold = (s) => String(s ?? '').normalize('NFD').replace(/\p{M}/gu, '').replace(/[đĐ]/g, 'd').toLowerCase();
  const list = (v) => (Array.isArray(v) ? v : []);

  function draw() {
    if (!data) return;
    const raw = $('features-search').value;
    const query = fold(raw.trim());
    $('features-intro').innerHTML = lines(list(data.intro));
    const body = $('features-body');
    const toc = $('features-toc');
    body.replaceChildren();
    toc.replaceChildren();
    list(data.sections).forEach((sec, i) => {
      const candidates = [...list(sec.text), ...list(sec.rules).map((r) => r?.text)].map((l) => String(l ?? ''));
      const kept = !query || fold(sec.title).includes(query) ? candidates : candidates.filter((l) => fold(l).includes(query));
      if (!kept.length) return;
      const section = document.createElement('section');
      section.className = 'rules-sec';
      section.id = `features-sec-${i}`;
      section.innerHTML = `<h3>${escape(sec.title)}</h3>${lines(kept)}`;
      body.append(section);
      if (!query) {
        const a = document.createElement('a');
        a.href = `#features-sec-${i}`;
        a.textContent = String(sec.title ?? '');
        a.addEventListener('click', (e) => {
          e.preventDefault();
          section.scrollIntoView({ behavior: 'smooth', block: 'start' });
        });
        toc.append(a);
      }
    });
    if (!body.children.length) {
      const p = document.createElement('p');
      p.className = 'muted';
      p.textContent = `Không thấy tính năng nào khớp "${raw}".`;
      body.append(p);
    }
  }

  const loads = window.answers.loads({ page: 'features', game: 'theisle' });

  async function load() {
    const state = $('features-state');
    state.textContent = 'Đang tải…';
    const got = await loads.ask(() => bridge.invoke('features_get', { game: 'theisle' }));
    if (!got) return;
    if (got.ok) {
      data = got.value && typeof got.value === 'object' ? got.value : null;
      state.textContent = 'Hỏi thêm: tag bot trên Discord, hoặc mở ticket khi cần staff.';
      draw();
    } else {
      data = null;
      $('features-body').replaceChildren();
      $('features-toc').replaceChildren();
      state.textContent = `Chưa tải được (${got.error}). Xem trên website, mục Tính năng.`;
    }
  }

  window.__features = { load };

  $('features-search').addEventListener('input', () => {
    if (data) draw();
  });
  window.addEventListener('page-shown', (e) => {
    if (e.detail?.page === 'features') load();
  });
})();
