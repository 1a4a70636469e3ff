// The rules page: the selected game's server rules by section, with a table of
// contents and a search that ignores diacritics.
(() => {
  'use strict';

  const bridge = window.__ZORVIK__;
  const $ = (id) => document.getElementById(id);
  const page = () => document.querySelector('#main-view > section[data-page="rules"]');

  let data = null;
  let shown = null;
  // Whether a load has begun since the page started (the start's own load
  // is for a page that nothing has loaded yet).
  let begun = false;
  // An answer or a failure is drawn only by the newest load, and only while
  // its game and the page are still the ones shown.
  const loads = window.answers.loads({ page: 'rules' });

  const ENTITIES = { '&': '&amp;', '<': '&lt;', '>': '&gt;', '"': '&quot;', "'": '&#39;' };
  const escape = (s) => String(s ?? '').replace(/[&<>"']/g, (c) => ENTITIES[c]);

  // Service text is escaped first, so only these three spans become elements.
  function inline(line) {
    return escape(line)
      .replace(/\*\*(.+?)\*\*/g, '<b>$1</b>')
      .replace(/`(.+?)`/g, '<code>$1</code>')
      .replace(/\*(.+?)\*/g, '<i>$1</i>');
  }

  function lines(list) {
    let html = '';
    let open = false;
    for (const raw of Array.isArray(list) ? list : []) {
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
    const raw = $('rules-search').value;
    const query = fold(raw.trim());
    $('rules-intro').innerHTML = lines(data.intro);
    const body = $('rules-body');
    const toc = $('rules-toc');
    body.replaceChildren();
    toc.replaceChildren();
    list(data.sections).forEach((sec, i) => {
      const rules = list(sec.rules).filter((r) => !query ||
        fold([r.id, r.text, list(r.extra).join(' '), sec.title].map((v) => String(v ?? '')).join(' ')).includes(query));
      if (query && !rules.length) return;
      const section = document.createElement('section');
      section.className = 'rules-sec';
      section.id = `rules-sec-${i}`;
      let html = `<h3>${escape(sec.title)}</h3>${lines(sec.text)}<ol class="rules-list">`;
      for (const r of rules) {
        const extra = list(r.extra).length ? `<div class="rule-extra">${lines(r.extra)}</div>` : '';
        html += `<li><span class="rule-id">${escape(r.id)}</span><div class="rule-text">${inline(r.text)}${extra}</div></li>`;
      }
      html += '</ol>';
      if (!query && sec.en) html += `<p class="rules-en">${inline(sec.en)}</p>`;
      section.innerHTML = html;
      body.append(section);
      if (!query) {
        const a = document.createElement('a');
        a.href = `#rules-sec-${i}`;
        a.textContent = String(sec.title ?? '').split('/')[0].trimEnd();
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
      p.textContent = `Không thấy điều luật nào khớp "${raw}".`;
      body.append(p);
    }
  }

  function render(answer) {
    data = answer && typeof answer === 'object' ? answer : null;
    draw();
  }

  function clear() {
    data = null;
    shown = null;
    $('rules-intro').replaceChildren();
    $('rules-body').replaceChildren();
    $('rules-toc').replaceChildren();
  }

  // Loaded unless this game's rules are shown, or on their way already.
  async function load() {
    const game = document.body.dataset.game;
    if (!game || game === 'select' || (shown === game && data) || loads.waiting()) return;
    // While this game's rules load, another game's are not left under its name.
    if (shown !== game) clear();
    $('rules-state').textContent = 'Đang tải luật…';
    begun = true;
    const turn = loads.begin();
    let answer;
    let failed = false;
    try {
      answer = await bridge.invoke('rules_get', { game });
    } catch (e) {
      failed = true;
      answer = e;
    }
    turn.end();
    // A newer load draws instead; an answer for a game the member has left,
    // or for a page no longer shown, is dropped, and the rules are loaded
    // afresh when they are shown again.
    if (!turn.current()) return;
    turn.drew();
    if (failed) {
      clear();
      $('rules-state').textContent = `Chưa tải được luật (${answer}). Xem trên website, mục Luật.`;
      return;
    }
    shown = game;
    $('rules-state').textContent = 'Vi phạm bị nhắc nhở, kick hoặc cấm tuỳ mức độ. Thắc mắc thì mở ticket trên Discord.';
    render(answer);
  }

  window.__rules = { render };

  $('rules-search').addEventListener('input', () => {
    if (data) draw();
  });
  // Shown, or another game while it shows: that game's rules are loaded
  // unless they are shown or on their way already.
  window.answers.whenShown('rules', () => load());
  // Shown at start: loaded a moment later, unless a game change has loaded
  // it first (a start timer that comes late, on a busy machine, would
  // otherwise load a game whose load has just failed once more).
  if (page() && !page().hidden) setTimeout(() => { if (!begun) load(); }, 500);
})();
