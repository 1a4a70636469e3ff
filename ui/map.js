// The clan map overlay: the service's map picture with the clan's pins, here
// marks and routes, measuring, route drawing, and a direction line from the
// member's own here mark to the selected pin. Everything shown comes from the
// service through map_api; the page keeps nothing between loads.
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

  const KINDS = {
    here: { icon: '📍', name: 'Tôi ở đây' },
    rally: { icon: '🚩', name: 'Điểm hẹn' },
    base: { icon: '🏠', name: 'Căn cứ' },
    danger: { icon: '⚠️', name: 'Nguy hiểm' },
    loot: { icon: '📦', name: 'Loot' },
    vehicle: { icon: '🚗', name: 'Xe' },
    note: { icon: '📝', name: 'Ghi chú' },
    route: { icon: '〰️', name: 'Đường đi' },
  };
  const TOOLS = ['here', 'rally', 'base', 'danger', 'loot', 'vehicle', 'note', 'route', 'measure'];
  const COMPASS = ['Bắc', 'Đông Bắc', 'Đông', 'Đông Nam', 'Nam', 'Tây Nam', 'Tây', 'Tây Bắc'];
  const MAP_PATH = '/launcher/map?game=scum';
  const POLL_MS = 3000;
  const ZOOM_MIN = 0.5;
  const ZOOM_MAX = 16;
  const FONT = '"Segoe UI"';

  const canvas = $('map');
  const ctx = canvas.getContext('2d');
  const navLine = $('nav');
  const hint = $('hint');
  const warn = $('warn');
  const label = $('pin-label');
  const privateBox = $('private');
  const routeBar = $('route-bar');
  const routeLen = $('route-len');
  const errorLine = $('error');

  let reply = null;
  let picture = null;
  let pictureToken = 0;
  let base = null;
  let tool = 'here';
  let pending = [];
  let selected = null;
  let hover = null;
  const view = { zoom: 1, ox: 0, oy: 0, fitted: false };
  let shown = false;
  let timer = null;
  let drag = null;

  const iconOf = (kind) => KINDS[kind]?.icon ?? '•';
  const kindName = (kind) => KINDS[kind]?.name ?? String(kind ?? '');
  const nameOf = (pin) => (pin.label ? String(pin.label) : kindName(pin.kind));
  const dpr = () => window.devicePixelRatio || 1;
  const geometry = () => (reply && reply.map && typeof reply.map === 'object' ? reply.map : null);
  const pins = () => (reply && Array.isArray(reply.pins) ? reply.pins.filter((p) => p && typeof p === 'object') : []);

  // ---- measures --------------------------------------------------------------

  const distance = (a, b) => Math.hypot(b.x - a.x, b.y - a.y);
  function pathLength(points) {
    let sum = 0;
    for (let i = 1; i < points.length; i++) sum += distance(points[i - 1], points[i]);
    return sum;
  }
  const bearing = (a, b) => ((Math.atan2(b.x - a.x, b.y - a.y) * 180) / Math.PI + 360) % 360;
  const compass = (deg) => COMPASS[Math.round(deg / 45) % 8];
  const formatDistance = (m) => (m >= 1000 ? (m / 1000).toFixed(2) + ' km' : Math.round(m) + ' m');
  const routePoints = (pin) =>
    Array.isArray(pin.points) && pin.points.length ? pin.points : [{ x: pin.x, y: pin.y }];

  // ---- transform ---------------------------------------------------------------

  const side = () => Math.min(canvas.width, canvas.height) * view.zoom;

  function toScreen(p) {
    const m = geometry();
    const b = m.bounds;
    let u = (p.x - b.minX) / (b.maxX - b.minX);
    let v = (b.maxY - p.y) / (b.maxY - b.minY);
    if (m.flipX) u = 1 - u;
    if (m.flipY) v = 1 - v;
    const s = side();
    return { x: view.ox + u * s, y: view.oy + v * s };
  }

  function toWorld(px, py) {
    const m = geometry();
    const b = m.bounds;
    const s = side();
    let u = (px - view.ox) / s;
    let v = (py - view.oy) / s;
    if (m.flipX) u = 1 - u;
    if (m.flipY) v = 1 - v;
    return { x: b.minX + u * (b.maxX - b.minX), y: b.maxY - v * (b.maxY - b.minY) };
  }

  function canvasPoint(e) {
    const box = canvas.getBoundingClientRect();
    const d = dpr();
    return { x: (e.clientX - box.left) * d, y: (e.clientY - box.top) * d };
  }

  const mapReady = () => {
    const m = geometry();
    return !!(m && m.bounds && typeof m.bounds === 'object');
  };

  // ---- drawing -------------------------------------------------------------------

  function drawLabel(text, x, y) {
    if (!text) return;
    const d = dpr();
    ctx.font = `${12 * d}px ${FONT}`;
    ctx.textAlign = 'left';
    ctx.textBaseline = 'alphabetic';
    const w = ctx.measureText(text).width;
    ctx.fillStyle = 'rgba(0,0,0,0.65)';
    ctx.fillRect(x - 3 * d, y - 12 * d, w + 6 * d, 16 * d);
    ctx.fillStyle = '#fff';
    ctx.fillText(text, x, y);
  }

  function drawLine(points, colour, dashed, text) {
    if (!points.length) return;
    const d = dpr();
    const at = points.map(toScreen);
    ctx.save();
    ctx.strokeStyle = colour;
    ctx.lineWidth = 3 * d;
    ctx.setLineDash(dashed ? [8 * d, 6 * d] : []);
    ctx.beginPath();
    at.forEach((p, i) => (i ? ctx.lineTo(p.x, p.y) : ctx.moveTo(p.x, p.y)));
    ctx.stroke();
    ctx.setLineDash([]);
    ctx.fillStyle = colour;
    for (const p of at) {
      ctx.beginPath();
      ctx.arc(p.x, p.y, 4 * d, 0, Math.PI * 2);
      ctx.fill();
    }
    ctx.restore();
    const last = at[at.length - 1];
    drawLabel(text, last.x + 8 * d, last.y - 8 * d);
  }

  function drawGrid(m) {
    const g = Number(m.gridMeters);
    if (!(g > 0)) return;
    const b = m.bounds;
    const d = dpr();
    ctx.save();
    ctx.strokeStyle = 'rgba(255,255,255,0.12)';
    ctx.lineWidth = 1;
    ctx.fillStyle = 'rgba(255,255,255,0.45)';
    ctx.font = `${11 * d}px ${FONT}`;
    ctx.textAlign = 'left';
    ctx.textBaseline = 'alphabetic';
    for (let k = Math.ceil(b.minX / g); k * g <= b.maxX; k++) {
      const x = k * g;
      const top = toScreen({ x, y: b.maxY });
      const bottom = toScreen({ x, y: b.minY });
      ctx.beginPath();
      ctx.moveTo(top.x, top.y);
      ctx.lineTo(bottom.x, bottom.y);
      ctx.stroke();
      ctx.fillText(x / 1000 + 'km', top.x + 3, Math.max(top.y, 0) + 12 * d);
    }
    for (let k = Math.ceil(b.minY / g); k * g <= b.maxY; k++) {
      const y = k * g;
      const left = toScreen({ x: b.minX, y });
      const right = toScreen({ x: b.maxX, y });
      ctx.beginPath();
      ctx.moveTo(left.x, left.y);
      ctx.lineTo(right.x, right.y);
      ctx.stroke();
      ctx.fillText(y / 1000 + 'km', Math.max(left.x, 0) + 3, left.y - 3);
    }
    ctx.restore();
  }

  function drawPin(pin) {
    const d = dpr();
    const p = toScreen(pin);
    if (pin.id === selected && selected !== null) {
      ctx.save();
      ctx.strokeStyle = '#fee75c';
      ctx.lineWidth = 2 * d;
      ctx.beginPath();
      ctx.arc(p.x, p.y - 12 * d, 18 * d, 0, Math.PI * 2);
      ctx.stroke();
      ctx.restore();
    }
    const here = pin.kind === 'here';
    ctx.font = `${(here ? 26 : 22) * d}px "Segoe UI Emoji"`;
    ctx.textAlign = 'center';
    ctx.textBaseline = 'bottom';
    ctx.fillStyle = '#fff';
    ctx.fillText(iconOf(pin.kind), p.x, p.y);
    drawLabel(here ? String(pin.by ?? '') : nameOf(pin), p.x + 12 * d, p.y - 4 * d);
  }

  function navigation() {
    const all = pins();
    const target = selected === null ? null : all.find((p) => p.id === selected);
    if (!target) {
      navLine.hidden = true;
      return;
    }
    navLine.hidden = false;
    const start = all.find((p) => p.kind === 'here' && p.mine);
    if (!start || start === target) {
      navLine.textContent = `${iconOf(target.kind)} ${nameOf(target)} · đặt "Tôi ở đây" để chỉ đường`;
      return;
    }
    const goal = target.kind === 'route' ? routePoints(target)[0] : target;
    const deg = bearing(start, goal);
    navLine.textContent = `➜ ${nameOf(target)} · ${formatDistance(distance(start, goal))} · hướng ${compass(deg)} (${Math.round(deg)}°)`;
    if (!mapReady()) return;
    const d = dpr();
    const a = toScreen(start);
    const b = toScreen(goal);
    ctx.save();
    ctx.strokeStyle = 'rgba(254, 231, 92, 0.9)';
    ctx.lineWidth = 2 * d;
    ctx.setLineDash([6 * d, 6 * d]);
    ctx.beginPath();
    ctx.moveTo(a.x, a.y);
    ctx.lineTo(b.x, b.y);
    ctx.stroke();
    ctx.restore();
  }

  function draw() {
    ctx.clearRect(0, 0, canvas.width, canvas.height);
    if (!mapReady()) {
      navigation();
      return;
    }
    const m = geometry();
    const s = side();
    if (picture) {
      ctx.drawImage(picture, view.ox, view.oy, s, s);
    } else {
      ctx.fillStyle = 'rgba(30, 40, 35, 0.9)';
      ctx.fillRect(view.ox, view.oy, s, s);
    }
    drawGrid(m);
    const all = pins();
    for (const pin of all.filter((p) => p.kind === 'route')) {
      const points = routePoints(pin);
      drawLine(points, pin.mine ? '#5865f2' : '#57f287', false, `${pin.label || 'Đường đi'} · ${formatDistance(pathLength(points))}`);
    }
    if (pending.length) {
      const measuring = tool === 'measure';
      const points = !measuring && hover ? [...pending, hover] : pending;
      const text =
        measuring && pending.length === 2
          ? `${formatDistance(distance(pending[0], pending[1]))} · ${compass(bearing(pending[0], pending[1]))}`
          : formatDistance(pathLength(pending));
      drawLine(points, '#fee75c', true, text);
    }
    for (const pin of all.filter((p) => p.kind !== 'route')) drawPin(pin);
    navigation();
  }

  function resize() {
    const d = dpr();
    canvas.width = Math.max(1, Math.round(canvas.clientWidth * d));
    canvas.height = Math.max(1, Math.round(canvas.clientHeight * d));
    if (!view.fitted) {
      const s = Math.min(canvas.width, canvas.height);
      view.ox = (canvas.width - s) / 2;
      view.oy = (canvas.height - s) / 2;
    }
  }

  function centreOn(p) {
    const at = toScreen(p);
    view.ox += canvas.width / 2 - at.x;
    view.oy += canvas.height / 2 - at.y;
    view.fitted = true;
    draw();
  }

  // ---- side panel ------------------------------------------------------------------

  function el(tag, props, ...children) {
    const node = document.createElement(tag);
    for (const [k, v] of Object.entries(props || {})) {
      if (v === undefined || v === null || v === false) continue;
      if (k === 'class') node.className = v;
      else if (k === 'text') node.textContent = v;
      else node.setAttribute(k, v);
    }
    for (const c of children) if (c !== null && c !== undefined && c !== false) node.append(c);
    return node;
  }

  function panel() {
    const clan = reply && reply.clan && typeof reply.clan === 'object' ? reply.clan : null;
    $('clan').textContent = clan ? `[${clan.tag ?? ''}] ${clan.name ?? ''}` : 'Chưa có clan: pin chỉ mình bạn thấy';
    const m = geometry();
    warn.hidden = !(m && m.calibrated === false);
    const all = pins();
    const mine = all.filter((p) => p.mine && p.kind !== 'here').length;
    $('count').textContent = `(${mine}/${reply?.maxPins ?? ''} của bạn)`;
    const order = [...all].sort((a, b) => {
      const ha = a.kind === 'here';
      const hb = b.kind === 'here';
      if (ha !== hb) return ha ? 1 : -1;
      if (ha) return 0;
      return String(a.kind ?? '').localeCompare(String(b.kind ?? ''));
    });
    const rows = order.map((pin) => {
      const here = pin.kind === 'here';
      const name = (here ? `${pin.by ?? ''} ở đây` : nameOf(pin)) + (pin.shared === false ? ' 🔒' : '');
      const sideText = pin.kind === 'route' ? formatDistance(pathLength(routePoints(pin))) : String(pin.by ?? '');
      const row = el('li', { class: pin.id === selected && selected !== null ? 'selected' : null, 'data-key': String(pin.id) },
        el('span', { class: 'pin-icon', text: iconOf(pin.kind) }),
        el('span', { class: 'pin-name', text: name }),
        el('span', { class: 'pin-side', text: sideText }));
      if (pin.canDelete) {
        const del = el('button', { class: 'pin-delete', title: 'Xoá', text: '✕', 'data-key': 'delete' });
        del.addEventListener('click', (e) => {
          e.stopPropagation();
          removePin(pin);
        });
        row.append(del);
      }
      row.addEventListener('click', () => {
        selected = selected === pin.id ? null : pin.id;
        if (mapReady()) centreOn(pin.kind === 'route' ? routePoints(pin)[0] : pin);
        panel();
        draw();
      });
      return row;
    });
    window.keepFocus($('pins'), () => $('pins').replaceChildren(...rows));
  }

  // ---- service -------------------------------------------------------------------

  const isEmpty = (v) =>
    v === null || v === undefined || v === '' || (typeof v === 'object' && Object.keys(v).length === 0);

  function api(method, path, body) {
    errorLine.textContent = '';
    return invoke('map_api', { method, path, body: body === undefined ? null : body }).catch((e) => {
      errorLine.textContent = String(e);
      throw e;
    });
  }

  function pictureAddress(image) {
    if (!image.startsWith('/')) return Promise.resolve(image);
    if (base !== null) return Promise.resolve(base + image);
    return invoke('api_base').then((b) => {
      base = String(b).replace(/\/$/, '');
      return base + image;
    });
  }

  function loadPicture(image) {
    const token = ++pictureToken;
    picture = null;
    if (typeof image !== 'string' || !image) return;
    pictureAddress(image).then(
      (src) => {
        if (token !== pictureToken) return;
        const img = new Image();
        img.onload = () => {
          if (token !== pictureToken) return;
          picture = img;
          draw();
        };
        img.src = src;
      },
      () => {},
    );
  }

  function fetchMap() {
    return api('GET', MAP_PATH, null).then(
      (next) => {
        if (!next || typeof next !== 'object') return;
        const before = geometry()?.image;
        reply = next;
        const image = geometry()?.image;
        if (image !== before) loadPicture(image);
        panel();
        draw();
      },
      () => {},
    );
  }

  function pinBody(kind, point, points) {
    const body = { game: 'scum', kind, label: label.value.trim(), x: point.x, y: point.y };
    if (points) body.points = points.map((p) => ({ x: p.x, y: p.y }));
    body.visibility = privateBox.checked ? 'private' : 'clan';
    return body;
  }

  function placePin(point) {
    api('POST', '/launcher/map/pins', pinBody(tool, point)).then(
      (answer) => {
        if (isEmpty(answer)) return;
        label.value = '';
        fetchMap();
      },
      () => {},
    );
  }

  // Only a number or a plain word goes into the path: any other character
  // would change which service path the request reaches.
  const safeId = (id) =>
    (typeof id === 'number' && Number.isFinite(id)) || (typeof id === 'string' && /^[A-Za-z0-9_-]+$/.test(id));

  function removePin(pin) {
    if (!safeId(pin.id)) {
      errorLine.textContent = 'Không xoá được pin này: mã pin không hợp lệ.';
      return;
    }
    api('DELETE', '/launcher/map/pins/' + String(pin.id), null).then(
      (answer) => {
        if (isEmpty(answer)) return;
        if (selected === pin.id) selected = null;
        fetchMap();
      },
      () => {},
    );
  }

  // ---- tools ---------------------------------------------------------------------

  function hideRoute() {
    pending = [];
    routeBar.hidden = true;
  }

  function drawTools() {
    const buttons = TOOLS.map((t) => {
      const b = el('button', { class: t === tool ? 'active' : null, 'data-tool': t, 'data-key': t, text: t === 'measure' ? '📏 Đo' : `${KINDS[t].icon} ${KINDS[t].name}` });
      b.addEventListener('click', () => {
        tool = t;
        hideRoute();
        drawTools();
        draw();
      });
      return b;
    });
    window.keepFocus($('tools'), () => $('tools').replaceChildren(...buttons));
    hint.textContent =
      tool === 'route'
        ? 'Bấm từng điểm trên đường đi, rồi Lưu đường'
        : tool === 'measure'
          ? 'Bấm 2 điểm để đo khoảng cách và hướng'
          : 'Bấm lên bản đồ để đặt: ' + KINDS[tool].name;
  }

  function useTool(point) {
    if (tool === 'measure') {
      pending = pending.length < 2 ? [...pending, point] : [point];
      draw();
    } else if (tool === 'route') {
      pending = [...pending, point];
      if (pending.length >= 2) {
        routeBar.hidden = false;
        routeLen.textContent = formatDistance(pathLength(pending));
      }
      draw();
    } else {
      placePin(point);
    }
  }

  $('route-save').addEventListener('click', () => {
    if (pending.length < 2) return;
    api('POST', '/launcher/map/pins', pinBody('route', pending[0], pending)).then(
      (answer) => {
        if (isEmpty(answer)) return;
        hideRoute();
        label.value = '';
        fetchMap();
      },
      () => {},
    );
  });
  $('route-cancel').addEventListener('click', () => {
    hideRoute();
    draw();
  });

  // ---- mouse -----------------------------------------------------------------------

  canvas.addEventListener('mousedown', (e) => {
    if (e.button > 2) return;
    const at = canvasPoint(e);
    drag = { x: at.x, y: at.y, ox: view.ox, oy: view.oy, moved: false };
  });
  canvas.addEventListener('contextmenu', (e) => e.preventDefault());
  window.addEventListener('mousemove', (e) => {
    const ready = mapReady();
    const at = canvasPoint(e);
    if (ready) hover = toWorld(at.x, at.y);
    if (drag) {
      const dx = at.x - drag.x;
      const dy = at.y - drag.y;
      if (drag.moved || Math.abs(dx) + Math.abs(dy) > 4) {
        drag.moved = true;
        canvas.classList.add('dragging');
        view.ox = drag.ox + dx;
        view.oy = drag.oy + dy;
        view.fitted = true;
      }
    }
    if (ready) draw();
  });
  window.addEventListener('mouseup', (e) => {
    if (!drag) return;
    const moved = drag.moved;
    drag = null;
    canvas.classList.remove('dragging');
    if (!moved && e.target === canvas && mapReady() && e.button === 0) {
      const at = canvasPoint(e);
      useTool(toWorld(at.x, at.y));
    }
  });
  canvas.addEventListener(
    'wheel',
    (e) => {
      e.preventDefault();
      const old = view.zoom;
      const next = Math.min(ZOOM_MAX, Math.max(ZOOM_MIN, e.deltaY < 0 ? old * 1.2 : old / 1.2));
      const at = canvasPoint(e);
      view.ox = at.x - ((at.x - view.ox) * next) / old;
      view.oy = at.y - ((at.y - view.oy) * next) / old;
      view.zoom = next;
      view.fitted = true;
      draw();
    },
    { passive: false },
  );

  // ---- showing and hiding ------------------------------------------------------------

  function stopPolling() {
    shown = false;
    if (timer !== null) clearInterval(timer);
    timer = null;
  }

  function close() {
    stopPolling();
    invoke('map_toggle').catch(() => {});
  }

  $('close').addEventListener('click', close);
  window.addEventListener('keydown', (e) => {
    if (e.key === 'Escape') close();
  });

  listen('map-shown', () => {
    shown = true;
    if (timer !== null) clearInterval(timer);
    fetchMap();
    timer = setInterval(() => {
      if (shown && document.visibilityState === 'visible') fetchMap();
    }, POLL_MS);
  });
  listen('map-hidden', stopPolling);

  window.addEventListener('resize', () => {
    resize();
    draw();
  });

  drawTools();
  resize();
  invoke('get_map_key').then(
    (key) => {
      $('key').textContent = String(key ?? '');
    },
    () => {},
  );
})();
