// Shared openers of the island page tests: The Isle's launcher (or SCUM's),
// signed in, with the usual fake back end.
import { standardBackend, signedIn, ISLE, SCUM, until } from './fixtures.mjs';

export async function openGame(h, game, { clock, servers, state, setup, storage, viewport } = {}) {
  let world;
  const opened = await h.open('/index.html', {
    clock,
    storage,
    viewport,
    setup: (b) => {
      world = standardBackend(b, {
        state: state ?? signedIn(game, { games: [game === 'theisle' ? ISLE : SCUM] }),
        servers: servers ?? { servers: [], notices: [] },
      });
      setup?.(b);
    },
  });
  await until(opened.page, (g) => document.body.dataset.game === g && !document.getElementById('main-view').hidden, game);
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
