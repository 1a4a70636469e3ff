// The notifications page: the settings of the in-game toasts, the test toast,
// the list of the last seven days and the badge of notifications that came
// while the page was not on screen.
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

  const SWITCHES = ['system', 'personal', 'community', 'dnd', 'sound'];
  const ICON = { system: '🛠', personal: '💬', community: '🎉' };

  const section = document.querySelector('#main-view > section.page[data-page="notify"]');
  const badge = $('nav-notify-badge');
  const list = $('notify-list');
  const empty = $('notify-empty');
  const error = $('notify-error');
  const corner = $('notify-corner');
  const seconds = $('notify-seconds');

  let settings = null;
  let unseen = 0;

  const shown = () => !!section && !section.hidden;
  const two = (n) => String(n).padStart(2, '0');

  function el(tag, cls, text) {
    const node = document.createElement(tag);
    if (cls) node.className = cls;
    if (text !== undefined) node.textContent = text;
    return node;
  }

  // A stored time that none of the options offers still shows as itself.
  function showSeconds(value) {
    const text = String(value);
    seconds.querySelector('option[data-stored]')?.remove();
    if (!Array.from(seconds.options).some((o) => o.value === text)) {
      const option = el('option', '', text + ' giây');
      option.value = text;
      option.dataset.stored = '';
      seconds.append(option);
    }
    seconds.value = text;
  }

  function fill() {
    for (const key of SWITCHES) $('notify-' + key).checked = settings[key] === true;
    corner.value = String(settings.corner);
    showSeconds(settings.seconds);
  }

  function loadSettings() {
    return invoke('notify_get_settings').then(
      (s) => {
        if (!s || typeof s !== 'object') return false;
        settings = s;
        fill();
        return true;
      },
      () => false,
    );
  }

  function save() {
    if (!settings) return;
    for (const key of SWITCHES) settings[key] = $('notify-' + key).checked;
    settings.corner = corner.value;
    settings.seconds = Number(seconds.value);
    error.textContent = '';
    invoke('notify_set_settings', { settings }).catch((e) => {
      error.textContent = String(e);
    });
  }

  function timeText(at) {
    const d = new Date(at);
    if (Number.isNaN(d.getTime())) return '';
    return `${two(d.getHours())}:${two(d.getMinutes())} ${two(d.getDate())}/${two(d.getMonth() + 1)}`;
  }

  function titleText(entry) {
    const title = entry.title == null ? '' : String(entry.title);
    if (/^\p{Extended_Pictographic}/u.test(title)) return title;
    return (ICON[entry.kind] || '') + ' ' + title;
  }

  function draw(entries, fresh) {
    const rows = entries.map((entry, i) => {
      const e = entry && typeof entry === 'object' ? entry : {};
      const li = el('li');
      if (typeof e.kind === 'string' && e.kind) li.classList.add(e.kind);
      if (i < fresh) li.classList.add('new');
      li.append(el('span', 'muted small when', timeText(e.createdAt)), el('b', '', titleText(e)));
      const text = e.body == null ? '' : String(e.body);
      if (text) li.append(el('p', 'muted small', text));
      return li;
    });
    list.replaceChildren(...rows);
    empty.hidden = rows.length > 0;
  }

  // The list is drawn while any page of the main view shows, with the marks
  // of what came while the page was away: the newest load draws. The list is
  // the account's, whatever the game shown.
  const historyLoads = window.answers.loads({ anyGame: true });

  async function loadHistory(fresh = 0) {
    if (!(window.featureOn?.('notifications') ?? true)) return;
    const got = await historyLoads.ask(() => invoke('notify_history'));
    if (!got?.ok) return;
    const entries = Array.isArray(got.value?.notifications) ? got.value.notifications : [];
    draw(entries, fresh);
  }

  function drawBadge() {
    badge.hidden = unseen === 0;
    badge.textContent = unseen === 0 ? '' : unseen > 9 ? '9+' : String(unseen);
  }

  for (const key of SWITCHES) $('notify-' + key).addEventListener('change', save);
  corner.addEventListener('change', save);
  seconds.addEventListener('change', save);

  $('notify-test').addEventListener('click', () => {
    invoke('notify_test', { game: document.body.dataset.game ?? null }).catch((e) => {
      error.textContent = String(e);
    });
  });

  window.addEventListener('page-shown', (e) => {
    if (e.detail?.page !== 'notify') return;
    unseen = 0;
    drawBadge();
    loadHistory(0);
  });

  listen('notify-new', (e) => {
    const count = e?.payload;
    const away = !shown();
    if (away) unseen += typeof count === 'number' && count > 0 ? count : 1;
    drawBadge();
    loadHistory(away ? unseen : 0);
  });
  listen('login-complete', () => loadHistory());
  listen('state', (e) => {
    if (e?.payload?.features?.notifications === true && !settings) loadSettings().then(() => loadHistory());
  });

  loadSettings().then(() => loadHistory());
})();
