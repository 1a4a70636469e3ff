// The Isle's translation card on the play page: install, remove and
// reinstall the optional Vietnamese translation of The Isle.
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

  // One decimal below 10 MiB, none from there on.
  function mb(bytes) {
    const n = Number(bytes) || 0;
    return `${(n / 1048576).toFixed(n < 10485760 ? 1 : 0)} MB`;
  }

  let vh = null;

  function render(s) {
    if (!s || typeof s !== 'object') return;
    const rows = Array.isArray(s.mods) ? s.mods : [];
    vh = rows.find((m) => m.kind === 'locres') ?? null;
    const card = $('isle-vh');
    if (!vh) {
      card.hidden = true;
      return;
    }
    card.hidden = false;
    const enabled = !!vh.enabled;
    const installed = !!vh.installed;
    const busy = enabled && !installed;

    let status;
    if (enabled && installed) status = '✓ Đã cài. Mở The Isle là thấy tiếng Việt.';
    else if (enabled) {
      if (s.state === 'waiting') status = 'Thoát game để cài tiếng Việt.';
      else if (s.state === 'no_game') status = 'Không tìm thấy thư mục The Isle trong thư viện Steam.';
      else if (s.state === 'error') status = `Lỗi: ${s.detail ?? ''}`;
      else status = 'Đang cài tiếng Việt…';
    } else status = 'Chưa cài. Game đang dùng ngôn ngữ bạn chọn trong game.';
    const line = $('isle-vh-status');
    line.textContent = status;
    line.className =
      enabled && installed ? 'small ok-text' : s.state === 'error' && enabled ? 'small warn-text' : 'small muted';
    $('isle-vh-version').textContent = `bản ${vh.version ?? ''} · ${mb(vh.size)}`;

    const install = $('isle-vh-install');
    install.hidden = enabled;
    install.disabled = false;
    const remove = $('isle-vh-remove');
    remove.hidden = !enabled;
    remove.disabled = busy && s.state === 'syncing';
    const repair = $('isle-vh-repair');
    repair.hidden = !enabled || s.state === 'no_game';
    repair.disabled = s.state === 'syncing' || s.state === 'waiting';
  }

  async function set(wish) {
    if (!vh) return;
    const install = $('isle-vh-install');
    const remove = $('isle-vh-remove');
    install.disabled = true;
    remove.disabled = true;
    $('isle-vh-status').textContent = wish ? 'Đang cài tiếng Việt…' : 'Đang gỡ tiếng Việt…';
    try {
      await invoke('mods_set_optional', { id: vh.id, enabled: wish });
    } catch (e) {
      $('isle-vh-status').textContent = String(e);
      install.disabled = false;
      remove.disabled = false;
    }
  }

  $('isle-vh-install').addEventListener('click', () => set(true));
  $('isle-vh-remove').addEventListener('click', () => set(false));
  $('isle-vh-repair').addEventListener('click', async () => {
    const button = $('isle-vh-repair');
    button.disabled = true;
    $('isle-vh-status').textContent = 'Đang cài lại tiếng Việt…';
    try {
      await invoke('mods_reinstall', { game: 'theisle' });
    } catch (e) {
      $('isle-vh-status').textContent = String(e);
      button.disabled = false;
    }
  });

  // Drawn once per frame, the newest status only; a progress event applies to
  // the status drawn before it.
  const view = window.zorvikNewestStatus(render);
  listen('isle-mods-status', (e) => view.offer(e?.payload));
  listen('mods-progress', (e) => {
    const p = e?.payload || {};
    view.after(p.name, () => {
      if (vh && p.name === vh.name) $('isle-vh-status').textContent = `Đang cài tiếng Việt… ${Number(p.percent) || 0}%`;
    });
  });

  window.__isleVh = { render };

  invoke('isle_mods_info').then(view.offerFirst, () => {});
})();
