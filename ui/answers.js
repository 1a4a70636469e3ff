// What a service's answer may draw in the main window, one rule for every page
// and card: only the newest load of a page or card draws, and only while its
// page, its game and its subject (a death, a period, a channel...) are still
// the ones shown. An answer, or a failure, that comes after the member has
// moved on draws nothing; the page or card shown loads afresh when it is
// shown (the side bar's `page-shown`, whatever the way in).
//
//   const loads = window.answers.loads({ page: 'report', subject: () => deathId });
//   const got = await loads.ask(() => bridge.invoke('isle_reports', { deathId }));
//   if (!got) return;              // not the newest load, or no longer shown
//   if (!got.ok) showError(got.error); else draw(got.value);
//
// `page`: the page (or pages) whose section holds what is drawn; null for
// what the main view shows on every page (the dock, a side-bar badge); '*'
// for what the window shows on every view, the start page's and the sign-in's
// included (the title bar). `game`: the one game it draws for, if any;
// `anyGame`: its answer is the same whatever the game shown (the machine's,
// the account's). `subject()`: what else the answer is about, compared as
// JSON.
(() => {
  'use strict';

  const body = document.body;

  // Whether `page` is the page on screen (null: any page of the main view;
  // '*': any view).
  function shown(page = null) {
    if (page === '*') return true;
    const view = document.getElementById('main-view');
    if (!view || view.hidden) return false;
    if (page === null) return true;
    const pages = Array.isArray(page) ? page : [page];
    return pages.some((key) => {
      const section = document.querySelector(`#main-view > section.page[data-page="${key}"]`);
      return !!section && !section.hidden;
    });
  }

  function loads({ page = null, game = null, anyGame = false, subject = () => null } = {}) {
    // The number of the newest load; a load draws only while it is its own.
    let newest = 0;
    // The newest load while its answer is out, else null.
    let out = null;
    // The game and subject of what was last drawn.
    let drawn = null;
    const keyNow = () => JSON.stringify([anyGame ? null : body.dataset.game ?? null, subject() ?? null]);
    const fits = () => shown(page) && (game === null || body.dataset.game === game);

    const self = {
      // Numbers a new load: the ones out before it draw nothing from now on.
      // The turn's `current()` says whether it may still draw.
      begin() {
        const number = ++newest;
        const key = keyNow();
        // Still the newest, of the game and subject shown.
        const fresh = () => number === newest && keyNow() === key;
        const turn = {
          game: body.dataset.game ?? null,
          fresh,
          current: () => fresh() && fits(),
          // What it draws now belongs to its game and subject.
          drew: () => {
            drawn = key;
          },
          // Its answer has come (drawn or not).
          end: () => {
            if (out === turn) out = null;
          },
        };
        out = turn;
        return turn;
      },
      // Whether a load is out that may still draw, of the game and subject
      // shown (its page may come on screen before its answer): another reason
      // to load (the page shown, a state) waits for its answer instead.
      waiting: () => out !== null && out.fresh(),
      // Whether a load is out at all, current or not (a newer one than the
      // load that asks, after its answer was dropped).
      busy: () => out !== null,
      // One load of one call: null when it may not draw, else its outcome
      // ({ok: true, value} or {ok: false, error}), marked drawn.
      async ask(work) {
        const turn = self.begin();
        let outcome;
        try {
          outcome = { ok: true, value: await work() };
        } catch (error) {
          outcome = { ok: false, error };
        }
        turn.end();
        if (!turn.current()) return null;
        turn.drew();
        return outcome;
      },
      // The loads out draw nothing (what they were for is gone).
      drop() {
        newest += 1;
        out = null;
      },
      // Whether what was last drawn is of the game and subject shown now:
      // otherwise it is another game's, or another subject's, and is cleared
      // before the load of this one.
      fitsDrawn: () => drawn === keyNow(),
      forget() {
        drawn = null;
      },
    };
    return self;
  }

  // Runs `load(detail)` each time one of `pages` is shown (null: any page).
  function whenShown(pages, load) {
    const list = pages === null ? null : Array.isArray(pages) ? pages : [pages];
    window.addEventListener('page-shown', (e) => {
      if (!list || list.includes(e.detail?.page)) load(e.detail ?? {});
    });
  }

  window.answers = Object.freeze({ loads, whenShown });
})();
