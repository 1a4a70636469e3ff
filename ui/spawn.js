// The spawn code card of SCUM's play page: a new player makes a code to share,
// or enters a friend's code, to be moved next to the friend when joining.
(() => {
  'use strict';

  const bridge = window.__ZORVIK__;
  const $ = (id) => document.getElementById(id);

  let on = false;

  function render(s) {
    const card = $('spawn-card');
    if (!s || typeof s !== 'object' || !s.enabled || !(s.eligible || s.joined || s.mine)) {
      card.hidden = true;
      return;
    }
    card.hidden = false;
    const mine = s.mine && typeof s.mine === 'object' ? s.mine : null;
    $('spawn-mine').hidden = !mine;
    if (mine) {
      $('spawn-code').textContent = String(mine.code ?? '');
      const members = Array.isArray(mine.members) ? mine.members : [];
      $('spawn-members').textContent = members.length
        ? `${members.length}/${s.maxMembers}: ` + members.map((m) => String(m?.name ?? '') + (m?.arrived ? ' ✓' : '')).join(', ')
        : `0/${s.maxMembers} người đã nhập`;
    }
    const joined = s.joined && typeof s.joined === 'object' ? s.joined : null;
    $('spawn-joined').hidden = !joined;
    if (joined)
      $('spawn-joined').textContent = joined.arrived
        ? `✓ Đã được đưa tới chỗ ${joined.owner}.`
        : `Đã nhập mã của ${joined.owner}: vào game khi họ đang online để được đưa tới chỗ họ.`;
    const create = $('spawn-create');
    create.hidden = !!mine || !s.eligible;
    create.disabled = !s.eligible;
  }

  // The card of SCUM's play page: the newest load draws while that page
  // shows; the member's own request (make a code, join one) draws its answer
  // or refusal whatever the card loads meanwhile (its answer is the card).
  const loads = window.answers.loads({ page: 'play', game: 'scum' });

  async function load() {
    if (!window.featureOn?.('spawnCode')) return;
    const got = await loads.ask(() => bridge.invoke('spawn_api', { method: 'GET', path: '/launcher/spawn-code', body: null }));
    if (got) render(got.ok ? got.value : null);
  }

  async function act(path, body) {
    $('spawn-error').textContent = '';
    const got = await loads.request(() => bridge.invoke('spawn_api', { method: 'POST', path, body }));
    if (!got.draws) return;
    if (got.ok) render(got.value);
    else {
      $('spawn-error').textContent = String(got.error);
      // The card's loads meanwhile drew nothing: it is read again.
      if (got.missed) load();
    }
  }

  const join = () => act('/launcher/spawn-code/join', { code: $('spawn-input').value.trim() });

  $('spawn-create').addEventListener('click', () => act('/launcher/spawn-code/create', null));
  $('spawn-join').addEventListener('click', join);
  $('spawn-input').addEventListener('keydown', (e) => {
    if (e.key === 'Enter') join();
  });
  $('spawn-copy').addEventListener('click', async () => {
    try {
      await navigator.clipboard.writeText($('spawn-code').textContent);
      $('spawn-copy').textContent = 'Đã chép ✓';
    } catch {
      // The clipboard refused: the button keeps its text.
    }
  });

  window.addEventListener('page-shown', (e) => {
    if (e.detail?.page === 'play' && e.detail.game === 'scum') load();
  });
  try {
    bridge?.listen?.('login-complete', () => load())?.catch?.(() => {});
    bridge?.listen?.('state', (e) => {
      const now = e?.payload?.features?.spawnCode === true;
      if (now && !on) load();
      on = now;
    })?.catch?.(() => {});
  } catch {
    // Without the bridge only the timer loads.
  }
  load();
  setInterval(load, 60000);
})();
