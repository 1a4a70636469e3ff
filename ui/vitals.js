// The vitals page of The Isle: the dinosaur being played, every 2 seconds
// while the page shows: how fast it grows and why, its bars with how long
// food and water last, warnings, nutrients and the ten prime conditions.
(() => {
  'use strict';

  const bridge = window.__ZORVIK__;
  const invoke = (name, args) =>
    bridge && bridge.invoke ? bridge.invoke(name, args) : Promise.reject('host bridge unavailable');
  const $ = (id) => document.getElementById(id);
  const withoutErrorPrefix = (text) => String(text).replace(/^Error:\s*/, '');
  const num = (v) => typeof v === 'number' && !Number.isNaN(v);

  function el(tag, props, ...children) {
    const node = document.createElement(tag);
    for (const [k, v] of Object.entries(props || {})) {
      if (v === undefined || v === null || v === false) continue;
      if (k === 'class') node.className = v;
      else if (k === 'text') node.textContent = v;
      else node.setAttribute(k, v === true ? '' : v);
    }
    for (const c of children) if (c !== null && c !== undefined && c !== false) node.append(c);
    return node;
  }

  const ADULT = 0.75;
  const NUTRIENTS = [
    ['carb', 'Tinh bột'],
    ['protein', 'Đạm'],
    ['lipid', 'Béo'],
  ];

  let card = null;
  let cardAt = 0;
  let zonesRev = null;

  const pct = (v) => `${Math.round(v * 100)}%`;

  function dur(hours) {
    if (!Number.isFinite(hours) || hours < 0) return '';
    const m = Math.round(hours * 60);
    if (m < 60) return `${Math.max(1, m)} phút`;
    return `${Math.floor(m / 60)} giờ${m % 60 ? ` ${m % 60} phút` : ''}`;
  }

  function lasts(share, perMin) {
    if (!num(share) || !num(perMin) || !(perMin > 0)) return '';
    const left = dur(share / perMin / 60);
    return left ? `hết sau ~${left}` : '';
  }

  function bar(label, share, kind, extra) {
    if (!num(share)) return null;
    const p = Math.round(Math.min(1, Math.max(0, share)) * 100);
    const fill = el('i');
    fill.style.width = `${p}%`;
    return el(
      'div',
      { class: `vt-bar ${kind}${p <= 25 ? ' low' : ''}` },
      el('span', { class: 'muted small', text: label }),
      el('div', { class: 'vt-track' }, fill),
      el('span', { class: 'vt-n', text: `${p}%` }),
      extra ? el('span', { class: 'small muted vt-extra', text: extra }) : null,
    );
  }

  // Two decimals without trailing zeros or a trailing point: 1.50 -> 1.5, 2.00 -> 2.
  const factor = (f) => f.toFixed(2).replace(/0+$/, '').replace(/\.$/, '');

  function growthWhy(me, c) {
    const g = me?.growth;
    if (!num(g)) return { phase: '', tag: '', lines: [] };
    const adult = g >= ADULT - 0.0005;
    const lines = [];
    const grow = c?.grow;
    const diet = c?.diet;
    if (grow?.paused) lines.push({ cls: 'bad', text: '⏸ Game đang dừng lớn cho dino này (thường do bệnh, bị thương nặng hoặc sự kiện).' });
    if (!adult) {
      if (diet?.malnutrition) {
        lines.push({ cls: 'bad', text: '⚠ Suy dinh dưỡng: lớn chậm lại và mất máu dần. Ăn đúng loại thức ăn của loài để hồi các chất.' });
      }
      const f = grow?.dietFactor;
      if (num(f) && f > 0 && f < 10) {
        lines.push({ cls: f > 1.001 ? 'ok' : '', text: `Dinh dưỡng đang nhân tốc độ lớn x${factor(f)} (con số của game).` });
      }
      if (diet) {
        const lacking = NUTRIENTS.filter(([key]) => num(diet[key]) && diet[key] < 0.05).map(([, name]) => name);
        if (lacking.length) {
          lines.push({ cls: 'warn', text: `Thiếu ${lacking.join(', ')}: đủ cả 3 chất thì lớn nhanh nhất (tối đa +300%).` });
        }
      }
    } else {
      lines.push({
        cls: '',
        text: 'Đã là adult: dinh dưỡng không còn làm lớn nhanh hơn, dino lớn theo thời gian. Các chất vẫn cho buff khác (hồi máu, thể lực, lành xương…).',
      });
    }
    const area = me?.area;
    if (area && typeof area === 'object') {
      const b = num(area.below) ? area.below : 0.75;
      const left = num(area.left) ? area.left : 0;
      if (area.k === 'norule' && num(area.g) && area.g > 1) {
        if (g >= b) lines.push({ cls: '', text: `Vùng no-rule ${area.n}: chỉ lớn nhanh x${area.g} khi dưới ${pct(b)}.` });
        else if (left <= 0) lines.push({ cls: 'warn', text: `Vùng no-rule ${area.n}: đã hết phút lớn nhanh x${area.g} hôm nay.` });
        else lines.push({ cls: 'ok', text: `Vùng no-rule ${area.n}: lớn nhanh x${area.g}, còn ${left} phút hôm nay (tới ${pct(b)}).` });
      } else if (area.k === 'nocombat' && num(area.g) && area.g < 1) {
        lines.push({ cls: 'warn', text: `Vùng cấm giao tranh ${area.n}: lớn chậm x${area.g} khi ở trong vùng.` });
      } else if (area.k === 'norule') {
        lines.push({ cls: '', text: `Vùng no-rule ${area.n}: tốc độ lớn như thường.` });
      }
    }
    const rate = me?.rates?.growthPerHour;
    if (num(rate) && rate > 0) {
      const target = adult ? 1 : ADULT;
      const left = dur((target - g) / rate);
      const soon = g < 1 && left ? ` · tới ${pct(target)} sau khoảng ${left}` : '';
      lines.push({ cls: '', text: `Đang lớn ${(rate * 100).toFixed(rate < 0.01 ? 2 : 1)}%/giờ${soon} (đo trong 15 phút gần nhất).` });
    } else if (g < 1) {
      lines.push({ cls: 'muted', text: 'Đang đo tốc độ lớn (cần vài phút trong game).' });
    }
    const adultMinutes = grow?.minutes?.adult;
    if (num(adultMinutes) && adult && g < 1) {
      lines.push({ cls: 'muted', text: `Giai đoạn adult của loài này: ${adultMinutes} phút gốc (trước hệ số lớn của server).` });
    }
    if (g >= 1) return { phase: 'Đã lớn hết (100%).', tag: '100%', lines };
    if (adult) return { phase: 'Adult (từ 75%): lớn theo thời gian.', tag: 'theo thời gian', lines };
    return { phase: 'Dưới 75%: lớn theo dinh dưỡng. Prime chốt ở 75%.', tag: 'theo dinh dưỡng', lines };
  }

  function render(me) {
    const m = me && typeof me === 'object' ? me : {};
    $('vt-body').hidden = false;
    $('vt-error').hidden = true;

    $('vt-species').textContent = m.species || 'Dino';
    $('vt-weight').textContent = num(m.weightKg) && m.weightKg !== 0 ? `≈ ${m.weightKg.toLocaleString('vi-VN')} kg` : '';
    const g = num(m.growth) ? m.growth : 0;
    $('vt-growth-n').textContent = pct(g);
    $('vt-growth-bar').style.width = pct(Math.min(1, g));

    const why = growthWhy(m, card);
    $('vt-phase').textContent = why.phase;
    $('vt-phase-tag').textContent = why.tag;
    $('vt-why').replaceChildren(...why.lines.map((l) => el('li', { class: l.cls || null, text: l.text })));

    const v = m.vitals && typeof m.vitals === 'object' ? m.vitals : {};
    const rates = m.rates || {};
    $('vt-bars').replaceChildren(
      ...[
        bar('Máu', v.h, 'health'),
        bar('Thể lực', v.s, 'stamina'),
        bar('No', v.f, 'food', lasts(v.f, rates.foodPerMin)),
        bar('Nước', v.t, 'water', lasts(v.t, rates.thirstPerMin)),
        num(v.o) && v.o < 0.999 ? bar('Oxy', v.o, 'oxygen') : null,
      ].filter(Boolean),
    );
    $('vt-bleed').hidden = v.bl !== true;

    const warnings = [];
    if (num(v.f) && v.f <= 0.25) warnings.push('🍖 Sắp đói: tìm thức ăn.');
    if (num(v.t) && v.t <= 0.25) warnings.push('💧 Sắp khát: tìm nước.');
    if (num(v.o) && v.o <= 0.3) warnings.push('🫧 Sắp hết oxy: lên khỏi nước.');
    if (num(v.h) && v.h <= 0.3) warnings.push('❤ Máu thấp: nằm nghỉ ở chỗ an toàn.');
    $('vt-warn').replaceChildren(...warnings.map((w) => el('li', { class: 'bad', text: w })));
    $('nav-vitals-warn').hidden = warnings.length === 0;

    const diet = card?.diet;
    if (diet && typeof diet === 'object') {
      $('vt-diet-bars').replaceChildren(...NUTRIENTS.map(([key, name]) => bar(name, diet[key], `nut-${key}`)).filter(Boolean));
    } else {
      $('vt-diet-bars').replaceChildren(el('p', { class: 'muted small', text: 'Chưa đọc được (thẻ dino cập nhật mỗi 30 giây).' }));
    }
    const tag = $('vt-diet-tag');
    tag.textContent = diet?.malnutrition ? 'Suy dinh dưỡng' : '';
    tag.className = diet?.malnutrition ? 'vt-tag bad' : 'vt-tag';
    $('vt-diet-note').textContent =
      g < ADULT
        ? 'Dưới 75%: các chất quyết định tốc độ lớn. Ăn đủ cả 3 chất (đúng thức ăn của loài) để lớn nhanh nhất.'
        : 'Từ 75%: các chất không làm lớn nhanh hơn nữa, nhưng vẫn cho buff hồi máu, thể lực, lành xương.';

    const prime = card?.prime;
    const conditions = Array.isArray(prime?.conditions) ? prime.conditions : [];
    const cells = $('vt-prime');
    cells.className = prime?.eligible === true ? 'prime-cells eligible' : 'prime-cells';
    cells.replaceChildren(...Array.from({ length: 10 }, (_, i) => el('i', { class: conditions[i] === true ? 'on' : null })));
    const met = conditions.filter((x) => x === true).length;
    let note = '';
    if (prime) {
      if (prime.eligible === true) note = '✓ Đủ điều kiện Prime.';
      else if (g >= ADULT) note = `${met}/10: đã qua 75%, Prime đã chốt.`;
      else note = `${met}/10, cần 5 trước 75% (còn ${pct(Math.max(0, ADULT - g))}).`;
    }
    $('vt-prime-note').textContent = note;
    $('vt-updated').textContent = `Cập nhật ${new Date().toLocaleTimeString('vi-VN')}.`;
  }

  const section = document.querySelector('section.page[data-page="vitals"]');

  // The page's answers draw while it shows, the newest of each only.
  const hudLoads = window.answers.loads({ page: 'vitals', game: 'theisle' });
  const cardLoads = window.answers.loads({ page: 'vitals', game: 'theisle' });

  async function tick() {
    if (document.body.dataset.game !== 'theisle' || !section || section.hidden) return;
    if (Date.now() - cardAt > 30000) {
      cardAt = Date.now();
      cardLoads.ask(() => invoke('isle_dino')).then((got) => {
        if (got?.ok) card = got.value?.current ?? null;
      });
    }
    const got = await hudLoads.ask(() => invoke('isle_hud_api', { zones: zonesRev }));
    if (!got) return;
    if (got.ok) {
      const reply = got.value;
      const rev = reply?.gameZones?.rev;
      if (typeof rev === 'string' && rev !== '') zonesRev = rev;
      render(reply?.me);
    } else {
      $('vt-body').hidden = true;
      $('vt-error').hidden = false;
      $('vt-error').textContent = withoutErrorPrefix(got.error) || 'Chưa đọc được dino của bạn.';
    }
  }

  setInterval(tick, 2000);
  window.addEventListener('page-shown', (e) => {
    if (e.detail?.page !== 'vitals') return;
    cardAt = 0;
    tick();
  });
  $('vt-prime-open').addEventListener('click', () => window.showPage?.('dino'));

  window.__vitals = {
    growthWhy,
    render(me, c) {
      card = c ?? null;
      render(me);
    },
  };
})();
