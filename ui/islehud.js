// The island overlay over The Isle: a north-up radar of the island around the
// member's dinosaur (tiles, zones, areas, landmarks, group mates), its caption
// plate and zone lines, and the exact vitals figures on the game's HUD dials.
// Everything comes from `isle_hud_api`, polled every second while shown.
(() => {
  'use strict';

  const bridge = window.__ZORVIK__;
  const invoke = (name, args) =>
    bridge && bridge.invoke ? bridge.invoke(name, args) : Promise.reject('host bridge unavailable');
  const listen = (event, handler) => {
    try {
      bridge?.listen?.(event, handler)?.catch?.(() => {});
    } catch {
      // A missing bridge never stops the page.
    }
  };
  const $ = (id) => document.getElementById(id);

  // ---- geometry and tables ------------------------------------------------

  // The playable square in game units (+X east, +Y south).
  const ISLAND = { minX: -505000, maxX: 607000, minY: -607000, maxY: 509000 };
  const SPAN_X = ISLAND.maxX - ISLAND.minX; // 1,112,000
  const SPAN_Y = ISLAND.maxY - ISLAND.minY; // 1,116,000
  const CENTRE = { x: 51000, y: -49000 };
  const TILES = { size: 1024, pxW: 7800, pxH: 7817, cols: 8, rows: 8 };
  const MIN_M = 150;
  const ISLAND_M = 5600;
  const DEFAULT_M = 500;
  const SIZE = 220;

  const LAYER = {
    migration: { pref: 'mz', colour: '#5ec46a' },
    patrol: { pref: 'pz', colour: '#f0a03c' },
    sanctuary: { pref: 'sanc', colour: '#3cc8c0' },
  };
  const ZONE_COLOUR = {
    boss: '#ff2d55',
    farm: '#3fbf6f',
    nocombat: '#4aa3ff',
    norule: '#e2483d',
    lowrule: '#ffb24a',
    admin: '#a86bff',
    alpha: '#ffd24a',
    mass: '#a35cff',
  };
  const KIND_ICON = { water: '💧', food: '🌿', nest: '🥚', danger: '⚠', other: '◆' };

  // Shown while the radar is moved before the game runs.
  const SAMPLE = {
    me: { x: 0, y: 0, yaw: 0, vitals: null },
    mates: [{ x: 15000, y: 9000 }],
    zones: [],
    regions: [],
    landmarks: [{ name: 'Suối', kind: 'water', x: 30000, y: -12000 }],
    hud: null,
  };

  const DPR = Math.max(1, Number(window.devicePixelRatio) || 1);
  const num = (v) => typeof v === 'number' && !Number.isNaN(v);
  const list = (v) => (Array.isArray(v) ? v : []);

  // ---- preferences ----------------------------------------------------------

  function readStored() {
    try {
      const text = window.localStorage.getItem('isleHud');
      if (text === null) return {};
      const value = JSON.parse(text);
      return value && typeof value === 'object' && !Array.isArray(value) ? value : {};
    } catch {
      return {};
    }
  }
  const readPrefs = () => ({ on: true, vitals: true, x: null, y: null, ...readStored() });
  function writePrefs() {
    try {
      window.localStorage.setItem('isleHud', JSON.stringify(prefs));
    } catch {
      // A failing store is ignored.
    }
  }

  let prefs = readPrefs();
  let rangeM = num(prefs.rangeM) && Number.isFinite(prefs.rangeM) && prefs.rangeM >= MIN_M && prefs.rangeM <= ISLAND_M ? prefs.rangeM : DEFAULT_M;
  let data = null;
  let gameZones = null;
  let editing = false;
  let sample = false;
  let failures = 0;
  let glide = null;
  let timer = null;
  let frame = null;
  let drag = null;

  // ---- the radar's elements -------------------------------------------------

  const radar = $('radar');
  const vitalsBox = $('vitals');
  const scope = document.createElement('div');
  scope.className = 'scope';
  const canvas = document.createElement('canvas');
  scope.append(canvas, vine());
  const plate = document.createElement('div');
  plate.className = 'plate';
  const events = document.createElement('div');
  events.className = 'events';
  radar.append(scope, plate, events);

  // A vine hanging over the rim: a stem with four leaves.
  function vine() {
    const ns = 'http://www.w3.org/2000/svg';
    const svg = document.createElementNS(ns, 'svg');
    svg.setAttribute('class', 'vine');
    svg.setAttribute('viewBox', '0 0 26 54');
    svg.setAttribute('aria-hidden', 'true');
    const stem = document.createElementNS(ns, 'path');
    stem.setAttribute('d', 'M14 0 C 10 12 18 22 12 34 C 9 41 13 48 12 54');
    stem.setAttribute('fill', 'none');
    stem.setAttribute('stroke', '#3f6b2c');
    stem.setAttribute('stroke-width', '2');
    svg.append(stem);
    for (const d of ['M13 9 q -10 -2 -12 6 q 8 2 12 -6', 'M15 20 q 10 -3 11 5 q -8 2 -11 -5', 'M12 33 q -10 0 -11 7 q 8 1 11 -7', 'M12 45 q 9 -1 10 6 q -7 1 -10 -6']) {
      const leaf = document.createElementNS(ns, 'path');
      leaf.setAttribute('d', d);
      leaf.setAttribute('fill', '#5d8f3a');
      svg.append(leaf);
    }
    return svg;
  }

  function place() {
    radar.style.setProperty('--size', `${SIZE}px`);
    const side = Math.round((SIZE - 10) * DPR);
    canvas.width = side;
    canvas.height = side;
    let left = num(prefs.x) ? prefs.x : window.innerWidth - SIZE - 28;
    let top = num(prefs.y) ? prefs.y : 28;
    left = Math.max(0, Math.min(left, window.innerWidth - SIZE));
    top = Math.max(0, Math.min(top, window.innerHeight - SIZE - 40));
    radar.style.left = `${left}px`;
    radar.style.top = `${top}px`;
  }

  // ---- polling and the glide ------------------------------------------------

  function viewPosition() {
    if (glide) {
      const k = Math.min(1, (performance.now() - glide.start) / 1000);
      const { from, to } = glide;
      const d = ((((to.yaw - from.yaw + 540) % 360) + 360) % 360) - 180;
      return { x: from.x + (to.x - from.x) * k, y: from.y + (to.y - from.y) * k, yaw: from.yaw + d * k };
    }
    const me = data?.me;
    if (!me || !num(me.x) || !num(me.y)) return null;
    return { x: me.x, y: me.y, yaw: num(me.yaw) ? me.yaw : 0 };
  }

  function step() {
    frame = null;
    if (!glide) return;
    if (performance.now() - glide.start >= 1000) {
      glide = null;
      draw();
      return;
    }
    draw();
    frame = requestAnimationFrame(step);
  }

  function startGlide(prev) {
    const me = data?.me;
    if (prev && me && num(me.x)) {
      glide = {
        from: { x: prev.x, y: prev.y, yaw: num(prev.yaw) ? prev.yaw : 0 },
        to: { x: me.x, y: num(me.y) ? me.y : 0, yaw: num(me.yaw) ? me.yaw : 0 },
        start: performance.now(),
      };
      if (frame === null) frame = requestAnimationFrame(step);
    } else {
      glide = null;
    }
  }

  async function poll() {
    const prev = viewPosition();
    try {
      const reply = await invoke('isle_hud_api', { zones: gameZones?.rev ?? null });
      data = reply && typeof reply === 'object' ? reply : null;
      if (data?.gameZones) gameZones = data.gameZones;
      failures = 0;
      sample = false;
      startGlide(prev);
    } catch {
      failures += 1;
      if (failures >= 2 && !sample) data = null;
    }
    render();
  }

  // ---- drawing --------------------------------------------------------------

  const images = new Map();
  function picture(path) {
    let img = images.get(path);
    if (!img) {
      img = new Image();
      img.addEventListener('load', () => render());
      img.src = path;
      images.set(path, img);
    }
    return img;
  }
  const available = (img) => img.complete && img.naturalWidth > 0;

  function draw() {
    const ctx = canvas.getContext('2d');
    if (!ctx) return;
    const w = canvas.width;
    const c = w / 2;
    const whole = rangeM >= ISLAND_M;
    const player = viewPosition();
    const centre = whole ? CENTRE : player ?? { x: 0, y: 0 };
    const scale = whole ? w / SPAN_X : c / (rangeM * 100);
    const project = (x, y) => [c + (x - centre.x) * scale, c + (y - centre.y) * scale];
    const inside = (x, y) => Math.hypot(x - c, y - c) <= c - 6 * DPR;

    ctx.clearRect(0, 0, w, w);

    // 3. the island picture
    ctx.globalAlpha = 0.8;
    if (whole || rangeM > 2500) {
      const img = picture('art/isle-map/overview.webp');
      if (available(img)) {
        const [x, y] = project(ISLAND.minX, ISLAND.minY);
        ctx.drawImage(img, x, y, SPAN_X * scale, SPAN_Y * scale);
      }
    } else {
      const h = c / scale;
      const px = (x) => ((x - ISLAND.minX) / SPAN_X) * TILES.pxW;
      const py = (y) => ((y - ISLAND.minY) / SPAN_Y) * TILES.pxH;
      const hold = (v, n) => Math.max(0, Math.min(n - 1, v));
      const c0 = hold(Math.floor(px(centre.x - h) / TILES.size), TILES.cols);
      const c1 = hold(Math.floor(px(centre.x + h) / TILES.size), TILES.cols);
      const r0 = hold(Math.floor(py(centre.y - h) / TILES.size), TILES.rows);
      const r1 = hold(Math.floor(py(centre.y + h) / TILES.size), TILES.rows);
      for (let col = c0; col <= c1; col++) {
        for (let row = r0; row <= r1; row++) {
          const img = picture(`art/isle-map/tiles/${col}-${row}.webp`);
          if (!available(img)) continue;
          const [x, y] = project(
            ISLAND.minX + ((col * TILES.size) / TILES.pxW) * SPAN_X,
            ISLAND.minY + ((row * TILES.size) / TILES.pxH) * SPAN_Y,
          );
          ctx.drawImage(img, x, y, (img.naturalWidth / TILES.pxW) * SPAN_X * scale + 1, (img.naturalHeight / TILES.pxH) * SPAN_Y * scale + 1);
        }
      }
    }
    ctx.globalAlpha = 1;

    // 4. grid
    const gridStep = whole || rangeM > 3000 ? 200000 : rangeM >= 1000 ? 50000 : 20000;
    const half = c / scale;
    ctx.beginPath();
    for (let x = Math.ceil((centre.x - half) / gridStep) * gridStep; x < centre.x + half; x += gridStep) {
      const [gx] = project(x, 0);
      ctx.moveTo(gx, 0);
      ctx.lineTo(gx, w);
    }
    for (let y = Math.ceil((centre.y - half) / gridStep) * gridStep; y < centre.y + half; y += gridStep) {
      const [, gy] = project(0, y);
      ctx.moveTo(0, gy);
      ctx.lineTo(w, gy);
    }
    ctx.strokeStyle = '#a8b39426';
    ctx.lineWidth = 1 * DPR;
    ctx.stroke();

    // 5. compass letters
    ctx.textAlign = 'center';
    ctx.textBaseline = 'middle';
    ctx.fillStyle = '#e39b2d';
    ctx.font = `700 ${11 * DPR}px "Saira Stencil", "Segoe UI", sans-serif`;
    ctx.fillText('B', c, 10 * DPR);
    ctx.fillText('Đ', w - 10 * DPR, c);
    ctx.fillText('N', c, w - 10 * DPR);
    ctx.fillText('T', 10 * DPR, c);

    // 6. range text
    ctx.fillStyle = '#a8b394aa';
    ctx.font = `${10 * DPR}px "Segoe UI"`;
    ctx.fillText(rangeText(), c, w - 24 * DPR);

    // 7.
    if (!data || !player) return;

    // 9. named areas
    for (const r of list(data.regions)) {
      if (!num(r?.x) || !num(r?.y)) continue;
      const [x, y] = project(r.x, r.y);
      const rad = (num(r.radiusM) ? r.radiusM : 0) * 100 * scale;
      if (Math.hypot(x - c, y - c) - rad > c) continue;
      ctx.beginPath();
      ctx.arc(x, y, rad, 0, Math.PI * 2);
      ctx.strokeStyle = '#9cc95a33';
      ctx.lineWidth = 1 * DPR;
      ctx.stroke();
      if (rangeM >= 1000 && inside(x, y)) {
        ctx.fillStyle = '#cfe3a8bb';
        ctx.font = `600 ${10 * DPR}px "Segoe UI"`;
        ctx.fillText(String(r.name ?? ''), x, y);
      }
    }

    // 10. the game's own zones
    for (const z of list(gameZones?.zones)) {
      const layer = LAYER[z?.kind];
      if (!layer || !prefs[layer.pref] || !z.shape || typeof z.shape !== 'object') continue;
      const shape = z.shape;
      const [x, y] = project(num(z.x) ? z.x : 0, num(z.y) ? z.y : 0);
      ctx.beginPath();
      let closed = true;
      if (num(shape.r)) {
        ctx.arc(x, y, Math.max(3 * DPR, shape.r * scale), 0, Math.PI * 2);
      } else if (num(shape.ex)) {
        const yaw = num(shape.yaw) ? shape.yaw : num(z.yaw) ? z.yaw : 0;
        const ex = shape.ex * scale;
        const ey = (num(shape.ey) ? shape.ey : shape.ex) * scale;
        const a = (yaw * Math.PI) / 180;
        const corner = (u, v) => [x + u * Math.cos(a) - v * Math.sin(a), y + u * Math.sin(a) + v * Math.cos(a)];
        const pts = [corner(-ex, -ey), corner(ex, -ey), corner(ex, ey), corner(-ex, ey)];
        ctx.moveTo(...pts[0]);
        for (const p of pts.slice(1)) ctx.lineTo(...p);
        ctx.closePath();
      } else {
        closed = false;
        const pts = list(shape.points).map(pointOf).filter(Boolean);
        pts.forEach(([px, py], i) => (i ? ctx.lineTo : ctx.moveTo).call(ctx, ...project(px, py)));
      }
      if (closed) {
        ctx.fillStyle = `${layer.colour}22`;
        ctx.fill();
      }
      ctx.strokeStyle = `${layer.colour}cc`;
      ctx.lineWidth = 1.5 * DPR;
      ctx.stroke();
    }

    // 11. the service's event and rule zones
    for (const z of list(data.zones)) {
      const colour = ZONE_COLOUR[z?.kind] ?? '#e39b2d';
      const solid = z.mass === true || z.kind === 'boss';
      ctx.beginPath();
      const pts = list(z.points).map(pointOf).filter(Boolean);
      const [zx, zy] = project(num(z.x) ? z.x : 0, num(z.y) ? z.y : 0);
      const radius = (num(z.radiusM) ? z.radiusM : 0) * 100 * scale;
      if (pts.length >= 3) {
        pts.forEach(([px, py], i) => (i ? ctx.lineTo : ctx.moveTo).call(ctx, ...project(px, py)));
        ctx.closePath();
      } else {
        ctx.arc(zx, zy, Math.max(6 * DPR, radius), 0, Math.PI * 2);
      }
      ctx.fillStyle = `${colour}33`;
      ctx.fill();
      ctx.strokeStyle = z.mass === true ? '#a35cff' : colour;
      ctx.lineWidth = (solid ? 2.5 : 1) * DPR;
      ctx.setLineDash(solid ? [] : [4 * DPR, 3 * DPR]);
      ctx.stroke();
      if (z.kind === 'alpha' && num(z.radiusM)) {
        ctx.beginPath();
        ctx.arc(zx, zy, Math.max(3 * DPR, radius / 2), 0, Math.PI * 2);
        ctx.setLineDash([3 * DPR, 3 * DPR]);
        ctx.stroke();
      }
      ctx.setLineDash([]);
      ctx.lineWidth = 1 * DPR;
    }

    // 12. landmarks
    ctx.font = `${(whole ? 10 : 13) * DPR}px "Segoe UI Emoji", "Segoe UI", sans-serif`;
    ctx.fillStyle = '#f1ead2';
    for (const m of list(data.landmarks)) {
      if (!num(m?.x) || !num(m?.y)) continue;
      const [x, y] = project(m.x, m.y);
      if (inside(x, y)) ctx.fillText(KIND_ICON[m.kind] ?? '◆', x, y);
    }

    // 13. group mates
    for (const m of list(data.mates)) {
      if (!num(m?.x) || !num(m?.y)) continue;
      let [x, y] = project(m.x, m.y);
      if (inside(x, y)) {
        diamond(ctx, x, y, 5.5 * DPR);
        ctx.fillStyle = '#e39b2d';
        ctx.fill();
        ctx.strokeStyle = '#16120a';
        ctx.lineWidth = 1.5 * DPR;
        ctx.stroke();
      } else {
        const a = Math.atan2(y - c, x - c);
        x = c + (c - 10 * DPR) * Math.cos(a);
        y = c + (c - 10 * DPR) * Math.sin(a);
        diamond(ctx, x, y, 4 * DPR);
        ctx.fillStyle = '#e39b2d99';
        ctx.fill();
      }
    }

    // 14. the player's arrow
    const [ax, ay] = project(player.x, player.y);
    ctx.save();
    ctx.translate(ax, ay);
    ctx.rotate(((player.yaw + 90) * Math.PI) / 180);
    ctx.beginPath();
    ctx.moveTo(0, -10 * DPR);
    ctx.lineTo(7 * DPR, 8 * DPR);
    ctx.lineTo(0, 4 * DPR);
    ctx.lineTo(-7 * DPR, 8 * DPR);
    ctx.closePath();
    ctx.strokeStyle = '#08110b';
    ctx.lineWidth = 2 * DPR;
    ctx.stroke();
    ctx.fillStyle = '#f1ead2';
    ctx.fill();
    ctx.restore();
  }

  function pointOf(p) {
    if (Array.isArray(p) && num(p[0]) && num(p[1])) return [p[0], p[1]];
    if (p && num(p.x) && num(p.y)) return [p.x, p.y];
    return null;
  }

  function diamond(ctx, x, y, half) {
    ctx.beginPath();
    ctx.moveTo(x, y - half);
    ctx.lineTo(x + half, y);
    ctx.lineTo(x, y + half);
    ctx.lineTo(x - half, y);
    ctx.closePath();
  }

  function rangeText() {
    if (rangeM >= ISLAND_M) return 'cả đảo';
    if (rangeM >= 1000) return `${(rangeM / 1000).toFixed(1)} km`;
    return `${Math.round(rangeM / 10) * 10} m`;
  }

  // ---- captions -------------------------------------------------------------

  function regionAt(me) {
    let best = null;
    for (const r of list(data?.regions)) {
      if (!num(r?.x) || !num(r?.y) || !num(r.radiusM)) continue;
      if (Math.hypot(me.x - r.x, me.y - r.y) / 100 > r.radiusM) continue;
      if (!best || r.radiusM < best.radiusM) best = r;
    }
    return best;
  }

  function captions() {
    const me = data.me;
    if (!me || !num(me.x) || !num(me.y)) {
      plate.replaceChildren();
      events.replaceChildren();
      return;
    }
    const region = regionAt(me);
    const where = document.createElement('small');
    where.textContent = `${(me.x / 100000).toFixed(1)}, ${(me.y / 100000).toFixed(1)} km`;
    plate.replaceChildren(document.createTextNode(region ? String(region.name ?? '') : 'Ngoài vùng'), where);

    const rank = (z) => (z?.kind === 'boss' ? 0 : z?.mass === true ? 1 : 2);
    const zones = list(data.zones)
      .map((z, i) => [z, i])
      .sort((a, b) => rank(a[0]) - rank(b[0]) || a[1] - b[1])
      .slice(0, 2)
      .map(([z]) => z);
    events.replaceChildren(
      ...zones.map((z) => {
        const d = Math.round(Math.hypot(me.x - (num(z.x) ? z.x : 0), me.y - (num(z.y) ? z.y : 0)) / 100);
        let far;
        if (num(z.radiusM) && d <= z.radiusM) far = 'bạn đang ở trong vùng';
        else if (d >= 1000) far = `${(d / 1000).toFixed(1)} km`;
        else far = `${d} m`;
        const line = document.createElement('div');
        line.textContent = `${z.title ?? ''}: ${far}`;
        return line;
      }),
    );
  }

  // ---- dial figures ---------------------------------------------------------

  const SVG = 'http://www.w3.org/2000/svg';
  function hexagon(size, left, bottom) {
    const svg = document.createElementNS(SVG, 'svg');
    svg.setAttribute('class', 'hex');
    svg.setAttribute('viewBox', '0 0 100 100');
    svg.setAttribute('width', String(size));
    svg.setAttribute('height', String(size));
    svg.style.left = `${left}px`;
    svg.style.bottom = `${bottom}px`;
    const poly = document.createElementNS(SVG, 'polygon');
    poly.setAttribute('class', 'hx');
    poly.setAttribute('points', '25,4 75,4 98,50 75,96 25,96 2,50');
    const heart = document.createElementNS(SVG, 'path');
    heart.setAttribute('class', 'sym');
    heart.setAttribute('d', 'M50 78 C 24 58 26 30 42 30 C 48 30 50 36 50 40 C 50 36 52 30 58 30 C 74 30 76 58 50 78 Z');
    svg.append(poly, heart);
    return svg;
  }

  function figures() {
    const me = data.me;
    const v = me?.vitals;
    const hud = data.hud;
    if (!v || typeof v !== 'object' || !hud || typeof hud !== 'object') {
      vitalsBox.replaceChildren();
      return;
    }
    const k = window.innerHeight / 1080;
    vitalsBox.style.setProperty('--fs', `${Math.round((hud.fontPx || 13) * k)}px`);
    const tilt = num(hud.rotate) ? hud.rotate : 0;
    const out = [];
    for (const [key, dial] of [['h', 'health'], ['s', 'stamina'], ['f', 'food'], ['t', 'thirst']]) {
      const share = v[key];
      const spot = hud[dial];
      if (!num(share) || !spot || !num(spot.x) || !num(spot.y)) continue;
      const max = v.max?.[key];
      const text = num(max) && max > 0 ? `${Math.round(share * max)}/${max}` : `${Math.round(share * 100)}%`;
      if (key === 'h') {
        const size = (num(spot.icon) ? spot.icon : 86) * k;
        out.push(hexagon(size, spot.x * k - size / 2, spot.y * k - size / 2));
      }
      const span = document.createElement('span');
      if (share <= 0.2) span.className = 'low';
      span.dataset.dial = dial;
      span.textContent = text;
      span.style.left = `${spot.x * k}px`;
      span.style.bottom = `${spot.y * k}px`;
      span.style.transform = `translate(-50%, 50%) rotate(${tilt}deg)`;
      out.push(span);
    }
    vitalsBox.replaceChildren(...out);
  }

  // ---- the whole overlay ----------------------------------------------------

  function render() {
    radar.hidden = !(data && (prefs.on || editing));
    vitalsBox.hidden = !data || prefs.vitals === false;
    if (!data) return;
    captions();
    draw();
    figures();
  }

  listen('hud-shown', () => {
    if (timer === null) timer = setInterval(poll, 1000);
    poll();
  });
  listen('hud-hidden', () => {
    if (timer !== null) clearInterval(timer);
    timer = null;
    if (frame !== null) cancelAnimationFrame(frame);
    frame = null;
    glide = null;
  });
  listen('hud-edit', (e) => {
    editing = !!e?.payload;
    document.body.classList.toggle('editing', editing);
    $('edit-bar').hidden = !editing;
    if (editing && !data) {
      sample = true;
      data = structuredClone(SAMPLE);
    } else if (!editing && sample) {
      sample = false;
      data = null;
    }
    render();
  });
  listen('hud-zoom', (e) => {
    const n = num(e?.payload) && Number.isFinite(e.payload) ? e.payload : 0;
    rangeM = Math.max(MIN_M, Math.min(ISLAND_M, rangeM * Math.pow(1.15, -n)));
    prefs = { ...readPrefs(), rangeM };
    writePrefs();
    render();
  });

  $('edit-done').addEventListener('click', () => {
    invoke('isle_hud_edit', { on: false }).catch(() => {});
  });

  radar.addEventListener('pointerdown', (e) => {
    if (!editing) return;
    drag = { dx: e.clientX - radar.offsetLeft, dy: e.clientY - radar.offsetTop };
    try {
      radar.setPointerCapture(e.pointerId);
    } catch {
      // Capture is a nicety: the drag works without it.
    }
  });
  radar.addEventListener('pointermove', (e) => {
    if (!drag) return;
    prefs.x = e.clientX - drag.dx;
    prefs.y = e.clientY - drag.dy;
    place();
    draw();
  });
  radar.addEventListener('pointerup', () => {
    if (!drag) return;
    drag = null;
    writePrefs();
  });

  window.addEventListener('storage', () => {
    prefs = readPrefs();
    place();
    render();
  });
  window.addEventListener('resize', () => {
    place();
    render();
  });

  window.__hud = {
    render(value) {
      data = value && typeof value === 'object' ? value : null;
      if (data?.gameZones) gameZones = data.gameZones;
      render();
    },
    place,
    range: () => rangeM,
    gameZonesRev: () => gameZones?.rev ?? null,
  };

  place();
})();
