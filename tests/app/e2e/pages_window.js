// Runs in each window other than `main` once its page has loaded, after the
// plan and the common helpers: answers `main`'s driver over a broadcast
// channel. An ask names this window and a page of the plan; the answer comes
// once the page's condition holds (or the ask's limit has passed) and carries
// the window's visible text and lists. The channel is kept on the window so
// that it outlives this function.
const label = window.__ZORVIK__.currentWindow().label;
const channel = new BroadcastChannel('zorvik-e2e');
window.__zorvikE2E = channel;
const asked = new Set();
channel.onmessage = async (e) => {
  const m = e.data;
  if (!m || m.kind !== 'ask' || m.label !== label || asked.has(m.id)) return;
  asked.add(m.id);
  const p = PLAN.pages.find((x) => x.window === label && x.page === m.page);
  const settled = p ? await until(p.settle, m.limit) : false;
  channel.postMessage({
    kind: 'answer',
    label,
    id: m.id,
    shown: document.visibilityState === 'visible',
    settled,
    text: document.body.innerText,
    lists: lists(p?.lists || []),
  });
};
return label;
