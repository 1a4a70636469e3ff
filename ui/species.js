// The species slots card of the play page (The Isle): how many dinosaurs of
// each species live on the busiest server and how many it allows right now.
(() => {
  'use strict';

  const bridge = window.__ZORVIK__;
  const $ = (id) => document.getElementById(id);
  const card = $('species-card');

  function el(tag, cls, text) {
    const e = document.createElement(tag);
    if (cls) e.className = cls;
    if (text != null) e.textContent = text;
    return e;
  }

  const playShown = () => {
    const page = document.querySelector('#main-view > section[data-page="play"]');
    return !!page && !page.hidden;
  };
  const isNumber = (v) => typeof v === 'number' && Number.isFinite(v);

  function chip(s) {
    const count = s?.count;
    const cap = s?.cap;
    const limited = isNumber(cap);
    const closed = limited && cap === 0;
    const full = limited && !closed && isNumber(count) && count >= cap;
    const c = el('span', 'species-chip' + (closed ? ' closed' : full ? ' full' : ''));
    const figure = !limited ? String(count ?? '') : closed ? 'đóng' : `${count ?? 0}/${cap}`;
    c.append(el('b', null, String(s?.species ?? '')), el('span', null, figure));
    c.title = !limited ? 'Không giới hạn' : closed ? 'Loài này đang đóng' : full ? 'Đã đủ: chọn loài khác' : `Còn ${cap - (Number(count) || 0)} chỗ`;
    return c;
  }

  const loads = window.answers.loads({ page: 'play', game: 'theisle' });

  async function load() {
    if (document.body.dataset.game !== 'theisle' || !playShown()) return;
    const got = await loads.ask(() => bridge.invoke('isle_species'));
    if (!got) return;
    if (!got.ok) {
      card.hidden = true;
      return;
    }
    const answer = got.value;
    const servers = Array.isArray(answer?.servers) ? answer.servers.filter((s) => s && typeof s === 'object') : [];
    let best = null;
    for (const s of servers) if (!best || (Number(s.players) || 0) > (Number(best.players) || 0)) best = s;
    const species = Array.isArray(best?.species) ? best.species : [];
    card.hidden = !best || species.length === 0;
    if (!best) return;
    $('species-server').textContent = `${best.name ?? ''} · ${best.players ?? 0} người chơi`;
    $('species-list').replaceChildren(...species.map(chip));
  }

  window.__loadSpecies = load;

  setTimeout(load, 1500);
  try {
    bridge?.listen?.('state', () => load())?.catch?.(() => {});
  } catch {
    // Without the bridge the card loads on its timer alone.
  }
  window.addEventListener('page-shown', (e) => {
    if (e.detail?.page === 'play') load();
  });
  setInterval(() => {
    if (!document.hidden) load();
  }, 10000);
})();
