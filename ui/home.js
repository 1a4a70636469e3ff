// The home cards of The Isle's play page: the dinosaur being played (growth,
// prime conditions, the next step) and the member's points.
(() => {
  'use strict';

  const bridge = window.__ZORVIK__;
  const $ = (id) => document.getElementById(id);

  function el(tag, cls, ...kids) {
    const e = document.createElement(tag);
    if (cls) e.className = cls;
    for (const k of kids) if (k != null) e.append(k);
    return e;
  }

  const playShown = () => {
    const page = document.querySelector('#main-view > section[data-page="play"]');
    return !!page && !page.hidden;
  };

  // Each card's answer draws only while The Isle's play page shows, and only
  // the newest of its loads; a failure hides the card.
  const dinoLoads = window.answers.loads({ page: 'play', game: 'theisle' });
  const pointsLoads = window.answers.loads({ page: 'play', game: 'theisle' });

  async function ask(loads, name, args) {
    const got = await loads.ask(() => bridge.invoke(name, args));
    return got && { value: got.ok ? got.value : null };
  }

  async function drawDino() {
    const card = $('home-dino');
    if (!window.featureOn?.('isleDino')) {
      card.hidden = true;
      return;
    }
    const got = await ask(dinoLoads, 'isle_dino');
    if (!got) return;
    const answer = got.value;
    const cur = answer && typeof answer === 'object' ? answer.current : null;
    if (!cur || typeof cur !== 'object') {
      card.hidden = true;
      return;
    }
    card.hidden = false;
    $('home-dino-species').textContent = cur.species ? String(cur.species) : 'Dino';
    const meta = [];
    if (cur.female === true) meta.push('♀ cái');
    else if (cur.female === false) meta.push('♂ đực');
    if (Number(cur.elder)) meta.push(`Elder ×${cur.elder}`);
    $('home-dino-meta').textContent = meta.join(' · ');

    const g = typeof cur.growth === 'number' && Number.isFinite(cur.growth) ? cur.growth : 0;
    $('home-dino-growth').style.width = `${Math.min(1, Math.max(0, g)) * 100}%`;
    $('home-dino-growth-n').textContent = `${Math.round(g * 100)}%`;

    const conditions = Array.isArray(cur.prime?.conditions) ? cur.prime.conditions : [];
    const eligible = cur.prime?.eligible === true;
    const met = conditions.filter((c) => c === true).length;
    const cells = $('home-dino-prime');
    cells.classList.toggle('eligible', eligible);
    cells.replaceChildren(...Array.from({ length: 10 }, (_, i) => el('i', conditions[i] === true ? 'on' : null)));
    $('home-dino-prime-n').textContent = `${met}/10`;

    $('home-dino-next').textContent = eligible
      ? '✓ Đủ điều kiện Prime.'
      : g >= 0.75
        ? 'Đã qua 75%: điều kiện Prime đã chốt cho đời này.'
        : `Cần ${Math.max(0, 5 - met)} điều kiện nữa trước 75% growth. Xem từng điều kiện ở Dino của tôi.`;
  }

  async function drawPoints() {
    const card = $('home-points');
    if (!window.featureOn?.('isleShop')) {
      card.hidden = true;
      return;
    }
    const got = await ask(pointsLoads, 'isle_shop', { itemId: null });
    if (!got) return;
    const shop = got.value;
    if (!shop || typeof shop !== 'object' || shop.enabled === false) {
      card.hidden = true;
      return;
    }
    card.hidden = false;
    // Figures in the Vietnamese grouping; a missing one reads 0.
    const figure = (v) => (Number(v) || 0).toLocaleString('vi-VN');
    const balance = figure(shop.balance);
    $('home-points-n').textContent = balance;
    $('tb-points-n').textContent = balance;
    $('tb-points').hidden = false;
    const earn = shop.earn && typeof shop.earn === 'object' ? shop.earn : {};
    $('home-points-earn').textContent = `${figure(earn.perHour)}/giờ chơi`
      + (Number(earn.massBonus) > 1 ? ` (x${earn.massBonus} trong đợt đại di cư)` : '')
      + `, ${figure(earn.perLifeDay)}/ngày dino sống được, thưởng sự kiện.`;
    const history = Array.isArray(shop.history) ? shop.history.slice(0, 3) : [];
    $('home-points-last').replaceChildren(...history.map((h) => {
      const delta = Number(h?.delta) || 0;
      return el('li', null,
        el('span', delta > 0 ? 'plus' : 'minus', (delta > 0 ? '+' : '') + delta.toLocaleString('vi-VN')),
        el('span', null, String(h?.reason ?? '')));
    }));
  }

  function refresh() {
    if (document.body.dataset.game !== 'theisle' || !playShown()) return;
    drawDino();
    drawPoints();
  }

  window.__home = { refresh };

  $('home-dino-open').addEventListener('click', () => window.showPage?.('dino'));
  $('home-points-open').addEventListener('click', () => window.showPage?.('shop'));
  window.addEventListener('page-shown', (e) => {
    if (e.detail?.page === 'play') refresh();
  });
  window.addEventListener('servers', refresh);
  refresh();
})();
