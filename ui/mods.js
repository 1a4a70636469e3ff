// The SCUM mods page: the server's required mods and their download, the
// reinstall button, the community translation card, and the two indicators
// kept current on every page (the dock's mods line and the side-bar badge).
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

  const STATE = {
    checking: 'Đang kiểm tra…',
    ok: 'Đã đủ mod',
    syncing: 'Đang tải mod…',
    waiting: 'Thoát game để cập nhật mod',
    no_game: 'Không tìm thấy thư mục SCUM',
    error: 'Lỗi cài mod',
  };

  // One decimal below 10 MiB, none from there on.
  function mb(bytes) {
    const n = Number(bytes) || 0;
    const v = n / 1048576;
    return `${v.toFixed(n < 10485760 ? 1 : 0)} MB`;
  }

  let names = [];
  let vh = null;

  function showProgress(name, percent) {
    const pct = Number(percent) || 0;
    $('mods-progress').hidden = false;
    $('mods-bar').style.width = `${pct}%`;
    $('mods-progress-text').textContent = `Đang tải ${name ?? ''}: ${pct}%`;
  }

  function render(s) {
    if (!s || typeof s !== 'object') return;
    const rows = Array.isArray(s.mods) ? s.mods : [];
    names = rows.map((m) => m.name);
    renderVietHoa(s);

    const mods = rows.filter((m) => m.kind !== 'locres');
    const wanted = mods.filter((m) => m.enabled === true);
    const missing = wanted.filter((m) => m.installed === false).length;
    const word = Object.hasOwn(STATE, s.state) ? STATE[s.state] : null;

    $('mods-state').textContent = word ?? String(s.state ?? '');
    $('mods-error').textContent = s.state === 'error' || s.state === 'waiting' ? (s.detail ?? '') : '';
    $('mods-empty').hidden = mods.length > 0 || s.state === 'checking';

    const progressing = s.state === 'syncing' && wanted.some((m) => m.name === s.current);
    if (progressing) showProgress(s.current, s.percent ?? 0);
    else $('mods-progress').hidden = true;

    const line = $('mods-line');
    if (!wanted.length) {
      line.hidden = true;
    } else {
      line.hidden = false;
      line.className = missing > 0 ? 'small warn-text' : 'small ok-text';
      line.textContent =
        missing > 0
          ? `🧩 ${word ?? ''} (${wanted.length - missing}/${wanted.length} mod)`
          : `🧩 Đã cài ${wanted.length} mod của server`;
    }

    const reinstall = $('mods-reinstall');
    reinstall.hidden = !wanted.length || s.state === 'checking' || s.state === 'no_game';
    reinstall.disabled = s.state === 'syncing' || s.state === 'waiting';

    const badge = $('nav-mods-state');
    badge.hidden = missing === 0;
    badge.textContent = missing === 0 ? '' : String(missing);

    $('mods-list').replaceChildren(
      ...mods.map((m) =>
        el(
          'li',
          null,
          el(
            'div',
            { class: 'row' },
            el(
              'span',
              null,
              el('b', { text: m.name ?? '' }),
              ' ',
              el('span', { class: 'muted small', text: `v${m.version ?? ''} · ${mb(m.size)}` }),
            ),
            el('span', { class: 'muted small', text: 'Bắt buộc' }),
          ),
          m.description ? el('p', { class: 'muted small', text: m.description }) : null,
          m.installed
            ? el('p', { class: 'small ok-text', text: '✓ Đã cài' })
            : el('p', { class: 'small muted', text: 'Chưa cài' }),
        ),
      ),
    );
  }

  function renderVietHoa(s) {
    const rows = Array.isArray(s.mods) ? s.mods : [];
    vh = rows.find((m) => m.kind === 'locres') ?? null;
    const enabled = !!vh?.enabled;
    const installed = !!vh?.installed;
    const busy = enabled && !installed;

    let status;
    if (!vh) status = s.state === 'checking' ? 'Đang kiểm tra…' : 'Server chưa có bản tiếng Việt.';
    else if (enabled && installed) status = '✓ Đã cài tiếng Việt. Mở game là thấy menu tiếng Việt.';
    else if (enabled) {
      if (s.state === 'waiting') status = 'Thoát game để cài tiếng Việt.';
      else if (s.state === 'no_game') status = 'Không tìm thấy thư mục SCUM.';
      else if (s.state === 'error') status = `Lỗi: ${s.detail ?? ''}`;
      else status = 'Đang cài tiếng Việt…';
    } else status = 'Chưa cài. Game đang dùng ngôn ngữ bạn chọn trong game.';

    const line = $('vh-status');
    line.textContent = status;
    line.className =
      enabled && installed ? 'small ok-text' : s.state === 'error' && enabled ? 'small warn-text' : 'small muted';
    $('vh-version').textContent = vh ? `Bản dịch ${vh.version ?? ''} · ${mb(vh.size)}` : '';

    const install = $('vh-install');
    install.hidden = enabled;
    install.disabled = !vh;
    const remove = $('vh-remove');
    remove.hidden = !enabled;
    remove.disabled = busy && s.state === 'syncing';
  }

  async function setVietHoa(wish) {
    if (!vh) return;
    const install = $('vh-install');
    const remove = $('vh-remove');
    install.disabled = true;
    remove.disabled = true;
    $('vh-status').textContent = wish ? 'Đang cài tiếng Việt…' : 'Đang gỡ tiếng Việt…';
    try {
      await invoke('mods_set_optional', { id: vh.id, enabled: wish });
    } catch (e) {
      $('vh-status').textContent = String(e);
      install.disabled = false;
      remove.disabled = false;
    }
  }

  $('vh-install').addEventListener('click', () => setVietHoa(true));
  $('vh-remove').addEventListener('click', () => setVietHoa(false));

  $('mods-reinstall').addEventListener('click', async () => {
    const button = $('mods-reinstall');
    button.disabled = true;
    $('mods-state').textContent = 'Đang cài lại mod…';
    try {
      await invoke('mods_reinstall', { game: 'scum' });
    } catch (e) {
      $('mods-error').textContent = String(e);
      button.disabled = false;
    }
  });

  $('viet-hoa-open').addEventListener('click', () => {
    invoke('open_viet_hoa').catch(() => {});
  });

  // A progress event applies to the status drawn before it: one that comes
  // while a newer status waits for its frame is applied after that draw.
  const view = window.zorvikNewestStatus(render);
  listen('mods-status', (e) => view.offer(e?.payload));
  listen('mods-progress', (e) => {
    const p = e?.payload || {};
    view.after(p.name, () => {
      if (vh && p.name === vh.name) {
        $('vh-status').textContent = `Đang cài tiếng Việt… ${Number(p.percent) || 0}%`;
      } else if (names.includes(p.name)) {
        showProgress(p.name, p.percent);
      }
    });
  });

  invoke('mods_info').then(view.offerFirst, () => {});
})();
