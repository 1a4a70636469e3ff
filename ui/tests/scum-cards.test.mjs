// SCUM's play page cards: the spawn code card and the join queue card.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startHarness } from './harness.mjs';
import { features, signedIn, SCUM, ISLE, text } from './fixtures.mjs';
import { openScum, barrier, until } from './island.mjs';

let h;
before(async () => {
  h = await startHarness();
});
after(async () => {
  await h?.close();
});

const T = Date.parse('2026-03-10T08:00:00Z');
const NOW = T + 1000;

const readSpawn = (page) => page.evaluate(() => {
  const $ = (id) => document.getElementById(id);
  return {
    card: !$('spawn-card').hidden,
    mine: $('spawn-mine').hidden ? null : [$('spawn-code').textContent, $('spawn-members').textContent],
    joined: $('spawn-joined').hidden ? null : $('spawn-joined').textContent,
    create: $('spawn-create').hidden ? null : $('spawn-create').disabled,
    error: $('spawn-error').textContent,
  };
});

test('spawn card: when it shows, the code and its members, the friend code, actions', async () => {
  let view = { enabled: true, eligible: true, maxMembers: 3, mine: null, joined: null };
  const { page, backend } = await openScum(h, {
    setup: (b) => b.on('spawn_api', ({ method, path, body }) => {
      if (method === 'POST' && path === '/launcher/spawn-code/join' && body.code === 'BAD') throw new Error('Mã không đúng.');
      return structuredClone(view);
    }),
  });
  // The card loads once the switch comes on.
  await backend.emit('state', signedIn('scum', { games: [SCUM] }));
  await until(page, () => !document.getElementById('spawn-card').hidden);
  assert.deepEqual(backend.callsTo('spawn_api').at(-1).args, { method: 'GET', path: '/launcher/spawn-code', body: null });
  assert.deepEqual(await readSpawn(page), { card: true, mine: null, joined: null, create: false, error: '' });

  const cases = [
    [{ enabled: true, eligible: false, maxMembers: 3, mine: null, joined: null }, { card: false }],
    [{ enabled: false, eligible: true, maxMembers: 3, mine: null, joined: null }, { card: false }],
    [{ enabled: true, eligible: false, maxMembers: 3, mine: { code: 'AB12', members: [] }, joined: null }, { card: true, mine: ['AB12', '0/3 người đã nhập'], create: null }],
    [{ enabled: true, eligible: true, maxMembers: 3, mine: { code: 'AB12', members: [{ name: 'An', arrived: true }, { name: 'Bình', arrived: false }] }, joined: null }, { mine: ['AB12', '2/3: An ✓, Bình'], create: null }],
    [{ enabled: true, eligible: false, maxMembers: 3, mine: null, joined: { owner: 'Cường', arrived: false } }, { joined: 'Đã nhập mã của Cường: vào game khi họ đang online để được đưa tới chỗ họ.', create: null }],
    [{ enabled: true, eligible: true, maxMembers: 3, mine: null, joined: { owner: 'Cường', arrived: true } }, { joined: '✓ Đã được đưa tới chỗ Cường.', create: false }],
  ];
  for (const [v, expect] of cases) {
    view = v;
    await backend.emit('login-complete');
    await barrier(page);
    const r = await readSpawn(page);
    for (const [k, val] of Object.entries(expect)) assert.deepEqual(r[k], val, `${JSON.stringify(v)}: ${k}`);
  }
  view = { enabled: true, eligible: true, maxMembers: 3, mine: null, joined: null };
  await page.fill('#spawn-input', '  bad ');
  await page.press('#spawn-input', 'Enter');
  await barrier(page);
  assert.deepEqual(backend.callsTo('spawn_api').at(-1).args, { method: 'POST', path: '/launcher/spawn-code/join', body: { code: 'bad' } });
  assert.equal((await readSpawn(page)).error, '');
  await page.click('#spawn-create');
  await barrier(page);
  assert.deepEqual(backend.callsTo('spawn_api').at(-1).args, { method: 'POST', path: '/launcher/spawn-code/create', body: null });
  await page.fill('#spawn-input', 'BAD');
  await page.click('#spawn-join');
  await until(page, () => document.getElementById('spawn-error').textContent === 'Mã không đúng.');
  assert.equal((await readSpawn(page)).card, true);
  await h.closePage(page);
});

test('spawn card: no request while the switch is off, not on the timer nor on login', async () => {
  const state = signedIn('scum', { games: [SCUM], features: features(true, { spawnCode: false }) });
  const { page, backend } = await openScum(h, { clock: T, state, setup: (b) => b.answer('spawn_api', { enabled: true, eligible: true, maxMembers: 2 }) });
  await backend.emit('state', state);
  await page.clock.runFor(120000);
  await backend.emit('login-complete');
  await barrier(page);
  assert.equal(backend.callsTo('spawn_api').length, 0);
  await h.closePage(page);
});

function queueView(overrides = {}) {
  return { enabled: true, full: true, server: { players: 64, maxPlayers: 64, waiting: 0 }, me: null, ...overrides };
}
const readQueue = (page) => page.evaluate(() => {
  const $ = (id) => document.getElementById(id);
  const shown = (id) => !$(id).hidden;
  return {
    card: shown('queue-card'),
    invited: $('queue-card').classList.contains('invited'),
    title: $('queue-title').textContent,
    slots: $('queue-slots').textContent,
    text: $('queue-text').textContent,
    badge: shown('queue-badge') ? $('queue-badge').textContent : null,
    buttons: ['queue-join', 'queue-leave', 'queue-play'].filter(shown),
    error: $('queue-error').textContent,
  };
});

test('queue card: views, badge, the turn with its countdown and one attention request per turn', async () => {
  let view = queueView();
  const { page, backend } = await openScum(h, {
    clock: T,
    setup: (b) => b.on('queue_api', ({ method, path }) => {
      if (method === 'POST' && path === '/launcher/queue/join') throw new Error('not_full');
      if (method === 'POST') throw new Error('Hết giờ.');
      return structuredClone(view);
    }),
  });
  await until(page, () => !document.getElementById('queue-card').hidden);
  assert.deepEqual(backend.callsTo('queue_api')[0].args, { method: 'GET', path: '/launcher/queue?game=scum', body: null });
  let r = await readQueue(page);
  assert.deepEqual(r, { card: true, invited: false, title: '⏳ Server đầy', slots: '64/64 người chơi', text: 'Bấm Xếp hàng để được báo ngay khi có chỗ trống.', badge: null, buttons: ['queue-join'], error: '' });

  const render = async (v) => {
    await page.evaluate((x) => window.__queue.render(x), v);
    return readQueue(page);
  };
  r = await render(queueView({ server: { players: 64, maxPlayers: 64, waiting: 3 } }));
  assert.equal(r.slots, '64/64 người chơi · 3 người đang chờ');
  assert.equal(r.text, 'Đang có người xếp hàng: vào thẳng sẽ bị đưa ra. Bấm Xếp hàng để giữ lượt.');
  assert.equal((await render(queueView({ full: false }))).card, false);
  assert.equal((await render(queueView({ server: null }))).card, false);
  const queued = (me) => queueView({ full: false, server: { players: 60, maxPlayers: 64, waiting: 5 }, me: { position: 2, waiting: 5, invited: false, ...me } });
  r = await render(queued({ priority: 0 }));
  assert.deepEqual([r.card, r.title, r.badge, r.buttons], [true, '⏳ Đang xếp hàng', null, ['queue-leave']]);
  assert.equal(r.text, 'Bạn đang thứ 2/5 trong hàng chờ. Giữ launcher mở; khi có chỗ bạn sẽ được báo và có vài phút để vào game.');
  assert.equal((await render(queued({}))).badge, '⚡ Ưu tiên');
  assert.equal((await render(queued({ priority: 1 }))).badge, '⚡ Ưu tiên');
  assert.equal((await render(queued({ priority: 2 }))).badge, '★ VIP');

  // The turn: green, counting down to 0:00, one attention request per turn.
  const attention = () => backend.callsTo('window:request_user_attention');
  const invite = queued({ invited: true, serverName: 'Thalvoren #1', inviteExpiresAt: new Date(NOW + 125000).toISOString() });
  view = invite;
  r = await render(invite);
  assert.deepEqual([r.invited, r.title, r.buttons], [true, '🎮 Đến lượt bạn!', ['queue-leave', 'queue-play']]);
  assert.equal(r.text, 'Đã có chỗ cho bạn trên Thalvoren #1. Vào game trong 2:05, sau đó chỗ sẽ nhường cho người tiếp theo.');
  await page.clock.runFor(1000);
  assert.match(await text(page, '#queue-text'), /trong 2:04,/);
  await render(invite);
  await barrier(page);
  assert.equal(attention().length, 1);
  assert.equal(attention()[0].args.value, 2);
  await page.clock.runFor(200000);
  assert.match(await text(page, '#queue-text'), /trong 0:00,/);
  assert.equal((await readQueue(page)).invited, true);
  await render(queued({}));
  await render(invite);
  await barrier(page);
  assert.equal(attention().length, 2);

  // Refusals: a known code shows its text, any other its own; then a load.
  view = queueView();
  await render(queueView());
  const loads = backend.callsTo('queue_api').filter((c) => c.args.method === 'GET').length;
  await page.click('#queue-join');
  await until(page, () => document.getElementById('queue-error').textContent === 'Server vừa có chỗ, bấm Vào game.');
  assert.deepEqual(backend.callsTo('queue_api').find((c) => c.args.method === 'POST').args, { method: 'POST', path: '/launcher/queue/join', body: { game: 'scum' } });
  await barrier(page);
  assert.equal(backend.callsTo('queue_api').filter((c) => c.args.method === 'GET').length, loads + 1);
  view = queued({});
  await render(view);
  await page.click('#queue-leave');
  await until(page, () => document.getElementById('queue-error').textContent === 'Hết giờ.');
  await h.closePage(page);
});

test('queue card: checks in every 15 s while queued, else 30 s; a game switch reloads with its key', async () => {
  let view = queueView({ me: { position: 1, waiting: 1, priority: 0, invited: false } });
  const { page, backend } = await openScum(h, { clock: T, setup: (b) => b.on('queue_api', () => structuredClone(view)) });
  await until(page, () => !document.getElementById('queue-card').hidden);
  const gets = () => backend.callsTo('queue_api').length;
  let n = gets();
  await page.clock.runFor(14999);
  await barrier(page);
  assert.equal(gets(), n);
  view = queueView();
  await page.clock.runFor(1);
  await barrier(page);
  assert.equal(gets(), n + 1);
  n = gets();
  await page.clock.runFor(29999);
  await barrier(page);
  assert.equal(gets(), n);
  await page.clock.runFor(1);
  await barrier(page);
  assert.equal(gets(), n + 1);

  await backend.emit('state', signedIn('theisle', { games: [SCUM, ISLE] }));
  await barrier(page);
  assert.equal(backend.callsTo('queue_api').at(-1).args.path, '/launcher/queue?game=theisle');
  await h.closePage(page);
});
