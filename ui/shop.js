// The points shop of The Isle: balance, how points are earned, perks, today's
// quests, the items with a two-click purchase, the points history and the
// orders waiting for staff; also the side-bar badge and the title-bar chip.
(() => {
  'use strict';

  const bridge = window.__ZORVIK__;
  const $ = (id) => document.getElementById(id);

  const ICONS = { stableSlot: '🦖', skinCredit: '🎨', queuePriority: '⏩', custom: '🛠' };
  const STATUS = { pending: 'đang chờ', done: 'xong', refunded: 'đã hoàn điểm' };
  const ARM_MS = 4000;

  let data = null;
  let armed = null;
  let armTimer = null;

  function el(tag, cls, ...kids) {
    const e = document.createElement(tag);
    if (cls) e.className = cls;
    for (const k of kids) if (k != null) e.append(k);
    return e;
  }

  const list = (v) => (Array.isArray(v) ? v : []);
  const num = (n) => (Number(n) || 0).toLocaleString('vi-VN');
  const dateText = (t) => new Date(t).toLocaleString('vi-VN', { day: '2-digit', month: '2-digit', hour: '2-digit', minute: '2-digit' });
  const lookup = (map, key) => (typeof key === 'string' && Object.hasOwn(map, key) ? map[key] : undefined);

  function earnText(d) {
    if (!d.enabled) return 'Shop đang tắt. Điểm vẫn được giữ.';
    const e = d.earn || {};
    const prizes = list(e.eventPrizes);
    let t = `Kiếm điểm: ${e.perHour}/giờ chơi (tối đa ${e.maxHoursPerDay} giờ mỗi ngày`;
    if (Number(e.massBonus) > 1) t += `; giờ chơi trong đợt đại di cư được tính x${e.massBonus}`;
    t += `), ${e.perLifeDay}/ngày dino sống được (tính khi dino chết, tối đa ${e.maxLifeDays} ngày), sự kiện: `;
    t += `${prizes.join(' / ')} cho top ${prizes.length}, ${e.eventScored} cho người có điểm`;
    if (e.bossPrize) t += `; hạ boss: ${e.bossPrize} điểm chia theo sát thương`;
    return t + '. Gõ !diem trong game để xem điểm.';
  }

  function perksText(p) {
    if (!p || typeof p !== 'object') return '';
    const parts = [];
    if (p.stableSlots) parts.push(`${p.stableSlots} ô chuồng mua thêm`);
    if (p.skinCredits) parts.push(`${p.skinCredits} lượt đổi màu`);
    const until = p.priorityUntil ? Date.parse(p.priorityUntil) : NaN;
    if (until > Date.now()) parts.push(`ưu tiên hàng chờ tới ${dateText(until)}`);
    return parts.length ? `Bạn đang có: ${parts.join(' · ')}` : '';
  }

  function badgeText(balance) {
    return balance > 999 ? `${Math.floor(balance / 1000)}k` : String(balance);
  }

  function questRow(q) {
    const unit = q.kind === 'play' ? ' giờ' : q.kind === 'mass' ? ' phút' : '';
    const need = Number(q.need) || 0;
    const width = need ? Math.round(Math.min(1, (Number(q.have) || 0) / need) * 100) : 0;
    const bar = el('i');
    bar.style.width = `${width}%`;
    return el('li', q.done ? 'done' : null,
      el('span', null, q.done ? '✅' : '▫️'),
      el('span', null, `${q.label ?? ''} (${q.have ?? 0}/${q.need ?? 0}${unit})`),
      el('div', 'q-track', bar),
      el('b', 'q-pts', `+${q.points ?? 0}`));
  }

  function itemTile(item, d) {
    const affordable = (Number(d.balance) || 0) >= (Number(item.price) || 0);
    const isArmed = armed !== null && armed === item.id;
    const button = el('button', isArmed ? 'primary small' : 'ghost small', isArmed ? 'Bấm lần nữa để mua' : `${num(item.price)} điểm`);
    button.disabled = !d.enabled || !affordable;
    if (!affordable) button.title = 'Chưa đủ điểm';
    button.dataset.key = 'buy';
    button.addEventListener('click', () => buy(item.id));
    const tile = el('div', 'shop-item',
      el('span', 'shop-icon', lookup(ICONS, item.kind) ?? '🪙'),
      el('div', 'shop-text', el('b', null, String(item.name ?? '')), el('span', 'small muted', String(item.description ?? '')), el('div', null, button)));
    tile.dataset.key = String(item.id);
    return tile;
  }

  function draw() {
    const d = data;
    if (!d) return;
    const balance = Number(d.balance) || 0;
    $('shop-balance').textContent = num(balance);
    $('tb-points-n').textContent = num(balance);
    const badge = $('nav-shop-badge');
    badge.hidden = balance === 0;
    badge.textContent = balance === 0 ? '' : badgeText(balance);
    $('tb-points').hidden = d.enabled !== true;

    $('shop-earn').textContent = earnText(d);
    $('shop-perks').textContent = perksText(d.perks);

    const quests = list(d.quests?.list);
    $('shop-quests').hidden = quests.length === 0;
    if (quests.length) {
      const [y, m, day] = String(d.quests.day ?? '').split('-');
      $('shop-quests-day').textContent = `(${day}/${m}/${y})`;
      $('shop-quests-list').replaceChildren(...quests.map(questRow));
    }

    const items = $('shop-items');
    window.keepFocus(items, () => items.replaceChildren(...list(d.items).map((item) => itemTile(item, d))));

    const history = list(d.history);
    $('shop-history').replaceChildren(...(history.length
      ? history.map((h) => {
        const delta = Number(h.delta) || 0;
        return el('li', null,
          el('span', delta > 0 ? 'plus' : 'minus', (delta > 0 ? '+' : '') + num(delta)),
          el('span', null, String(h.reason ?? '')),
          el('span', 'small muted', dateText(h.at)));
      })
      : [el('li', 'muted', 'Chưa có.')]));

    const orders = list(d.orders);
    $('shop-orders').replaceChildren(...(orders.length
      ? orders.map((o) => el('li', 'order',
        el('span', null, String(o.item ?? '')),
        el('span', `small muted status-${o.status}`, lookup(STATUS, o.status) ?? String(o.status ?? '')),
        el('span', 'small muted', dateText(o.at))))
      : [el('li', 'muted', 'Không có.')]));
  }

  function render(view) {
    data = view && typeof view === 'object' ? view : null;
    draw();
  }

  // The balance shows on every page of The Isle (the title bar's points, the
  // side bar's badge), the rest on the shop page. A purchase is the member's
  // request: its answer or refusal shows whatever is loaded meanwhile, and
  // the shop loads again after it; the refusal stays over the loads that
  // follow it until the next purchase.
  const loads = window.answers.loads({ game: 'theisle' });
  const error = window.answers.errorLine('shop-error');

  async function load() {
    if (!window.featureOn?.('isleShop') || document.body.dataset.game !== 'theisle') return;
    const got = await loads.ask(() => bridge.invoke('isle_shop', { itemId: null }));
    if (!got) return;
    if (!got.ok) {
      error.loaded(String(got.error));
      return;
    }
    data = got.value && typeof got.value === 'object' ? got.value : null;
    error.loaded();
    draw();
  }

  function disarm() {
    armed = null;
    clearTimeout(armTimer);
    armTimer = null;
  }

  async function buy(id) {
    if (armed !== id) {
      disarm();
      armed = id;
      armTimer = setTimeout(() => {
        if (armed === id) {
          armed = null;
          draw();
        }
      }, ARM_MS);
      draw();
      return;
    }
    disarm();
    draw();
    error.refused('');
    const got = await loads.request(() => bridge.invoke('isle_shop', { itemId: id }));
    if (!got.draws) return;
    if (got.ok) {
      const status = $('shop-status');
      status.className = 'small ok-text';
      status.textContent = `✓ ${got.value?.message ?? ''}`;
    } else {
      error.refused(String(got.error));
    }
    await load();
  }

  window.__shop = { load: () => load(), render };

  // Its page loads it; any page of The Isle does while it is not drawn (the
  // title bar's points, the side bar's badge).
  window.answers.whenShown(null, ({ page, game }) => {
    if (page === 'shop' || (game === 'theisle' && !loads.fitsDrawn())) load();
  });
  $('tb-points').addEventListener('click', () => window.showPage?.('shop'));
  setTimeout(() => load(), 3500);
})();
