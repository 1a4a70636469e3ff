// The play page's card for the island overlay: which parts of the overlay
// show (kept in the shared local storage object `isleHud`, which the overlay
// window watches) and the button for the overlay's edit mode.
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

  // The stored object under the defaults; the overlay's own fields (its
  // position and zoom) ride along untouched.
  function read() {
    let stored = {};
    try {
      const text = window.localStorage.getItem('isleHud');
      const value = text === null ? {} : JSON.parse(text);
      if (value && typeof value === 'object' && !Array.isArray(value)) stored = value;
    } catch {
      stored = {};
    }
    return { on: true, vitals: true, ...stored };
  }
  function write(value) {
    try {
      window.localStorage.setItem('isleHud', JSON.stringify(value));
    } catch {
      // A failing store is ignored.
    }
  }

  const SWITCHES = [
    ['ihud-map', 'on', (v) => v !== false],
    ['ihud-vitals', 'vitals', (v) => v !== false],
    ['ihud-mz', 'mz', (v) => v === true],
    ['ihud-pz', 'pz', (v) => v === true],
    ['ihud-sanc', 'sanc', (v) => v === true],
  ];

  const stored = read();
  for (const [id, field, checked] of SWITCHES) {
    const box = $(id);
    box.checked = checked(stored[field]);
    box.addEventListener('change', () => {
      const value = read();
      value[field] = box.checked;
      write(value);
    });
  }

  let editing = false;
  $('ihud-edit').addEventListener('click', () => {
    invoke('isle_hud_edit', { on: !editing }).catch(() => {});
  });
  listen('hud-edit', (e) => {
    editing = !!e?.payload;
    $('ihud-edit').textContent = editing ? 'Xong' : 'Chỉnh vị trí bản đồ';
  });
})();
