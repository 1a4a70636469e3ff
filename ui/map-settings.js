// The map card of the main window: opens the clan map overlay and chooses the
// global hotkey that opens and closes it in the game.
(() => {
  'use strict';

  const bridge = window.__ZORVIK__;
  const invoke = (name, args) =>
    bridge && bridge.invoke ? bridge.invoke(name, args) : Promise.reject('host bridge unavailable');
  const $ = (id) => document.getElementById(id);

  const keyButton = $('map-key');
  const keyLabel = $('map-key-label');
  const error = $('map-error');
  const MODIFIERS = new Set(['Control', 'Alt', 'Shift', 'Meta', 'AltGraph', 'OS']);

  function showKey() {
    return invoke('get_map_key').then(
      (key) => String(key),
      () => 'Alt+M',
    ).then((text) => {
      keyButton.textContent = text;
      keyLabel.textContent = text;
    });
  }

  // Control, Alt and Shift (in that order, only when held) and the key's
  // physical code; a modifier pressed alone keeps listening.
  function keyText(e) {
    const parts = [];
    if (e.ctrlKey) parts.push('Control');
    if (e.altKey) parts.push('Alt');
    if (e.shiftKey) parts.push('Shift');
    parts.push(e.code);
    return parts.join('+');
  }

  let listening = false;

  function choose() {
    if (listening) return;
    listening = true;
    keyButton.textContent = 'Bấm tổ hợp phím…';
    const onKey = (e) => {
      e.preventDefault();
      e.stopPropagation();
      if (MODIFIERS.has(e.key) || /^(Control|Alt|Shift|Meta|OS)(Left|Right)$/.test(e.code)) return;
      window.removeEventListener('keydown', onKey, true);
      listening = false;
      error.textContent = '';
      invoke('set_map_key', { key: keyText(e) })
        .catch((err) => {
          error.textContent = String(err);
        })
        .then(showKey);
    };
    window.addEventListener('keydown', onKey, true);
  }

  $('map-open').addEventListener('click', () => {
    invoke('map_toggle').catch(() => {});
  });
  keyButton.addEventListener('click', choose);

  showKey();
})();
