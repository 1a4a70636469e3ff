// The skin editor of The Isle: a colour for each of the ten regions and a
// pattern, shown on the 3D model when it can be (else on the drawing), palettes
// kept on this machine, the launcher's share code and the game's own skin code,
// and applying the colours to the dinosaur being played through the stable.
(() => {
  'use strict';

  const $ = (id) => document.getElementById(id);
  const Art = window.DinoArt;
  const FIELDS = Art.FIELDS;
  const FALLBACK = Art.FALLBACK;

  const LABELS = {
    BodyColor: 'Thân',
    MarkingsColor: 'Hoa văn',
    FlankColor: 'Hông',
    UnderbellyColor: 'Bụng',
    Detail1Color: 'Sọc lưng',
    EyesColor: 'Mắt',
    MaleDisplayColor: 'Màu khoe (con đực)',
    TeethColor: 'Răng, sừng',
    MouthColor: 'Miệng',
    ClawsColor: 'Móng',
  };
  const PRESET_FIELDS = ['BodyColor', 'MarkingsColor', 'FlankColor', 'UnderbellyColor', 'Detail1Color', 'EyesColor', 'MaleDisplayColor'];
  const PRESETS = [
    ['Rừng rậm', '#3f5b2e #1d2a16 #5d7a3c #b7b07a #2b3a1f #d8a630 #a3361f'],
    ['Sa mạc', '#b38a52 #6e4f2a #c9a36a #eadbb7 #8a6338 #e0b13c #c4552a'],
    ['Tuyết', '#d9dde0 #8c959c #bfc6cc #f4f6f7 #7d868d #5fa8d3 #4a6f8a'],
    ['Bóng đêm', '#1b1d22 #0a0b0d #2a2d35 #4a4d57 #3b2f5c #e6d24a #5b2a86'],
    ['Rực lửa', '#8e2a12 #2a0d07 #c4521c #f0b26a #5a1a0b #ffd34a #f2a01f'],
    ['Đầm lầy', '#4c4f2f #262817 #6a6b3e #9c9a6a #33361f #c6c24a #3f7a5a'],
  ].map(([name, list]) => {
    const hex = list.split(' ');
    return [name, Object.fromEntries(PRESET_FIELDS.map((f, i) => [f, hex[i]]))];
  });
  const SPECIES = ['Tyrannosaurus', 'Allosaurus', 'Carnotaurus', 'Ceratosaurus', 'Omniraptor', 'Troodon', 'Herrerasaurus',
    'Dilophosaurus', 'Gallimimus', 'Beipiaosaurus', 'Hypsilophodon', 'Dryosaurus', 'Tenontosaurus', 'Pachycephalosaurus',
    'Maiasaura', 'Triceratops', 'Diabloceratops', 'Stegosaurus', 'Pteranodon', 'Deinosuchus'];
  // The game's order of the colours in its skin code.
  const GAME_ORDER = ['MaleDisplayColor', 'MarkingsColor', 'BodyColor', 'FlankColor', 'UnderbellyColor', 'TeethColor', 'MouthColor',
    'ClawsColor', 'Detail1Color', 'EyesColor'];
  const SHARE = /^THLV1-(\d{1,2})-([0-9a-f]{60})$/i;
  const OLD_CODE = /^[A-Za-z]+\d+(\.\d+)+/;
  const HEX = /^#[0-9a-f]{6}$/;

  // ---- storage (a failing store is ignored) -------------------------------

  function readJSON(key, fallback) {
    try {
      const text = localStorage.getItem(key);
      return text === null ? fallback : JSON.parse(text);
    } catch {
      return fallback;
    }
  }

  function writeJSON(key, value) {
    try {
      localStorage.setItem(key, JSON.stringify(value));
    } catch {
      // private storage or quota: the value lives for this page only
    }
  }

  const plain = (v) => (v && typeof v === 'object' && !Array.isArray(v) ? v : null);

  // Only "#rrggbb" values of the ten fields count; anything else is no colour.
  function cleanColours(v) {
    const out = {};
    const src = plain(v);
    if (!src) return out;
    for (const f of FIELDS) if (typeof src[f] === 'string' && HEX.test(src[f])) out[f] = src[f];
    return out;
  }

  function readMeta() {
    const m = plain(readJSON('skinMeta', null)) ?? {};
    return {
      bIsFemale: m.bIsFemale === true,
      SkinVariation: typeof m.SkinVariation === 'number' && Number.isFinite(m.SkinVariation) && m.SkinVariation >= 0 ? m.SkinVariation : 0,
    };
  }

  const storedPattern = readJSON('skinPattern', 0);
  let colours = plain(readJSON('skinColors', null)) ? cleanColours(readJSON('skinColors', null)) : { ...FALLBACK };
  let pattern = Number.isInteger(storedPattern) && storedPattern >= 0 ? storedPattern : 0;
  let meta = readMeta();
  let palettes = plain(readJSON('skinPalettes', null)) ?? {};
  let species = 'Tyrannosaurus';
  let viewer = null; // promise of the 3D viewer, made on first use
  let failed3d = false;
  let previewTicket = 0;
  let current = null; // species of the dinosaur being played, from the stable view
  let applying = false;

  const colourOf = (f) => colours[f] ?? FALLBACK[f];
  const linearColours = () => Object.fromEntries(FIELDS.map((f) => [f, Art.hexToLinear(colourOf(f))]));

  function el(tag, cls, ...kids) {
    const e = document.createElement(tag);
    if (cls) e.className = cls;
    for (const k of kids) if (k != null) e.append(k);
    return e;
  }

  // ---- species and patterns -----------------------------------------------

  function speciesList() {
    const table = plain(window.SKIN3D_SPECIES) ?? {};
    return [...new Set([...Object.keys(table), ...SPECIES])].sort();
  }

  function patternCount(s) {
    const n3d = window.Skin3D?.patternCount?.(s);
    if (Number.isInteger(n3d) && n3d > 0) return n3d;
    const listed = plain(window.SKIN3D_SPECIES)?.[s]?.patterns;
    if (Array.isArray(listed) && listed.length > 0) return listed.length;
    return 3;
  }

  function drawSpecies() {
    const select = $('skin-species');
    select.replaceChildren(...speciesList().map((s) => {
      const o = el('option', null, s);
      o.value = s;
      return o;
    }));
    select.value = species;
  }

  function drawPatterns() {
    const n = patternCount(species);
    if (pattern >= n) pattern = 0;
    const select = $('skin-pattern');
    select.replaceChildren(...Array.from({ length: n }, (_, k) => {
      const o = el('option', null, `Mẫu ${k + 1}`);
      o.value = String(k);
      return o;
    }));
    select.value = String(pattern);
  }

  // ---- colour rows --------------------------------------------------------

  function setColour(field, hex) {
    colours = { ...colours, [field]: hex };
    const picker = $(`skin-${field}`);
    if (picker) {
      picker.value = hex;
      picker.parentElement.querySelector('.skin-hex').value = hex;
    }
    writeJSON('skinColors', colours);
    drawPreview();
  }

  function drawFields() {
    $('skin-fields').replaceChildren(...FIELDS.map((f) => {
      const picker = el('input');
      picker.type = 'color';
      picker.id = `skin-${f}`;
      picker.value = colourOf(f);
      const hex = el('input', 'skin-hex');
      hex.maxLength = 7;
      hex.spellcheck = false;
      hex.autocomplete = 'off';
      hex.setAttribute('aria-label', `${LABELS[f]} (mã màu)`);
      hex.value = colourOf(f);
      picker.addEventListener('input', () => setColour(f, picker.value.toLowerCase()));
      hex.addEventListener('change', () => {
        let t = hex.value.trim();
        if (!t.startsWith('#')) t = `#${t}`;
        t = t.toLowerCase();
        if (HEX.test(t)) setColour(f, t);
        else hex.value = colourOf(f);
      });
      return el('label', 'skin-field', picker, el('span', null, LABELS[f]), hex);
    }));
  }

  // ---- preview ------------------------------------------------------------

  function pageVisible() {
    const section = document.querySelector('#main-view > section[data-page="skin"]');
    return !!section && !section.hidden && !!section.offsetParent;
  }

  function credit() {
    try {
      return new URL(window.__buildConfig?.skinViewerBase).host || 'trình xem skin';
    } catch {
      return 'trình xem skin';
    }
  }

  function fail3d(e) {
    failed3d = true;
    $('skin-3d').hidden = true;
    $('skin-art').hidden = false;
    const message = e && typeof e === 'object' && 'message' in e ? e.message : String(e);
    $('skin-3d-state').textContent = `Không mở được hình 3D (${message}), đang dùng hình vẽ.`;
    viewer?.then((v) => v?.dispose?.()).catch(() => {});
  }

  async function drawPreview() {
    const linear = linearColours();
    $('skin-art').innerHTML = Art.svg(species, linear, { title: species });
    const skin3d = window.Skin3D;
    const can = pageVisible() && !failed3d && !!skin3d?.supported?.(species);
    $('skin-3d').hidden = !can;
    $('skin-art').hidden = can;
    const ticket = ++previewTicket;
    const state = $('skin-3d-state');
    if (!can) {
      state.textContent = failed3d ? 'Không mở được hình 3D, đang dùng hình vẽ.' : '';
      return;
    }
    try {
      if (!viewer) {
        state.textContent = 'Đang tải mô hình 3D (lần đầu mỗi loài khoảng 16 MB)…';
        viewer = Promise.resolve().then(() => skin3d.viewer($('skin-3d')));
      }
      const v = await viewer;
      if (failed3d) return;
      if (ticket === previewTicket) state.textContent = 'Đang tải mô hình 3D…';
      await v.show({ species, pattern, colors: linear });
      if (ticket === previewTicket && !failed3d) state.textContent = `Kéo để xoay, cuộn để phóng to. Mô hình: ${credit()}`;
    } catch (e) {
      if (!failed3d) fail3d(e);
    }
  }

  // ---- palettes -----------------------------------------------------------

  function allPalettes() {
    const out = PRESETS.map(([name, c]) => [name, c]);
    for (const [name, c] of Object.entries(palettes)) {
      const i = out.findIndex(([n]) => n === name);
      if (i >= 0) out[i] = [name, c];
      else out.push([name, c]);
    }
    return out;
  }

  function drawPalettes() {
    $('skin-presets').replaceChildren(...allPalettes().map(([name, c]) => {
      const set = cleanColours(c);
      const swatches = el('span', 'swatches', ...['BodyColor', 'FlankColor', 'MarkingsColor', 'MaleDisplayColor'].map((f) => {
        const s = el('span');
        s.style.background = set[f] ?? FALLBACK[f];
        return s;
      }));
      const b = el('button', 'ghost small skin-preset', swatches, name);
      b.title = `Dùng bảng màu ${name}`;
      b.addEventListener('click', () => {
        colours = { ...colours, ...set };
        writeJSON('skinColors', colours);
        drawFields();
        drawPreview();
      });
      return b;
    }));
  }

  // ---- codes --------------------------------------------------------------

  function exportCode() {
    return `THLV1-${pattern}-${FIELDS.map((f) => colourOf(f).slice(1)).join('')}`;
  }

  function exportGameCode() {
    const code = { bIsFemale: meta.bIsFemale, SkinVariation: meta.SkinVariation, PatternIndex: pattern };
    for (const f of GAME_ORDER) {
      const c = Art.hexToLinear(colourOf(f));
      code[f] = { R: c.r, G: c.g, B: c.b, A: 1 };
    }
    return JSON.stringify(code);
  }

  function readGameCode(text) {
    let data;
    try {
      data = JSON.parse(text);
    } catch {
      return { error: 'Mã game không đọc được (JSON lỗi). Chép lại cả đoạn từ { đến }.' };
    }
    if (!plain(data)) return { error: 'Mã game không hợp lệ.' };
    const lower = (o) => {
      const m = new Map();
      for (const [k, v] of Object.entries(o)) if (!m.has(k.toLowerCase())) m.set(k.toLowerCase(), v);
      return m;
    };
    const keys = lower(data);
    const read = {};
    let glitch = false;
    for (const f of FIELDS) {
      const value = plain(keys.get(f.toLowerCase()));
      if (!value) continue;
      const ch = lower(value);
      const channel = (name) => {
        const raw = ch.get(name);
        const v = typeof raw === 'number' ? raw : NaN;
        if (!Number.isFinite(v) || v < 0 || v > 1) glitch = true;
        return Number.isFinite(v) ? Math.min(1, Math.max(0, v)) : 0;
      };
      read[f] = Art.linearToHex({ r: channel('r'), g: channel('g'), b: channel('b') });
    }
    if (Object.keys(read).length === 0) return { error: 'Mã game không có màu nào (cần BodyColor, MarkingsColor…).' };
    const notes = [];
    if (glitch) notes.push('Mã có giá trị màu ngoài 0–1 (skin glitch): đã đưa về màu thường, server cũng không cho dùng skin glitch.');
    const index = keys.get('patternindex');
    let p = Number.isInteger(index) && index >= 0 ? index : 0;
    if (p >= patternCount(species)) {
      notes.push(`Loài ${species} không có hoa văn ${p + 1}: dùng hoa văn 1.`);
      p = 0;
    }
    const variation = keys.get('skinvariation');
    return {
      colours: read,
      pattern: p,
      meta: {
        bIsFemale: keys.get('bisfemale') === true,
        SkinVariation: typeof variation === 'number' && Number.isFinite(variation) && variation >= 0 ? variation : 0,
      },
      note: notes.length ? notes.join(' ') : null,
    };
  }

  function importCode(input) {
    const text = String(input ?? '').trim();
    const share = SHARE.exec(text);
    let note = null;
    if (share) {
      pattern = Number(share[1]);
      const digits = share[2].toLowerCase();
      colours = Object.fromEntries(FIELDS.map((f, i) => [f, `#${digits.slice(i * 6, i * 6 + 6)}`]));
    } else if (text.startsWith('{')) {
      const game = readGameCode(text);
      if (game.error) return { error: game.error };
      colours = { ...colours, ...game.colours };
      pattern = game.pattern;
      meta = game.meta;
      writeJSON('skinMeta', meta);
      note = game.note;
    } else if (OLD_CODE.test(text)) {
      return { error: 'Đây là mã kiểu cũ (trước đợt đổi skin 2026), game hiện không dùng nữa. Mở bảng tuỳ chỉnh trong game, xuất mã mới (dạng {…}) rồi dán vào đây.' };
    } else {
      return { error: 'Mã không hợp lệ. Dán mã THLV1-… của launcher hoặc mã game dạng {…}.' };
    }
    writeJSON('skinColors', colours);
    writeJSON('skinPattern', pattern);
    drawFields();
    drawPatterns();
    drawPreview();
    return { note };
  }

  window.__skinCode = { exportCode, exportGameCode, importCode };

  async function exportTo(code, what) {
    const field = $('skin-code');
    field.value = code;
    // The line drops the colour of an earlier request's result.
    const status = $('skin-status');
    try {
      await navigator.clipboard.writeText(code);
      status.className = 'small';
      status.textContent = `Đã chép ${what}.`;
    } catch {
      field.select();
      status.className = 'small';
      status.textContent = `${what[0].toUpperCase()}${what.slice(1)} ở ô bên cạnh: bấm Ctrl+C để chép.`;
    }
  }

  // ---- the stable view ----------------------------------------------------

  function onStableView(view) {
    view = plain(view) ?? {};
    const playing = plain(view.current);
    current = typeof playing?.species === 'string' && playing.species ? playing.species : null;
    if (current && current !== species && speciesList().includes(current)) {
      species = current;
      drawSpecies();
      drawPatterns();
      drawPreview();
    }
    $('skin-current').textContent = current ? `Đang chơi: ${current}` : 'Vào game để áp màu lên dino';
    $('skin-apply').disabled = applying || !current;
    const status = $('skin-status');
    const request = (Array.isArray(view.requests) ? view.requests : []).find((r) => plain(r) && r.verb === 'skin');
    const detail = request?.detail ?? '';
    if (!request) {
      status.className = 'small';
      status.textContent = '';
    } else if (request.status === 'pending' || request.status === 'sent') {
      status.className = 'small';
      status.textContent = '⏳ Đang đổi màu…';
    } else if (request.status === 'uncertain') {
      status.className = 'small warn-text';
      status.textContent = `⚠ Chưa xác nhận kết quả đổi màu: nhìn dino trong game trước khi áp lại. ${detail}`;
    } else if (request.status === 'done') {
      status.className = 'small ok-text';
      status.textContent = `✓ ${detail}`;
    } else {
      status.className = 'small error';
      status.textContent = `✕ ${detail}`;
    }
  }

  // ---- wiring -------------------------------------------------------------

  $('skin-species').addEventListener('change', () => {
    species = $('skin-species').value;
    drawPatterns();
    drawPreview();
  });
  $('skin-pattern').addEventListener('change', () => {
    pattern = Number($('skin-pattern').value);
    writeJSON('skinPattern', pattern);
    drawPreview();
  });
  $('skin-save').addEventListener('click', () => {
    const name = `Của tôi ${Object.keys(palettes).length + 1}`;
    palettes = { ...palettes, [name]: Object.fromEntries(FIELDS.map((f) => [f, colourOf(f)])) };
    writeJSON('skinPalettes', palettes);
    drawPalettes();
    $('skin-status').className = 'small';
    $('skin-status').textContent = `Đã lưu "${name}" trên máy này.`;
  });
  $('skin-export').addEventListener('click', () => exportTo(exportCode(), 'mã launcher'));
  $('skin-export-game').addEventListener('click', () => exportTo(exportGameCode(), 'mã game (dán vào ô nhập mã trong bảng tuỳ chỉnh của game)'));
  $('skin-import').addEventListener('click', () => {
    const result = importCode($('skin-code').value);
    $('skin-error').textContent = result.error ?? '';
    if (!result.error) {
      $('skin-status').className = 'small';
      $('skin-status').textContent = 'Đã nạp mã màu.' + (result.note ? ` ${result.note}` : '');
    }
  });
  $('skin-apply').addEventListener('click', async () => {
    $('skin-error').textContent = '';
    applying = true;
    $('skin-apply').disabled = true;
    try {
      // Its refusal is said on this page, not on the stable's.
      await window.stableAsk?.({ verb: 'skin', colors: linearColours(), patternIndex: pattern }, (text) => {
        $('skin-error').textContent = text;
      });
    } finally {
      applying = false;
      $('skin-apply').disabled = !current;
    }
  });
  window.addEventListener('stable-view', (e) => onStableView(e.detail));
  window.addEventListener('skin3d-ready', () => {
    drawSpecies();
    drawPatterns();
    drawPreview();
  });
  // Announced once the page is on screen, so the viewer sizes itself on a
  // visible page.
  window.addEventListener('page-shown', (e) => {
    if (e.detail?.page !== 'skin') return;
    window.stableLoad?.();
    drawPreview();
  });

  drawFields();
  drawPalettes();
  drawSpecies();
  drawPatterns();
  drawPreview();
})();
