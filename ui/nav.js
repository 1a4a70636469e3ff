// The side bar of the main window: showing a page, the remembered page, the
// side-bar headings, and the service's feature switches as body classes.
//
// The page the member sees is announced on `window` as the event `page-shown`
// (detail: {page, game, again}) each time it changes: another page shown, the
// main view coming up (a sign-in, a start signed in, a game chosen), the game
// changing or a switch the page shows changing while it shows, and a click on
// the side bar's button of the page shown (the member asks for it again;
// `again` is true then, and for a switch's change: the page was on screen all
// along, and what the member was writing on it stays). The switches a page
// shows are those of its button, its section and the parts in it
// (`data-feature`), and those its script draws by itself (the section's
// `data-switches`); any other switch changing leaves it alone. It comes after
// the page's section is on screen and never when nothing changed, so that a
// page draws what it has and asks for what it lacks on it, however it was
// reached.
//
// When the page announced is no longer on screen (another page, the main view
// gone: a sign-out, the game picker) `page-left` (detail: {page}) says so, so
// that nothing of it goes on sounding or listening.
(() => {
  'use strict';

  const PAGES = ['play', 'radio', 'map', 'mods', 'tips', 'notify', 'stable', 'voice', 'skin', 'rules', 'ranks', 'shop',
    'gacha', 'dino', 'deaths', 'report', 'vitals', 'features'];
  const FEATURES = ['radio', 'phone', 'map', 'tips', 'spawnCode', 'notifications', 'queue', 'stable', 'voice', 'isleMap',
    'isleShop', 'isleDino', 'isleReport', 'isleGacha'];

  const bridge = window.__ZORVIK__;
  const body = document.body;
  const nav = document.getElementById('nav');
  const mainView = document.getElementById('main-view');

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

  // again: announced even if it is the page shown already (the member asked
  // for it once more on the side bar).
  function show(key, again = false) {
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
    if (again) announced = null;
    announce();
  }

  // What was last announced: the page, the game and the switches it was shown
  // with; null while the main view is not on screen, and once the member asks
  // for the page again.
  let announced = null;
  // The page announced and still on screen, with its game.
  let shown = null;
  // The switches of the page's own markup are placeholders until the first
  // snapshot's: nothing is announced before them.
  let featuresKnown = false;
  // The pages' scripts come after this one, and an answer may come between
  // two of them: nothing is announced before all have run (and listen).
  let scriptsRun = document.readyState !== 'loading';

  function announce() {
    const page = activeButton()?.dataset.page;
    const game = body.dataset.game;
    if (!mainView || mainView.hidden || !page || !game || game === 'select') {
      announced = null;
      leave();
      return;
    }
    if (!featuresKnown || !scriptsRun) return;
    // A page of another game is announced for none: the game picker's check
    // is about to show "play" instead.
    const games = activeButton()?.dataset.games;
    if (games && !games.split(/\s+/).includes(game)) {
      announced = null;
      leave();
      return;
    }
    const switches = switchesOf(page).filter((name) => !featureOn(name)).join(' ');
    if (announced && announced.page === page && announced.game === game && announced.switches === switches) return;
    if (shown && shown.page !== page) leave();
    const again = !!shown && shown.page === page && shown.game === game;
    announced = { page, game, switches };
    shown = { page, game };
    window.dispatchEvent(new CustomEvent('page-shown', { detail: { page, game, again } }));
  }

  // The switches the page shows: marked on its button, its section and the
  // parts in it, and named on the section for what its script draws.
  function switchesOf(page) {
    const names = new Set();
    const section = document.querySelector(`#main-view > section.page[data-page="${page}"]`);
    const marked = [nav.querySelector(`button[data-page="${page}"]`), section, ...(section ? section.querySelectorAll('[data-feature]') : [])];
    for (const e of marked) if (e?.dataset.feature) names.add(e.dataset.feature);
    for (const name of (section?.dataset.switches ?? '').split(/\s+/)) if (name) names.add(name);
    return FEATURES.filter((name) => names.has(name));
  }

  // The page announced last is no longer on screen.
  function leave() {
    const page = shown?.page;
    shown = null;
    if (page) window.dispatchEvent(new CustomEvent('page-left', { detail: { page } }));
  }

  function featureOn(name) {
    return !body.classList.contains('off-' + name);
  }

  function applyFeatures(f) {
    if (!f || typeof f !== 'object') return;
    for (const name of FEATURES) body.classList.toggle('off-' + name, f[name] === false);
    featuresKnown = true;
    const feature = activeButton()?.dataset.feature;
    if (feature && !featureOn(feature)) show('play');
    // After the rest of the drawing that comes with the switches (the game
    // of the same snapshot).
    else queueMicrotask(announce);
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
  window.applyFeatures = applyFeatures;
  window.pageFitsGame = pageFitsGame;

  nav.addEventListener('click', (e) => {
    const button = e.target.closest('button[data-page]');
    if (button && nav.contains(button)) show(button.dataset.page, true);
  });

  new MutationObserver(groups).observe(body, { attributes: true, attributeFilter: ['class', 'data-game'] });
  groups();
  // The main view's coming and going and the game are drawn by the start-up
  // code; announced once its drawing is done.
  const follow = new MutationObserver(announce);
  follow.observe(body, { attributes: true, attributeFilter: ['data-game'] });
  if (mainView) follow.observe(mainView, { attributes: true, attributeFilter: ['hidden'] });
  document.addEventListener('DOMContentLoaded', () => {
    scriptsRun = true;
    announce();
  });

  // The back end's later states reach the switches through the main page's
  // drawing of each (main.js hands them over before it draws).
  try {
    bridge?.invoke?.('get_state')?.then((s) => applyFeatures(s?.features), () => {
      featuresKnown = true;
      announce();
    });
  } catch {
    // Without the bridge the load-time switches stay.
  }

  show(store.get('page') || 'play');
  const feature = activeButton()?.dataset.feature;
  if (feature && !featureOn(feature)) show('play');
})();
