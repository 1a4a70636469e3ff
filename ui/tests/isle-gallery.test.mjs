// The play page's island cards of The Isle: the species slots card (busiest
// server, chips by limit, when it loads and hides) and the picture gallery
// (dots, the 7-second advance, reduced motion, a hidden page).
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startHarness } from './harness.mjs';
import { signedIn, ISLE, settle, STARTUP, eventually } from './fixtures.mjs';
import { openIsle, openScum, clickNav, until, barrier } from './island.mjs';

let h;
before(async () => {
  h = await startHarness();
});
after(async () => {
  await h?.close();
});

const T = Date.parse('2026-03-10T08:00:00Z');

const species = (name, count, cap) => ({ species: name, count, cap });
const REPLY = {
  servers: [
    { name: 'Đảo Nhỏ', players: 40, species: [species('Tyrannosaurus', 1, 2)] },
    {
      name: 'Đảo Lớn',
      players: 55,
      species: [species('Carnotaurus', 3, 0), species('Allosaurus', 12, 12), species('Troodon', 9, 12), species('Omniraptor', 7, null)],
    },
    { name: 'Đảo Trùng', players: 55, species: [species('Stegosaurus', 0, 4)] },
  ],
};

async function readSpecies(page) {
  return page.evaluate(() => ({
    hidden: document.getElementById('species-card').hidden,
    server: document.getElementById('species-server').textContent,
    chips: [...document.querySelectorAll('#species-list > .species-chip')].map((c) => [c.className, c.querySelector('b').textContent, c.children[1].textContent, c.title]),
  }));
}

test('species card: the busiest server (the first of a tie), chips by limit, and their colours', async () => {
  let reply = REPLY;
  const { page, backend, pageProblems } = await openIsle(h, { clock: T, setup: (b) => b.on('isle_species', () => structuredClone(reply)) });
  // Drawn with the play page shown at start: the clock stands still, so no
  // timer of the page has run.
  await until(page, () => !document.getElementById('species-card').hidden);
  assert.deepEqual(await readSpecies(page), {
    hidden: false,
    server: 'Đảo Lớn · 55 người chơi',
    chips: [
      ['species-chip closed', 'Carnotaurus', 'đóng', 'Loài này đang đóng'],
      ['species-chip full', 'Allosaurus', '12/12', 'Đã đủ: chọn loài khác'],
      ['species-chip', 'Troodon', '9/12', 'Còn 3 chỗ'],
      ['species-chip', 'Omniraptor', '7', 'Không giới hạn'],
    ],
  });
  await h.screenshot(page, 'isle-play-cards');
  const colours = await page.evaluate(() => [...document.querySelectorAll('#species-list > .species-chip')].map((c) => {
    const s = getComputedStyle(c);
    return [s.borderTopColor, getComputedStyle(c.children[1]).color, s.opacity];
  }));
  const [closed, full, open] = colours;
  assert.equal(full[0], full[1], 'a full chip: border and count in the same red');
  assert.equal(closed[1], full[1], 'a closed chip counts in red too');
  assert.notEqual(open[1], full[1]);
  assert.equal(closed[2], '0.6');
  assert.equal(full[2], '1');

  // A server with an empty list hides the card; a failed call too, until a
  // later load succeeds.
  reply = { servers: [{ name: 'Trống', players: 80, species: [] }] };
  await backend.emit('state', signedIn('theisle', { games: [ISLE] }));
  await until(page, () => document.getElementById('species-card').hidden);
  reply = REPLY;
  await page.clock.runFor(10000);
  await until(page, () => !document.getElementById('species-card').hidden);
  backend.fail('isle_species', 'network error: down');
  await page.clock.runFor(10000);
  await until(page, () => document.getElementById('species-card').hidden);
  backend.on('isle_species', () => structuredClone(REPLY));
  await page.clock.runFor(10000);
  await until(page, () => !document.getElementById('species-card').hidden);
  assert.deepEqual(await pageProblems(), []);
});

test('species card loads only while the play page of The Isle shows, and on the play button', async () => {
  const { page, backend } = await openIsle(h, { clock: T, setup: (b) => b.on('isle_species', () => structuredClone(REPLY)) });
  // Once with the play page shown at start.
  await until(page, () => !document.getElementById('species-card').hidden);
  await clickNav(page, 'rules');
  await page.clock.runFor(30000);
  await settle(page);
  assert.equal(backend.callsTo('isle_species').length, 1);
  await clickNav(page, 'play');
  await eventually(() => backend.callsTo('isle_species').length === 2, 'the load on the play button');
  await page.clock.runFor(10000);
  await barrier(page);
  assert.equal(backend.callsTo('isle_species').length, 3);

  const scum = await openScum(h, { clock: T, setup: (b) => b.on('isle_species', () => structuredClone(REPLY)) });
  await scum.page.clock.runFor(30000);
  await settle(scum.page);
  assert.equal(scum.backend.callsTo('isle_species').length, 0);
  assert.deepEqual(await scum.page.evaluate(() => ['species-card', 'isle-gallery'].map((id) => document.getElementById(id).hidden)), [true, true]);
});

async function readGallery(page) {
  return page.evaluate(() => {
    const card = document.getElementById('isle-gallery');
    return {
      pictures: [...card.querySelectorAll('.ig-frame img')].map((i) => [i.getAttribute('src'), i.alt, i.className, i.loading]),
      dots: [...card.querySelectorAll('.ig-dots button')].map((b) => [b.getAttribute('aria-label'), b.className]),
      label: card.querySelector('.ig-label').textContent,
    };
  });
}
const current = (page) => page.evaluate(() => [...document.querySelectorAll('#isle-gallery .ig-frame img')].findIndex((i) => i.classList.contains('on')));

test('gallery: six pictures with their texts, one dot each, the next every 7 s, a dot picks one', async () => {
  const { page, pageProblems } = await openIsle(h, { clock: T });
  const g = await readGallery(page);
  assert.deepEqual(g.pictures, [
    ['art/isle-1.jpg', 'Khủng long trong rừng The Isle', 'on', 'auto'],
    ['art/isle-2.jpg', 'Hai con khủng long lớn trên đồng cỏ', '', 'lazy'],
    ['art/isle-3.jpg', 'Khủng long săn mồi giữa rừng thông', '', 'lazy'],
    ['art/isle-4.jpg', 'Triceratops trong rừng', '', 'lazy'],
    ['art/isle-5.jpg', 'Khủng long đốm giữa rừng thông', '', 'lazy'],
    ['art/isle-6.jpg', 'Dilophosaurus trong rừng', '', 'lazy'],
  ]);
  assert.deepEqual(g.dots, [['Ảnh 1', 'on'], ['Ảnh 2', ''], ['Ảnh 3', ''], ['Ảnh 4', ''], ['Ảnh 5', ''], ['Ảnh 6', '']]);
  assert.equal(g.label, 'Đảo The Isle');
  assert.ok(await page.isVisible('#isle-gallery'));
  // The stand-in pictures are in the table.
  assert.equal(await page.evaluate(() => document.querySelector('#isle-gallery img').naturalWidth), 760);

  await page.clock.runFor(6999);
  assert.equal(await current(page), 0);
  await page.clock.runFor(1);
  assert.equal(await current(page), 1);
  await page.click('#isle-gallery .ig-dots button[aria-label="Ảnh 6"]');
  assert.deepEqual((await readGallery(page)).dots.map((d) => d[1]), ['', '', '', '', '', 'on']);
  assert.equal(await current(page), 5);
  await page.clock.runFor(7000);
  assert.equal(await current(page), 0, 'after the last comes the first');
  assert.equal(await page.evaluate(() => document.querySelectorAll('#isle-gallery .on').length), 2, 'one picture and its dot');

  // Not while another page shows.
  await clickNav(page, 'rules');
  await page.clock.runFor(21000);
  await clickNav(page, 'play');
  assert.equal(await current(page), 0);
  assert.deepEqual(await pageProblems(), []);
});

test('gallery with reduced motion stays on the first picture until a dot is clicked, and does not fade', async () => {
  const opened = await h.open('/index.html', {
    clock: T,
    reducedMotion: 'reduce',
    setup: (b) => {
      b.on('get_state', () => signedIn('theisle', { games: [ISLE] }));
      b.answer('games_list', { games: [], teasers: [] });
      b.answer('server_status', { servers: [], notices: [] });
      b.answer('api_base', 'https://launcher.example.invalid');
    },
  });
  const { page } = opened;
  await page.waitForFunction(() => document.body.dataset.game === 'theisle', null, { ...STARTUP, polling: 20 });
  await page.clock.runFor(30000);
  assert.equal(await current(page), 0);
  await page.click('#isle-gallery .ig-dots button[aria-label="Ảnh 3"]');
  assert.equal(await current(page), 2);
  await page.clock.runFor(14000);
  assert.equal(await current(page), 2);
  assert.equal(await page.evaluate(() => getComputedStyle(document.querySelector('#isle-gallery img')).transitionDuration), '0s');
});
