// The helpers of the pages test's two scripts (`main`'s driver and the
// other windows' responder), put after the plan and before either.
const $ = (id) => document.getElementById(id);
const txt = (id) => ($(id)?.innerText ?? '').trim();
const shown = (node) => !!node && node.getClientRects().length > 0 && getComputedStyle(node).visibility !== 'hidden';
const log = [];
const note = (line) => log.push(`${(performance.now() / 1000).toFixed(1)} ${line}`);
const pause = () => new Promise((resolve) => setTimeout(resolve, 50));

// Polls `condition($, txt, shown)` until it is true or `limit` ms have
// passed; answers whether it held.
async function until(condition, limit) {
  const test = condition;
  const end = performance.now() + limit;
  for (;;) {
    try {
      if (test($, txt, shown)) return true;
    } catch {
      // A page not drawn yet.
    }
    if (performance.now() > end) return false;
    await pause();
  }
}

// What the lists of a page hold: their visible text and the number of rows
// drawn with some text (a row of empty fields counts as none).
function lists(specs) {
  const out = {};
  for (const l of specs) {
    const node = document.querySelector(l.selector);
    const rows = node
      ? Array.from(node.querySelectorAll(l.rows || ':scope > *')).filter((r) => shown(r) && r.innerText.trim() !== '')
      : [];
    // `raw` is the text as written, before the style sheet's upper-casing.
    out[l.selector] = {
      found: !!node,
      shown: shown(node),
      rows: rows.length,
      text: node && shown(node) ? node.innerText : '',
      raw: node && shown(node) ? node.textContent : '',
    };
  }
  return out;
}

