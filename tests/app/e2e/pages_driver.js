// Runs in `main`'s page as the body of an async function, after the test has
// put `const PLAN = {...};` before it: chooses each game of the plan on the
// start page, signs in through the page the first time, and opens every page
// of the plan in turn, waiting until the page's own condition holds. Each
// page's visible text is collected; the overlay windows answer for theirs over
// a broadcast channel (the window script). The result is
// {pages: [{game, page, shown, settled, text, lists, error}], log: [...]}.
async function must(condition, limit, what) {
  if (!(await until(condition, limit))) throw new Error(`${what} (waited ${limit} ms)`);
  note(what);
}

// The overlay windows, each through the window script's channel.
const channel = new BroadcastChannel('zorvik-e2e');
const answers = new Map();
channel.onmessage = (e) => {
  const m = e.data;
  if (m && m.kind === 'answer') answers.set(`${m.label}/${m.id}`, m);
};
let nextAsk = 1;
async function ask(label, page, limit) {
  const id = nextAsk++;
  const key = `${label}/${id}`;
  // Repeated: a window whose script has not run yet misses a first ask.
  const end = performance.now() + limit;
  while (!answers.has(key) && performance.now() < end) {
    channel.postMessage({ kind: 'ask', label, id, page, limit: Math.max(0, end - performance.now()) });
    const wait = performance.now() + 1000;
    while (!answers.has(key) && performance.now() < wait) await pause();
  }
  return answers.get(key) ?? null;
}

// The shared parts of the window that every page shows beside its own.
const chrome = () => ['titlebar', 'season-banner', 'update', 'dock'].map((id) => ($(id) && shown($(id)) ? $(id).innerText : '')).join('\n');

async function signIn(game) {
  await must(() => document.querySelector(`#game-cards .game-card[data-game="${game}"]`), PLAN.limit, `card ${game}`);
  document.querySelector(`#game-cards .game-card[data-game="${game}"]`).click();
  await must(() => shown($('login-view')) || shown($('main-view')), PLAN.limit, `login view or launcher for ${game}`);
  if (shown($('login-view'))) {
    $('login').click();
    await must(() => !shown($('login-view')), PLAN.signInLimit, 'signed in');
  }
}

async function chooseGame(game) {
  if (shown($('main-view'))) {
    $('switch-game').click();
    await must(() => shown($('game-select')), PLAN.limit, 'start page again');
  }
  await signIn(game);
  await must(() => document.body.dataset.game === game && shown($('main-view')), PLAN.limit, `launcher of ${game}`);
  // The privacy box of a first sign-in.
  if (await until(() => shown($('privacy')), 2000)) {
    $('privacy-accept').click();
    await must(() => !shown($('privacy')), PLAN.limit, 'privacy accepted');
  }
}

const pages = [];
for (const game of PLAN.games) {
  let failed = null;
  try {
    await chooseGame(game);
  } catch (e) {
    failed = `the launcher of ${game} could not be reached: ${e?.message ?? e}`;
  }
  for (const p of PLAN.pages.filter((x) => x.game === game)) {
    if (failed) {
      pages.push({ game, page: p.page, error: failed, settled: false, text: document.body.innerText, lists: {} });
      continue;
    }
    const record = { game, page: p.page, window: p.window || 'main', shown: false, settled: false, text: '', lists: {} };
    pages.push(record);
    try {
      if (p.window && p.window !== 'main') {
        // An overlay: opened from `main` where it can be, then asked.
        if (p.open) p.open($);
        const answer = await ask(p.window, p.page, PLAN.limit);
        if (!answer) throw new Error(`no answer from the window ${p.window}`);
        Object.assign(record, { shown: answer.shown, settled: answer.settled, text: answer.text, lists: answer.lists });
        continue;
      }
      const button = document.querySelector(`#nav button[data-page="${p.page}"]`);
      const section = document.querySelector(`#main-view > section.page[data-page="${p.page}"]`);
      if (!shown(button)) {
        record.error = 'its side-bar button is not shown';
        continue;
      }
      button.click();
      record.shown = await until(() => shown(section), PLAN.limit);
      record.settled = record.shown && (await until(p.settle, p.limit ?? PLAN.limit));
      note(`${game}/${p.page} ${record.settled ? 'settled' : 'did not settle'}`);
      // The title bar and the dock show beside every page: read with "play".
      record.text = p.page === 'play' ? `${section.innerText}\n${chrome()}` : section.innerText;
      record.lists = lists(p.lists || []);
    } catch (e) {
      record.error = String(e?.message ?? e);
    }
  }
}
// Matched in lower case by the test, line by line.
for (const r of pages) r.lower = String(r.text ?? '').toLocaleLowerCase('vi');
return { pages, log };
