// Shared openers of the island page tests: The Isle's launcher (or SCUM's),
// signed in, with the usual fake back end.
import { standardBackend, signedIn, ISLE, SCUM, STARTUP } from './fixtures.mjs';

export async function openGame(h, game, { clock, servers, state, setup, storage, viewport, init, initArg } = {}) {
  let world;
  const opened = await h.open('/index.html', {
    clock,
    storage,
    viewport,
    init,
    initArg,
    setup: (b) => {
      world = standardBackend(b, {
        state: state ?? signedIn(game, { games: [game === 'theisle' ? ISLE : SCUM] }),
        servers: servers ?? { servers: [], notices: [] },
      });
      setup?.(b);
    },
  });
  await opened.page.waitForFunction((g) => document.body.dataset.game === g && !document.getElementById('main-view').hidden, game, { ...STARTUP, polling: 20 });
  // The start-up calls (the server status among them) are answered and drawn
  // before a test drives the page, so that none of them lands in its middle.
  await barrier(opened.page);
  return { ...opened, world };
}

export const openIsle = (h, options) => openGame(h, 'theisle', options);
export const openScum = (h, options) => openGame(h, 'scum', options);

// Every command the page started before this call has reached the fake back
// end once it returns, and the answers to those commands have been handled by
// the page: the bridge delivers calls and answers in order, one task each.
export async function barrier(page) {
  await page.evaluate(() => window.__ZORVIK__.invoke('__barrier').catch(() => {}));
}

// Shows a page through the side bar, as the member does.
export async function clickNav(page, key) {
  await page.click(`#nav button[data-page="${key}"]`);
}

// Waits until `fn` (run in the page) returns a truthy value; patient enough for
// a machine under load, and never a fixed wait.
export async function until(page, fn, arg) {
  await page.waitForFunction(fn, arg, { timeout: 30000, polling: 20 });
}
