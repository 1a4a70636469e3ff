// The my-dinosaur page (The Isle): the dinosaur being played as the game
// server last read it (growth, elder, diet, the ten prime conditions with what
// is still possible in this life, mutations), the server's mutation list, the
// past lives, and the end-dinosaur action with its result.
(() => {
  'use strict';

  const bridge = window.__ZORVIK__;
  const $ = (id) => document.getElementById(id);

  const PRIME_NAMES = [
    'Ghé sanctuary khi còn con non',
    'Nở từ ổ trứng của người chơi khác',
    'Ăn đủ chất (Perfect Diet: đủ cả α, β, γ)',
    'Ghé vùng đại di cư (🦕 tím trên bản đồ)',
    'Ghé 2 vùng di cư khác nhau',
    'Ghé 4 vùng tuần tra khác nhau',
    'Chưa từng bị vô sinh',
    'Chưa từng bị co giật (không ăn đồng loại)',
    'Nuôi con non lên Subadult',
    'Chơi Hypsi, Troodon, Beipi, Dryo hoặc Deino',
  ];
  const SMALL_SPECIES = ['Hypsilophodon', 'Troodon', 'Beipiaosaurus', 'Dryosaurus', 'Deinosuchus'];
  const MARK = { done: '✓', progress: '◐', todo: '·', lost: '✕' };
  // The conditions whose text is the line of zones visited in this life.
  const VISITS = [5, 6];
  const ARM_MS = 4000;
  const CHECK_MS = 2500;
  const CHECKS = 12;

  let lookup = new Map();
  let armedAt = -Infinity;
  let disarmTimer = 0;

  function el(tag, cls, ...kids) {
    const e = document.createElement(tag);
    if (cls) e.className = cls;
    for (const k of kids) if (k != null) e.append(k);
    return e;
  }

  const isNumber = (v) => typeof v === 'number' && Number.isFinite(v);
  const list = (v) => (Array.isArray(v) ? v : []);
  const pct = (v) => (isNumber(v) ? `${Math.round(v * 100)}%` : '?');
  const tenth = (v) => String(Math.round(v * 1000) / 10);

  // The state of each prime condition of `current` (numbered from 1): `done`,
  // `progress`, `todo` or `lost`, with what the member can still do.
  function primeStates(current, massPlaces) {
    const d = current && typeof current === 'object' ? current : {};
    const conditions = list(d.prime?.conditions);
    const places = list(massPlaces);
    const zones = (names, target, kind) => {
      const visited = list(names);
      if (!visited.length) return { state: 'todo', text: `0/${target}: chưa ghé vùng ${kind} nào trong đời này.` };
      return {
        state: 'progress',
        text: `Đã ghé ${visited.length}/${target}: ${visited.join(', ')}. Còn ${Math.max(0, target - visited.length)} vùng khác (ghé lại vùng cũ không tính).`,
      };
    };
    return conditions.map((met, i) => {
      const n = i + 1;
      if (met === true) return { n, state: 'done', text: 'Đã đạt' };
      switch (n) {
        case 1:
          return isNumber(d.growth) && d.growth >= 0.5
            ? { n, state: 'lost', text: `Dino đã lớn (${pct(d.growth)}): điều kiện này chỉ đạt khi còn con non.` }
            : { n, state: 'todo', text: 'Còn kịp: đưa dino tới một vùng sanctuary (vùng cho con non) trước khi lớn.' };
        case 2:
          return { n, state: 'lost', text: 'Chỉ đạt lúc mới nở: dino này không nở từ ổ trứng của người khác.' };
        case 3: {
          const diet = d.diet;
          if (!diet || typeof diet !== 'object') return { n, state: 'todo', text: 'Ăn đủ cả ba nhóm chất và giữ ở mức cao.' };
          const low = [['α tinh bột', diet.carb], ['β đạm', diet.protein], ['γ béo', diet.lipid]]
            .filter(([, v]) => isNumber(v) && v < 0.9)
            .map(([name, v]) => `${name} ${pct(v)}`);
          let text = `Đang: tinh bột ${pct(diet.carb)} · đạm ${pct(diet.protein)} · béo ${pct(diet.lipid)}.`;
          text += low.length ? ` Còn thiếu: ${low.join(', ')}.` : ' Cả ba đều cao, giữ như vậy.';
          if (diet.malnutrition === true) text += ' Đang suy dinh dưỡng.';
          return { n, state: 'progress', text };
        }
        case 4:
          return {
            n,
            state: 'todo',
            text: places.length
              ? `Đại di cư đang mở ở: ${places.join(', ')} (🦕 tím trên bản đồ). Tới đó là đạt.`
              : 'Chưa có đợt đại di cư nào đang mở: game tự mở, xem 🦕 tím trên bản đồ.',
          };
        case 5:
          return { n, ...zones(d.visits?.migration, 2, 'di cư') };
        case 6:
          return { n, ...zones(d.visits?.patrol, 4, 'tuần tra') };
        case 7:
          return { n, state: 'lost', text: 'Dino đã từng bị vô sinh: không còn đạt được trong đời này.' };
        case 8:
          return { n, state: 'lost', text: 'Dino đã từng bị co giật (ăn đồng loại): không còn đạt được trong đời này.' };
        case 9:
          return { n, state: 'todo', text: 'Nuôi một con non cùng loài (đi theo bạn) lớn tới Subadult.' };
        case 10:
          return SMALL_SPECIES.includes(d.species)
            ? { n, state: 'todo', text: 'Loài này có tính: game sẽ đánh dấu.' }
            : { n, state: 'lost', text: `Chỉ tính với Hypsi, Troodon, Beipi, Dryo, Deino; dino này là ${d.species ?? '?'}.` };
        default:
          return { n, state: 'todo', text: '' };
      }
    });
  }

  function primeSummary(current, states) {
    const met = states.filter((s) => s.state === 'done').length;
    const open = states.filter((s) => s.state === 'todo' || s.state === 'progress').length;
    if (current.prime?.eligible === true) return el('p', 'prime-yes', '✓ Đủ điều kiện prime');
    if (isNumber(current.growth) && current.growth >= 0.75)
      return el('p', null, `${met}/10 điều kiện: dino đã qua 75% growth nên không prime được nữa trong đời này.`);
    if (met + open >= 5)
      return el('p', null, `${met}/10 điều kiện (cần 5, chốt khi đạt 75% growth). Còn ${open} điều kiện có thể làm: cần thêm ${Math.max(0, 5 - met)}.`);
    return el('p', null, `${met}/10 điều kiện, chỉ còn ${open} điều kiện có thể làm: không đủ 5 để prime trong đời này.`);
  }

  function valuePart(m) {
    if (!isNumber(m.value)) return '';
    const base = isNumber(m.defaultValue) && m.defaultValue !== m.value ? `, gốc ${tenth(m.defaultValue)}%` : '';
    return ` (${tenth(m.value)}%${base})`;
  }

  function mutationChip(name, cls) {
    const m = lookup.get(String(name).toLowerCase());
    const chip = el('span', 'chip' + (cls ? ` ${cls}` : ''));
    if (!m) {
      chip.textContent = String(name);
      return chip;
    }
    chip.textContent = m.vi ? `${m.vi} · ${name}` : String(name);
    if (m.off === true) chip.classList.add('off');
    chip.title = `${name}${m.effect ? `: ${m.effect}` : ''}${valuePart(m)}${m.off === true ? ' · Server đang tắt mutation này' : ''}`;
    return chip;
  }

  function chipRow(label, names, cls) {
    const row = el('div', 'chips');
    const items = list(names);
    if (items.length) row.append(...items.map((n) => mutationChip(n, cls)));
    else row.append(el('span', 'muted small', 'Chưa có'));
    return el('div', null, el('span', 'small muted', label), row);
  }

  function drawNow(current, massPlaces) {
    const box = $('dino-now');
    if (!current || typeof current !== 'object') {
      box.replaceChildren(el('p', 'muted', 'Chưa có dữ liệu dino. Vào The Isle và chơi một lúc (cập nhật mỗi 10 giây).'));
      return;
    }
    const sign = current.female === true ? '♀' : current.female === false ? '♂' : '';
    const fill = el('i');
    fill.style.width = isNumber(current.growth) ? `${Math.round(current.growth * 100)}%` : '0%';
    const about = el('div', 'dino-block',
      el('h3', null, `${current.species ?? '?'} ${sign}`.trim()),
      el('div', 'stat', el('span', 'stat-label', 'Growth'), el('span', 'stat-value', pct(current.growth)), el('div', 'stat-track', fill)),
      el('p', 'small', Number(current.elder) > 0 ? `Elder ×${current.elder}` : 'Chưa elder'));
    const diet = current.diet;
    if (diet && typeof diet === 'object')
      about.append(el('p', 'small', `Dinh dưỡng: tinh bột ${pct(diet.carb)} · đạm ${pct(diet.protein)} · béo ${pct(diet.lipid)}` + (diet.malnutrition === true ? ' · đang suy dinh dưỡng' : '')));

    const blocks = [about];
    if (current.prime && typeof current.prime === 'object') {
      const states = primeStates(current, massPlaces);
      const items = states.map((s) => {
        const li = el('li', s.state === 'done' ? 'ok' : s.state === 'lost' ? 'lost' : null,
          el('span', 'prime-mark', MARK[s.state]),
          el('span', null, PRIME_NAMES[s.n - 1] ?? `Điều kiện ${s.n}`, s.state !== 'done' && s.text ? el('span', VISITS.includes(s.n) ? 'small muted prime-why visits' : 'small muted prime-why', s.text) : null));
        return li;
      });
      blocks.push(el('div', 'dino-block', el('h3', null, 'Prime'), primeSummary(current, states), el('ol', 'prime-list', ...items)));
    }

    const muts = current.mutations && typeof current.mutations === 'object' ? current.mutations : {};
    const mutBlock = el('div', 'dino-block', el('h3', null, 'Đột biến'), chipRow('Của dino này', muts.own));
    if (list(muts.parent).length) mutBlock.append(chipRow('Kế thừa từ bố mẹ', muts.parent, 'parent'));
    if (list(muts.elder).length) mutBlock.append(chipRow('Elder', muts.elder, 'elder'));
    mutBlock.append(chipRow('Cần mở khoá', current.unlock, 'todo'));
    blocks.push(mutBlock);
    box.replaceChildren(el('div', 'dino-grid', ...blocks));
  }

  function drawServerMutations(mutations) {
    const box = $('dino-mutations');
    const items = list(mutations).filter((m) => m && typeof m === 'object');
    if (!items.length) {
      box.replaceChildren();
      return;
    }
    const used = items.filter((m) => m.off !== true).length;
    const rows = items.map((m) => {
      const name = el('td', null, el('b', null, String(m.vi || m.name || '')));
      if (m.vi) name.append(el('div', 'small muted', String(m.name ?? '')));
      return el('tr', m.off === true ? 'off' : null, name, el('td', null, `${m.effect ?? ''}${valuePart(m)}`.trim()), el('td', null, m.off === true ? 'Server tắt' : ''));
    });
    // Drawn again at each reload: an open list stays open, and its heading
    // keeps the focus.
    const details = el('details', null,
      el('summary', null, `Mutation trên server (${used}/${items.length} được dùng)`),
      el('table', null, el('tbody', null, ...rows)));
    details.dataset.key = 'mutations';
    details.open = box.querySelector('details')?.open === true;
    window.keepFocus(box, () => box.replaceChildren(details));
  }

  function lifeLength(s) {
    if (!isNumber(s)) return '?';
    if (s >= 86400) return `${(s / 86400).toFixed(1)} ngày`;
    return `${Math.round(s / 3600)} giờ`;
  }

  function drawLives(lives) {
    const box = $('dino-lives');
    const items = list(lives).filter((l) => l && typeof l === 'object');
    if (!items.length) {
      box.replaceChildren(el('p', 'muted', 'Chưa có đời nào kết thúc.'));
      return;
    }
    const head = el('tr', null, ...['Ngày', 'Loài', 'Sống', 'Growth', 'Prime', 'Elder', 'Đột biến'].map((t) => el('th', null, t)));
    const rows = items.map((l) => {
      const at = new Date(l.at);
      const date = Number.isNaN(at.getTime()) ? '' : at.toLocaleDateString('vi-VN', { day: '2-digit', month: '2-digit', year: '2-digit' });
      const prime = l.prime === true ? '✓' : isNumber(l.primeConditions) ? `${l.primeConditions}/10` : '';
      return el('tr', null, ...[date, l.dino ?? '?', lifeLength(l.seconds), `${pct(l.growthStart)} → ${pct(l.growth)}`, prime,
        Number(l.elder) > 0 ? `×${l.elder}` : '', list(l.mutations).join(', ')].map((t) => el('td', null, String(t))));
    });
    box.replaceChildren(el('table', 'lives', el('thead', null, head), el('tbody', null, ...rows)));
  }

  const loads = window.answers.loads({ page: 'dino', game: 'theisle' });

  async function load() {
    if (!window.featureOn?.('isleDino') || document.body.dataset.game !== 'theisle') return;
    const got = await loads.ask(() => bridge.invoke('isle_dino'));
    if (!got) return;
    if (!got.ok) {
      $('dino-error').textContent = String(got.error);
      return;
    }
    const data = got.value && typeof got.value === 'object' ? got.value : {};
    lookup = new Map();
    for (const m of list(data.mutations)) if (m && typeof m === 'object' && m.name != null) lookup.set(String(m.name).toLowerCase(), m);
    const current = data.current && typeof data.current === 'object' ? data.current : null;
    drawServerMutations(data.mutations);
    drawNow(current, data.massPlaces);
    drawLives(data.lives);
    const at = current?.updatedAt ? new Date(current.updatedAt) : null;
    $('dino-updated').textContent = at && !Number.isNaN(at.getTime())
      ? `cập nhật ${at.toLocaleTimeString('vi-VN', { hour: '2-digit', minute: '2-digit', second: '2-digit' })}`
      : '';
    $('dino-error').textContent = '';
  }

  // ---- ending the dinosaur being played ----------------------------------

  const slay = $('dino-slay');
  const status = $('dino-slay-status');
  const setStatus = (text, cls) => {
    status.textContent = text;
    status.className = cls;
  };
  const wait = (ms) => new Promise((r) => setTimeout(r, ms));
  const stable = (method, body = null) => bridge.invoke('stable_api', { method, path: '/launcher/stable', body });

  async function endDino() {
    slay.disabled = true;
    setStatus('⏳ Đang kết thúc dino…', 'small');
    try {
      const reply = await stable('POST', { verb: 'slay' });
      const id = reply?.id;
      for (let i = 0; i < CHECKS; i++) {
        await wait(CHECK_MS);
        const view = await stable('GET');
        const request = list(view?.requests).find((r) => r && r.id === id);
        const detail = request?.detail ?? '';
        if (request?.status === 'done' || request?.status === 'failed') {
          setStatus(`${request.status === 'done' ? '✓' : '✕'} ${detail}`, request.status === 'done' ? 'small ok' : 'small bad');
          break;
        }
        if (request?.status === 'uncertain') {
          setStatus(`⚠ Chưa xác nhận kết quả kết thúc dino: xem trong game dino còn không trước khi bấm lại. ${detail}`, 'small warn');
          break;
        }
      }
    } catch (e) {
      setStatus(`✕ ${e}`, 'small bad');
    }
    slay.disabled = false;
    window.stableLoad?.();
  }

  slay.addEventListener('click', () => {
    const now = Date.now();
    clearTimeout(disarmTimer);
    if (now - armedAt >= ARM_MS) {
      armedAt = now;
      slay.textContent = 'Bấm lần nữa để kết thúc';
      disarmTimer = setTimeout(() => {
        slay.textContent = 'Kết thúc dino';
      }, ARM_MS);
      return;
    }
    armedAt = -Infinity;
    slay.textContent = 'Kết thúc dino';
    endDino();
  });

  window.__primeStates = primeStates;
  window.__mydino = { load };

  window.addEventListener('page-shown', (e) => {
    if (e.detail?.page === 'dino') load();
  });
  setInterval(() => {
    const page = document.querySelector('#main-view > section[data-page="dino"]');
    if (!page || page.hidden || document.hidden) return;
    load();
  }, 5000);
})();
