// The skin chest of The Isle: a two-click roll that wins a colour skin from the
// published pool, the member's skins with a two-click apply to the dino being
// played, and the pity progress toward a "glitch" skin.
(() => {
  'use strict';

  const bridge = window.__ZORVIK__;
  const $ = (id) => document.getElementById(id);

  const REGIONS = ['BodyColor', 'MarkingsColor', 'FlankColor', 'UnderbellyColor', 'Detail1Color', 'EyesColor', 'MaleDisplayColor'];
  const ARM_MS = 4000;
  const VIEW = ['GET', '/launcher/isle/gacha', null];

  let data = null;
  let armedPull = false;
  let pullTimer = null;
  let armedApply = null;
  let applyTimer = null;

  function el(tag, cls, ...kids) {
    const e = document.createElement(tag);
    if (cls) e.className = cls;
    for (const k of kids) if (k != null) e.append(k);
    return e;
  }

  const list = (v) => (Array.isArray(v) ? v : []);
  const num = (n) => (Number(n) || 0).toLocaleString('vi-VN');
  const call = (method, path, body) => bridge.invoke('gacha_api', { method, path, body });

  function rarity(key) {
    const map = data?.rarities && typeof data.rarities === 'object' ? data.rarities : {};
    const r = typeof key === 'string' && Object.hasOwn(map, key) ? map[key] : null;
    return r && typeof r === 'object' ? { label: String(r.label ?? key), color: String(r.color ?? '#9aa4b2') } : { label: String(key ?? ''), color: '#9aa4b2' };
  }

  // The published rate of one pool skin: never shown below 0.1 % while any
  // weight is positive.
  function chance(skin, pool) {
    const w = (s) => Math.max(0, Number(s?.weight) || 0);
    const total = pool.reduce((sum, s) => sum + w(s), 0);
    if (!(total > 0)) return 0;
    return Math.max(0.1, Math.round((w(skin) / total) * 1000) / 10);
  }

  function swatch(colors) {
    const box = el('div', 'gacha-swatch');
    const c = colors && typeof colors === 'object' ? colors : {};
    for (const region of REGIONS) {
      if (!Object.hasOwn(c, region) || !c[region]) continue;
      const chip = el('span');
      chip.style.background = String(c[region]);
      chip.title = region;
      box.append(chip);
    }
    return box;
  }

  function badge(key) {
    const r = rarity(key);
    const tag = el('span', 'gacha-rarity', r.label);
    tag.style.color = r.color;
    tag.style.borderColor = r.color;
    return tag;
  }

  function tile(skin, foot) {
    return el('div', 'gacha-item',
      el('div', 'gacha-head', el('b', null, String(skin.name ?? '')), badge(skin.rarity)),
      swatch(skin.colors),
      el('div', 'gacha-foot', ...foot));
  }

  function draw() {
    const d = data;
    if (!d) return;
    $('gacha-balance').textContent = num(d.balance);
    const pull = $('gacha-pull');
    if (!d.enabled) {
      $('gacha-intro').textContent = 'Hòm skin đang tắt.';
      pull.disabled = true;
      $('gacha-inventory').replaceChildren();
      $('gacha-pool').replaceChildren();
      $('gacha-pity').replaceChildren();
      return;
    }
    const cost = Number(d.pullCost) || 0;
    $('gacha-intro').textContent = `Quay 1 lần: ${num(cost)} điểm. Màu + hoa văn được áp lên dino đang chơi (mỗi skin có số lượt dùng). Đổi màu do mod server làm, không đụng vào game.`;

    const pity = Number(d.pityGlitch) || 0;
    if (pity) {
      const since = Number(d.sincePity) || 0;
      const bar = el('i');
      bar.style.width = `${Math.round(Math.min(1, since / pity) * 100)}%`;
      $('gacha-pity').replaceChildren(
        el('span', 'small', `Còn ${Math.max(0, pity - since)} lượt tới ${rarity('glitch').label} chắc chắn`),
        el('div', 'q-track', bar));
    } else {
      $('gacha-pity').replaceChildren();
    }

    const canRoll = (Number(d.balance) || 0) >= cost;
    pull.disabled = !canRoll;
    pull.title = canRoll ? '' : 'Chưa đủ điểm';
    pull.textContent = armedPull ? 'Bấm lần nữa để quay' : `Quay (${num(cost)} điểm)`;
    pull.className = armedPull ? 'primary armed' : 'primary';

    $('gacha-inv-note').textContent = d.currentSpecies ? `(đang chơi: ${d.currentSpecies})` : '(vào game để áp skin)';

    const pool = list(d.skins);
    const owned = list(d.inventory).map((entry) => {
      const skin = pool.find((s) => s && s.id === entry?.skinId) ||
        { id: entry?.skinId, name: String(entry?.skinId ?? ''), rarity: 'thuong', colors: null, fits: false, species: 'all' };
      const isArmed = armedApply !== null && armedApply === skin.id;
      const apply = el('button', isArmed ? 'primary small armed' : 'ghost small', isArmed ? 'Bấm lần nữa để áp' : 'Áp dụng');
      if (skin.fits !== true) {
        apply.disabled = true;
        apply.title = `Skin này chỉ cho ${skin.species}`;
      }
      apply.dataset.key = 'apply';
      apply.addEventListener('click', () => applySkin(skin.id));
      const owned = tile(skin, [el('span', 'small muted', `Còn ${entry?.uses ?? 0} lượt`), apply]);
      owned.dataset.key = String(skin.id);
      return owned;
    });
    const inventory = $('gacha-inventory');
    window.keepFocus(inventory, () => inventory.replaceChildren(...(owned.length ? owned : [el('p', 'muted small', 'Chưa có skin nào. Quay hòm để nhận.')])));

    $('gacha-pool-note').textContent = `(${pool.length} skin)`;
    $('gacha-pool').replaceChildren(...pool.map((s) => tile(s, [
      el('span', 'small muted', `${s.species === 'all' ? 'Mọi loài' : String(s.species ?? '')} · ${s.uses ?? 0} lượt`),
      el('span', 'small', `~${chance(s, pool)}%`),
    ])));
  }

  function render(view) {
    data = view && typeof view === 'object' ? view : null;
    draw();
  }

  // Loaded ahead at the start, and when its page shows: the newest load
  // draws while The Isle is shown. A pull or a skin applied is the member's
  // request: its answer or refusal shows whatever is loaded meanwhile, and the
  // chest loads again after it; the refusal stays over the loads that follow
  // it until the next request.
  const loads = window.answers.loads({ game: 'theisle' });
  const error = window.answers.errorLine('gacha-error');

  async function load() {
    if (!window.featureOn?.('isleGacha') || document.body.dataset.game !== 'theisle') return;
    const got = await loads.ask(() => call(...VIEW));
    if (!got) return;
    if (!got.ok) {
      error.loaded(String(got.error));
      return;
    }
    data = got.value && typeof got.value === 'object' ? got.value : null;
    error.loaded();
    draw();
  }

  async function roll() {
    if (!armedPull) {
      armedPull = true;
      clearTimeout(pullTimer);
      pullTimer = setTimeout(() => {
        if (armedPull) {
          armedPull = false;
          draw();
        }
      }, ARM_MS);
      draw();
      return;
    }
    armedPull = false;
    clearTimeout(pullTimer);
    draw();
    error.refused('');
    $('gacha-status').textContent = '';
    const got = await loads.request(() => call('POST', '/launcher/isle/gacha', null));
    if (!got.draws) return;
    if (got.ok) {
      const answer = got.value;
      const won = answer?.skin || {};
      const result = $('gacha-result');
      result.className = 'small ok-text';
      result.textContent = `🎉 Trúng: ${won.name ?? ''} (${rarity(won.rarity).label}) — còn ${answer?.usesNow ?? 0} lượt`;
    } else {
      error.refused(String(got.error));
    }
    await load();
  }

  async function applySkin(id) {
    if (armedApply !== id) {
      armedApply = id;
      clearTimeout(applyTimer);
      applyTimer = setTimeout(() => {
        if (armedApply === id) {
          armedApply = null;
          draw();
        }
      }, ARM_MS);
      draw();
      return;
    }
    armedApply = null;
    clearTimeout(applyTimer);
    draw();
    error.refused('');
    $('gacha-result').textContent = '';
    const got = await loads.request(() => call('POST', '/launcher/isle/gacha/apply', { skinId: id }));
    if (!got.draws) return;
    if (got.ok) {
      const status = $('gacha-status');
      status.className = 'small ok-text';
      status.textContent = '✓ Đã gửi đổi màu cho dino đang chơi. Màu hiện sau giây lát.';
    } else {
      error.refused(String(got.error));
    }
    await load();
  }

  window.__gacha = { load: () => load(), render };

  $('gacha-pull').addEventListener('click', roll);
  window.addEventListener('page-shown', (e) => {
    if (e.detail?.page === 'gacha') load();
  });
  setTimeout(() => load(), 3500);
})();
