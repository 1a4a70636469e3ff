// What a service's answer may draw in the main window, one rule for every page
// and card. Two kinds of call go through it:
//
// - Loads (`ask`, `read`): what a page or card shows, asked again and again
//   (the page shown, a timer, a state). Only the newest load draws, and only
//   while its page, its game and its subject (a death, a period, a
//   channel...) are still the ones shown. An answer, or a failure, that comes
//   after the member has moved on draws nothing; the page or card shown loads
//   afresh when it is shown (the side bar's `page-shown`, whatever the way in).
// - The member's own requests (`request`): a click that asks the service to
//   do something (make a code, switch tips off, buy, send a report). Each
//   request's answer or refusal reaches its caller to be shown, whatever was
//   loaded meanwhile; only a change of game or subject while it is out (what
//   it was about is no longer on screen) drops it. The loads begun before a
//   request are older: from the request on they draw nothing. A load begun
//   while a request is out draws nothing either, whenever its answer comes:
//   it may have been read before the request took effect, and drawn after the
//   request's answer it would undo what the member just did. So the page ends
//   with the request's answer: a request whose answer is the view draws it; a
//   caller whose request answers something else (a message, nothing) loads
//   again after it, and that load, begun after the request, draws.
//
//   const loads = window.answers.loads({ page: 'report', subject: () => deathId });
//   const got = await loads.ask(() => bridge.invoke('isle_reports', { deathId }));
//   if (!got) return;              // not the newest load, or no longer shown
//   if (!got.ok) showError(got.error); else draw(got.value);
//
//   const sent = await loads.request(() => bridge.invoke('isle_report', { ... }));
//   if (!sent.draws) return;       // another game or subject shown since
//   if (!sent.ok) showRefusal(sent.error);
//   load();
//
// A caller that needs a load's reading whatever is drawn (a check before Play)
// uses `read`, which always gives the outcome, with `draws` saying whether it
// may draw.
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

  // A call's outcome: {ok: true, value} or {ok: false, error}.
  async function settle(work) {
    try {
      return { ok: true, value: await work() };
    } catch (error) {
      return { ok: false, error };
    }
  }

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
    // The member's requests out now, and how many loads were begun while one
    // was.
    let requests = 0;
    let begunUnder = 0;
    const keyNow = () => JSON.stringify([anyGame ? null : body.dataset.game ?? null, subject() ?? null]);
    const fits = () => shown(page) && (game === null || body.dataset.game === game);

    const self = {
      // Numbers a new load: the ones out before it draw nothing from now on.
      // The turn's `current()` says whether it may still draw.
      begin() {
        const number = ++newest;
        const key = keyNow();
        // Begun while a request of the member's is out: it never draws.
        const underRequest = requests > 0;
        if (underRequest) begunUnder += 1;
        // Still the newest, of the game and subject shown.
        const fresh = () => !underRequest && number === newest && keyNow() === key;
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
      // One load of one call, for a caller that needs its reading whether or
      // not it draws: its outcome ({ok: true, value} or {ok: false, error})
      // with `draws`, true when it may draw (then marked drawn).
      async read(work) {
        const turn = self.begin();
        const outcome = await settle(work);
        turn.end();
        const draws = turn.current();
        if (draws) turn.drew();
        return { ...outcome, draws };
      },
      // One load of one call: null when it may not draw, else its outcome,
      // marked drawn.
      async ask(work) {
        const got = await self.read(work);
        return got.draws ? got : null;
      },
      // One request of the member's: its outcome, to be shown, with `draws`
      // (false once the game or subject shown has changed since it began)
      // and `missed` (loads were begun while it was out: they drew nothing,
      // so a caller that does not load again after every request loads again
      // after this one). The loads out, and those begun until it answers,
      // draw nothing.
      async request(work) {
        const key = keyNow();
        const begun = begunUnder;
        newest += 1;
        requests += 1;
        let outcome;
        try {
          outcome = await settle(work);
        } finally {
          requests -= 1;
        }
        return { ...outcome, draws: keyNow() === key, missed: begunUnder !== begun };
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

  // The error line of a page whose loads and requests both write to it. A
  // request's refusal stays over the loads that succeed after it, until the
  // member's next request (`refused('')` as it begins) or `clear()`; a load's
  // failure replaces what the line says and stays until a load succeeds.
  function errorLine(id) {
    let refusal = false;
    const put = (text) => {
      const line = document.getElementById(id);
      if (line) line.textContent = text;
    };
    return Object.freeze({
      refused(text) {
        refusal = text !== '';
        put(text);
      },
      loaded(error = '') {
        if (error) {
          refusal = false;
          put(error);
        } else if (!refusal) put('');
      },
      clear() {
        refusal = false;
        put('');
      },
    });
  }

  window.answers = Object.freeze({ loads, whenShown, errorLine });
})();
