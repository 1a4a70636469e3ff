// The network card and the DNS step before Play, against a fake back end
// that keeps the DNS setup and the saved choice as the real commands do.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startHarness } from './harness.mjs';
import { CommandError } from './fake-backend.mjs';
import { standardBackend, signedIn, SCUM, ISLE, until, eventually, settle, STARTUP } from './fixtures.mjs';
import { clickNav } from './island.mjs';

let h;
before(async () => {
  h = await startHarness();
});
after(async () => {
  await h?.close();
});

const PRESETS = { google: ['8.8.8.8', '8.8.4.4'], cloudflare: ['1.1.1.1', '1.0.0.1'] };
const ADVICE = ' Muốn vào ngay: bấm Đổi DNS ở thẻ Mạng & Steam, chọn "Giữ DNS đang dùng".';

function dnsOf(overrides = {}) {
  return { index: 7, adapter: 'Wi-Fi', servers: ['192.168.1.1'], dhcp: true, managed: false, provider: null, ...overrides };
}

// The DNS side of the back end: `net.elevated` counts the administrator
// prompts; `net.refuse` makes the next change fail with that text.
function dnsBackend(b, initial = {}) {
  const net = { mode: 'ask', choice: null, dns: dnsOf(), previous: null, steamOk: true, elevated: 0, refuse: null, ...initial };
  b.on('launch_dns_get', ({ steam }) => ({
    mode: net.mode,
    choice: net.choice,
    dns: structuredClone(net.dns),
    previous: structuredClone(net.previous),
    steamOk: steam ? net.steamOk : null,
    providers: [],
  }));
  b.on('launch_dns_choose', ({ choice }) => {
    if (choice === 'system') {
      net.choice = 'system';
      return { changed: false };
    }
    if (!PRESETS[choice]) throw new CommandError('Lựa chọn DNS không hợp lệ.');
    if (!net.dns) return { changed: false, unread: true };
    if (net.dns.managed) {
      net.choice = choice;
      return { changed: false, managed: true, dns: net.dns };
    }
    if (net.dns.provider === choice) {
      net.choice = choice;
      return { changed: false, dns: net.dns };
    }
    net.elevated++;
    if (net.refuse) throw new CommandError(net.refuse);
    net.previous ??= { index: net.dns.index, adapter: net.dns.adapter, dhcp: net.dns.dhcp, servers: net.dns.servers };
    net.dns = { ...net.dns, servers: PRESETS[choice], dhcp: false, provider: choice };
    net.choice = choice;
    return { changed: true, dns: net.dns };
  });
  b.on('launch_dns_restore', () => {
    if (!net.previous) throw new CommandError('Launcher chưa đổi DNS nào để khôi phục.');
    net.elevated++;
    net.dns = { ...net.dns, servers: net.previous.servers, dhcp: net.previous.dhcp, provider: null };
    net.previous = null;
    net.choice = 'system';
    return null;
  });
  b.answer('play', null);
  return net;
}

async function openNet(initial, options = {}) {
  let net;
  const game = options.game || 'scum';
  const opened = await h.open('/index.html', {
    setup: (b) => {
      standardBackend(b, { state: signedIn(game, { games: game === 'scum' ? [SCUM] : [ISLE] }) });
      net = dnsBackend(b, initial);
      options.setup?.(b);
    },
  });
  await until(opened.page, () => !document.getElementById('main-view').hidden && !document.getElementById('play').disabled, undefined, STARTUP);
  return { ...opened, net };
}

const read = (page) =>
  page.evaluate(() => {
    const $ = (id) => document.getElementById(id);
    return {
      modal: !$('dns-modal').hidden,
      now: $('dns-modal-now').textContent,
      reasons: $('reasons').textContent,
      note: $('net-note').textContent,
      dns: $('net-dns').textContent,
      steam: [$('net-steam').textContent, $('net-steam').className],
      restore: !$('net-restore').hidden,
      change: !$('net-change').hidden,
      playing: $('play').textContent === 'Đang kiểm tra…',
    };
  });

// Presses Play and waits for the attempt to end (the button's label back).
async function play(page) {
  await page.click('#play');
  await until(page, () => document.getElementById('play').textContent !== 'Đang kiểm tra…' || !document.getElementById('dns-modal').hidden);
}
const attemptOver = (page) => until(page, () => document.getElementById('play').textContent !== 'Đang kiểm tra…');

test('describing a reading', async () => {
  const { page } = await openNet({});
  const cases = [
    [null, 'Chưa đọc được DNS của kết nối mạng đang dùng.'],
    [{ dns: null }, 'Chưa đọc được DNS của kết nối mạng đang dùng.'],
    [{ dns: dnsOf({ servers: ['8.8.8.8', '8.8.4.4'], dhcp: false, provider: 'google' }) }, 'Wi-Fi: DNS 8.8.8.8, 8.8.4.4 · Google.'],
    [{ dns: dnsOf({ servers: [], dhcp: true }) }, 'Wi-Fi: DNS tự động · nhà mạng (tự động).'],
    [{ dns: dnsOf({ adapter: null, servers: ['10.0.0.1'], dhcp: false }) }, 'Kết nối: DNS 10.0.0.1.'],
    [{ dns: dnsOf({ adapter: 'WireGuard', servers: ['127.0.0.1'], managed: true, provider: 'cloudflare' }) }, 'WireGuard: DNS 127.0.0.1 · do VPN hoặc ứng dụng DNS quản lý (launcher không đổi).'],
  ];
  for (const [reading, expected] of cases) {
    assert.equal(await page.evaluate((r) => window.__net.describe(r), reading), expected);
  }
  await h.closePage(page);
});

test('first Play: keeping the current DNS saves "system" without a prompt; the next Play does not ask', async () => {
  const { page, backend, net } = await openNet({});
  await play(page);
  let got = await read(page);
  assert.equal(got.modal, true);
  assert.equal(got.now, 'Hiện tại: Wi-Fi: DNS 192.168.1.1 · nhà mạng (tự động).');
  assert.equal(backend.callsTo('play').length, 0);
  await page.click('#dns-options [data-dns="system"]');
  await attemptOver(page);
  await eventually(() => backend.callsTo('play').length === 1, 'play');
  assert.deepEqual(backend.callsTo('launch_dns_choose').map((c) => c.args), [{ choice: 'system' }]);
  assert.equal(net.elevated, 0);
  assert.equal(net.choice, 'system');
  got = await read(page);
  assert.equal(got.modal, false);
  assert.equal(got.reasons, '');
  // The second Play runs silently.
  await play(page);
  await eventually(() => backend.callsTo('play').length === 2, 'second play');
  assert.equal((await read(page)).modal, false);
  assert.equal(backend.callsTo('launch_dns_choose').length, 1);
  assert.deepEqual(backend.callsTo('launch_dns_get').slice(-1)[0].args, { steam: false });
  await h.closePage(page);
});

test('first Play: choosing Google changes the DNS before the game opens', async () => {
  const { page, backend, net } = await openNet({});
  await play(page);
  await page.click('#dns-options [data-dns="google"]');
  await attemptOver(page);
  await eventually(() => backend.callsTo('play').length === 1, 'play');
  const names = backend.calls.map((c) => c.name);
  assert.ok(names.indexOf('launch_dns_choose') < names.indexOf('play'));
  assert.equal(net.elevated, 1);
  const got = await read(page);
  assert.equal(got.note, 'Đã đổi DNS sang Google.');
  assert.equal(got.dns, 'Wi-Fi: DNS 8.8.8.8, 8.8.4.4 · Google.');
  assert.equal(got.restore, true);
  await h.closePage(page);
});

test('first Play: cancelling the choice stops Play with its reason', async () => {
  const { page, backend } = await openNet({});
  await play(page);
  await page.click('#dns-cancel');
  await attemptOver(page);
  await until(page, () => !document.getElementById('play').disabled);
  const got = await read(page);
  assert.equal(got.modal, false);
  assert.equal(got.reasons, 'Đã huỷ: chọn DNS rồi bấm Vào game lại.');
  assert.equal(backend.callsTo('play').length, 0);
  assert.equal(backend.callsTo('launch_dns_choose').length, 0);
  await h.closePage(page);
});

const savedCases = [
  { name: 'saved Google, the router put its own DNS back: applied again', initial: { choice: 'google' }, elevated: 1, choose: [{ choice: 'google' }] },
  { name: 'saved Google still in force: nothing to do', initial: { choice: 'google', dns: dnsOf({ servers: PRESETS.google, dhcp: false, provider: 'google' }) }, elevated: 0, choose: [] },
  { name: 'saved Cloudflare while a VPN manages the connection: left alone', initial: { choice: 'cloudflare', dns: dnsOf({ adapter: 'WireGuard', managed: true }) }, elevated: 0, choose: [] },
  { name: 'saved "system": left alone', initial: { choice: 'system' }, elevated: 0, choose: [] },
  { name: 'mode "off": no modal, no change', initial: { mode: 'off' }, elevated: 0, choose: [], changeHidden: true },
  { name: 'an unreadable DNS never stops Play', initial: { dns: null }, elevated: 0, choose: [], note: 'Chưa đọc được DNS của kết nối mạng đang dùng: launcher để nguyên DNS.' },
];
for (const c of savedCases) {
  test(`Play with ${c.name}`, async () => {
    const { page, backend, net } = await openNet(c.initial);
    await play(page);
    await eventually(() => backend.callsTo('play').length === 1, 'play');
    await attemptOver(page);
    const got = await read(page);
    assert.equal(got.modal, false);
    assert.equal(got.reasons, '');
    assert.equal(net.elevated, c.elevated);
    assert.deepEqual(backend.callsTo('launch_dns_choose').map((x) => x.args), c.choose);
    if (c.changeHidden) assert.equal(got.change, false);
    if (c.note) assert.equal(got.note, c.note);
    await h.closePage(page);
  });
}

test('a refused administrator prompt stops Play with the text, less "Error:", and the advice', async () => {
  const { page, backend, net } = await openNet({ choice: 'google', refuse: 'Error: Bạn đã từ chối hộp quyền Administrator: DNS chưa đổi.' });
  await play(page);
  await attemptOver(page);
  await until(page, () => !document.getElementById('play').disabled);
  assert.equal((await read(page)).reasons, `Bạn đã từ chối hộp quyền Administrator: DNS chưa đổi.${ADVICE}`);
  assert.equal(net.elevated, 1);
  assert.equal(backend.callsTo('play').length, 0);
  await h.closePage(page);
});

test('the first reading tests Steam; a reading before Play keeps that verdict', async () => {
  const { page, backend } = await openNet({ choice: 'system', steamOk: false });
  await page.evaluate(() => window.dispatchEvent(new Event('servers')));
  await until(page, () => document.getElementById('net-steam').textContent !== '');
  let got = await read(page);
  assert.deepEqual(got.steam, ['Steam: không kết nối được', 'vt-tag bad']);
  assert.equal(got.note, 'Steam không trả lời từ máy này: thử đổi sang Google hoặc Cloudflare DNS.');
  assert.ok(backend.callsTo('launch_dns_get').some((c) => c.args.steam === true));
  // A later servers event reads nothing more.
  const readings = backend.callsTo('launch_dns_get').length;
  await page.evaluate(() => window.dispatchEvent(new Event('servers')));
  await play(page);
  await eventually(() => backend.callsTo('play').length === 1, 'play');
  assert.equal(backend.callsTo('launch_dns_get').length, readings + 1);
  assert.deepEqual(backend.callsTo('launch_dns_get').slice(-1)[0].args, { steam: false });
  got = await read(page);
  assert.deepEqual(got.steam, ['Steam: không kết nối được', 'vt-tag bad']);
  await h.closePage(page);
});

test('card buttons: change, restore, repair, with their notes and errors', async () => {
  const { page, backend, net } = await openNet({ choice: 'system' }, { game: 'theisle' });
  await page.evaluate(() => window.dispatchEvent(new Event('servers')));
  await until(page, () => document.getElementById('net-steam').textContent === 'Steam: kết nối được');
  assert.equal((await read(page)).note, 'Đã chọn: DNS đang dùng.');
  assert.equal((await read(page)).restore, false);

  await page.click('#net-change');
  await until(page, () => !document.getElementById('dns-modal').hidden);
  await page.click('#dns-cancel');
  assert.equal(backend.callsTo('launch_dns_choose').length, 0);

  await page.click('#net-change');
  await page.click('#dns-options [data-dns="cloudflare"]');
  await until(page, () => document.getElementById('net-note').textContent === 'Đã đổi DNS sang Cloudflare.');
  assert.deepEqual(backend.callsTo('launch_dns_get').slice(-1)[0].args, { steam: true });
  assert.equal((await read(page)).restore, true);

  await page.click('#net-restore');
  await until(page, () => document.getElementById('net-note').textContent === 'Đã trả lại DNS cũ.');
  assert.equal(net.previous, null);
  assert.equal((await read(page)).restore, false);
  assert.equal((await read(page)).dns, 'Wi-Fi: DNS 192.168.1.1 · nhà mạng (tự động).');

  net.refuse = 'Error:   Windows không trả lời khi đổi DNS.';
  await page.click('#net-change');
  await page.click('#dns-options [data-dns="google"]');
  await until(page, () => document.getElementById('net-note').textContent === 'Windows không trả lời khi đổi DNS.');

  backend.fail('launch_dns_restore', 'Error: Không rõ kết nối cần khôi phục.');
  await page.evaluate(() => {
    document.getElementById('net-restore').hidden = false;
  });
  await page.click('#net-restore');
  await until(page, () => document.getElementById('net-note').textContent === 'Không rõ kết nối cần khôi phục.');

  backend.answer('eac_repair', 'EAC: đã cài lại. Cache: đã xoá. Steam: đang kiểm tra file.');
  await page.click('#eac-repair');
  await until(page, () => document.getElementById('net-note').textContent.startsWith('EAC:'));
  assert.equal(await page.$eval('#eac-repair', (b) => b.disabled), false);
  backend.fail('eac_repair', 'Error: Bạn đã từ chối hộp quyền Administrator.');
  await page.click('#eac-repair');
  await until(page, () => document.getElementById('net-note').textContent === 'Bạn đã từ chối hộp quyền Administrator.');
  assert.equal(await page.$eval('#eac-repair', (b) => b.disabled), false);
  await h.closePage(page);
});

test('screenshots of the network card and the DNS modal', async () => {
  const { page, pageProblems } = await openNet(
    { steamOk: false, previous: { index: 7, adapter: 'Wi-Fi', dhcp: true, servers: [] } },
    { game: 'theisle' },
  );
  await page.evaluate(() => window.dispatchEvent(new Event('servers')));
  await until(page, () => document.getElementById('net-steam').textContent !== '');
  await page.evaluate(() => document.fonts.ready);
  await page.$eval('#net-card', (e) => e.scrollIntoView());
  await h.screenshot(page, 'network-card');
  await page.click('#play');
  await until(page, () => !document.getElementById('dns-modal').hidden);
  await h.screenshot(page, 'dns-modal');
  assert.deepEqual(await pageProblems(), []);
  await h.closePage(page);
});

// Play's own reading overtaken by a newer one (the play page shown again
// reads the card while Play's reading is out): Play still asks its question
// from its own reading instead of starting with no DNS step.
test('the DNS step before Play keeps its own reading when a newer one overtakes it', async () => {
  // The first reading fails: the card has nothing read, so the play page
  // shown again reads anew.
  const { page, backend } = await openNet({}, { setup: (b) => b.fail('launch_dns_get', 'network error: unreadable') });
  await eventually(() => backend.callsTo('launch_dns_get').length > 0, 'the first reading');
  await settle(page);
  dnsBackend(backend, {});
  const gate = backend.hold('launch_dns_get', ({ steam }) => steam === false);
  await page.click('#play');
  await eventually(() => gate.waiting.length === 1, "Play's reading held");
  const readings = backend.callsTo('launch_dns_get').length;
  await clickNav(page, 'play');
  await eventually(() => backend.callsTo('launch_dns_get').length === readings + 1, 'the newer reading');
  await settle(page);
  gate.release();
  await until(page, () => !document.getElementById('dns-modal').hidden || document.getElementById('play').textContent !== 'Đang kiểm tra…');
  const r = await read(page);
  assert.equal(r.modal, true, 'the DNS question');
  assert.equal(r.now, 'Hiện tại: Wi-Fi: DNS 192.168.1.1 · nhà mạng (tự động).');
  assert.equal(backend.callsTo('play').length, 0);
  await page.click('#dns-cancel');
  await attemptOver(page);
  assert.equal((await read(page)).reasons, 'Đã huỷ: chọn DNS rồi bấm Vào game lại.');
  assert.equal(backend.callsTo('play').length, 0);
  await h.closePage(page);
});
