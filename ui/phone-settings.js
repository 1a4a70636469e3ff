// The phone card of the radio page: the member's number, opening the handset
// over the game and choosing the phone hotkey.
(() => {
  'use strict';

  const bridge = window.__ZORVIK__;
  const invoke = (name, args) =>
    bridge && bridge.invoke ? bridge.invoke(name, args) : Promise.reject('host bridge unavailable');
  const $ = (id) => document.getElementById(id);
  const MODIFIERS = new Set(['Control', 'Alt', 'Shift', 'Meta', 'AltGraph', 'OS']);

  // The member's number, the same whatever the game: the newest answer
  // draws while the main view shows, and the radio page asks again when shown.
  const loads = window.answers.loads({ anyGame: true });

  function refresh() {
    return loads.ask(() => invoke('phone_api', { method: 'GET', path: '/launcher/phone', body: null })).then((got) => {
      if (!got) return;
      if (got.ok) {
        const view = got.value;
        const number = view && typeof view === 'object' ? view.number : null;
        const has = number !== null && number !== undefined;
        $('phone-number').textContent = has ? String(number) : 'chưa có (cần căn cước)';
        $('phone-name').textContent = has && view.name ? '· ' + String(view.name) : '';
      } else {
        $('phone-number').textContent = '—';
      }
    });
  }

  function showKey() {
    return invoke('get_phone_key').then((k) => String(k), () => 'Alt+P').then((k) => {
      $('phone-key').textContent = k;
    });
  }

  let choosing = false;
  $('phone-key').addEventListener('click', () => {
    if (choosing) return;
    choosing = true;
    $('phone-key').textContent = 'Bấm tổ hợp phím…';
    const onKey = (e) => {
      e.preventDefault();
      e.stopPropagation();
      if (MODIFIERS.has(e.key) || /^(Control|Alt|Shift|Meta|OS)(Left|Right)$/.test(e.code)) return;
      window.removeEventListener('keydown', onKey, true);
      choosing = false;
      const parts = [];
      if (e.ctrlKey) parts.push('Control');
      if (e.altKey) parts.push('Alt');
      if (e.shiftKey) parts.push('Shift');
      parts.push(e.code);
      $('phone-error').textContent = '';
      invoke('set_phone_key', { key: parts.join('+') })
        .catch((err) => {
          $('phone-error').textContent = String(err);
        })
        .then(showKey);
    };
    window.addEventListener('keydown', onKey, true);
  });

  $('phone-open').addEventListener('click', () => {
    try {
      bridge?.emitTo?.('phone', 'phone-open')?.catch?.(() => {});
    } catch {
      // The handset is not reachable.
    }
  });

  try {
    bridge?.listen?.('login-complete', () => refresh())?.catch?.(() => {});
  } catch {
    // A missing bridge never stops the page.
  }

  window.answers.whenShown('radio', () => refresh());
  refresh();
  showKey();
  setInterval(refresh, 60000);
})();
