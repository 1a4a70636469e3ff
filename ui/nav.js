// The side bar of the main window: showing a page, the remembered page, the
// side-bar headings, and the service's feature switches as body classes.
(() => {
  'use strict';

  const PAGES = ['play', 'radio', 'map', 'mods', 'tips', 'notify', 'stable', 'voice', 'skin', 'rules', 'ranks', 'shop',
    'gacha', 'dino', 'deaths', 'report', 'vitals', 'features'];
  const FEATURES = ['radio', 'phone', 'map', 'tips', 'spawnCode', 'notifications', 'queue', 'stable', 'voice', 'isleMap',
    'isleShop', 'isleDino', 'isleReport', 'isleGacha'];

  const bridge = window.__ZORVIK__;
  const body = document.body;
  const nav = document.getElementById('nav');

  const store = {
    get(key) {
      try {
        return window.localStorage.getItem(key);
      } catch {
        return null;
      }
    },
    set(key, value) {
      try {
        window.localStorage.setItem(key, value);
      } catch {
        // A failing store is ignored.
      }
    },
  };

  const buttons = () => Array.from(nav.querySelectorAll('button[data-page]'));
  const activeButton = () => nav.querySelector('button[data-page].active');

  function show(key) {
    if (!PAGES.includes(key)) key = 'play';
    const before = activeButton()?.dataset.page;
    for (const b of buttons()) b.classList.toggle('active', b.dataset.page === key);
    for (const section of document.querySelectorAll('#main-view > section.page'))
      section.hidden = section.dataset.page !== key;
    // The page area scrolls as one: another page opens at its top, not where
    // the last one was left.
    if (key !== before) {
      const main = document.getElementById('main');
      if (main) main.scrollTop = 0;
    }
    const label = activeButton()?.querySelector('.nav-label');
    document.getElementById('tb-page').textContent = label ? label.textContent : '';
    store.set('page', key);
  }

  function featureOn(name) {
    return !body.classList.contains('off-' + name);
  }

  function applyFeatures(f) {
    if (!f || typeof f !== 'object') return;
    for (const name of FEATURES) body.classList.toggle('off-' + name, f[name] === false);
    const feature = activeButton()?.dataset.feature;
    if (feature && !featureOn(feature)) show('play');
  }

  // A heading whose items are all hidden is marked empty.
  function groups() {
    let heading = null;
    let counted = false;
    const close = () => {
      if (heading) heading.classList.toggle('empty', !counted);
    };
    for (const child of Array.from(nav.children)) {
      if (child.classList.contains('nav-group')) {
        close();
        heading = child;
        counted = false;
      } else if (heading && getComputedStyle(child).display !== 'none') {
        counted = true;
      }
    }
    close();
  }

  function pageFitsGame() {
    const games = activeButton()?.dataset.games;
    const game = body.dataset.game;
    if (games && game && !games.split(/\s+/).includes(game)) show('play');
  }

  window.showPage = show;
  window.featureOn = featureOn;
  window.pageFitsGame = pageFitsGame;

  nav.addEventListener('click', (e) => {
    const button = e.target.closest('button[data-page]');
    if (button && nav.contains(button)) show(button.dataset.page);
  });

  new MutationObserver(groups).observe(body, { attributes: true, attributeFilter: ['class', 'data-game'] });
  groups();

  try {
    bridge?.listen?.('state', (e) => applyFeatures(e?.payload?.features))?.catch?.(() => {});
  } catch {
    // Without the bridge the load-time switches stay.
  }
  try {
    bridge?.invoke?.('get_state')?.then((s) => applyFeatures(s?.features), () => {});
  } catch {
    // As above.
  }

  show(store.get('page') || 'play');
  const feature = activeButton()?.dataset.feature;
  if (feature && !featureOn(feature)) show('play');
})();
