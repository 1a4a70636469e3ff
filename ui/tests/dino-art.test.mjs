// Dinosaur drawings and the colour conversion between the game's linear values
// and sRGB hex.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startHarness } from './harness.mjs';
import { until } from './island.mjs';

let h;
let page;
before(async () => {
  h = await startHarness();
  ({ page } = await h.open('/index.html'));
  await until(page, () => !!window.DinoArt);
});
after(async () => {
  await h?.close();
});

test('every 8-bit channel value survives linear and back, on each channel alone', async () => {
  const bad = await page.evaluate(() => {
    const out = [];
    for (let i = 0; i < 256; i++) {
      const d = i.toString(16).padStart(2, '0');
      for (const hex of [`#${d}0000`, `#00${d}00`, `#0000${d}`]) {
        const back = window.DinoArt.linearToHex(window.DinoArt.hexToLinear(hex));
        if (back !== hex) out.push([hex, back]);
      }
    }
    return out;
  });
  assert.deepEqual(bad, []);
});

test('named conversions, out-of-range and non-numeric channels', async () => {
  const cases = [
    ['hexToLinear', '#6b6346', { r: 0.147, g: 0.1248, b: 0.0612 }],
    ['hexToLinear', '#ffffff', { r: 1, g: 1, b: 1 }],
    ['hexToLinear', '#000000', { r: 0, g: 0, b: 0 }],
    ['linearToHex', { r: 1.5, g: -1, b: 'x' }, '#ff0000'],
    ['linearToHex', { r: 0.147, g: 0.1248, b: 0.0612 }, '#6b6346'],
    ['linearToHex', { r: 0.0031308, g: 0.002, b: null }, '#0a0700'],
    ['linearToHex', { r: 0.5, g: NaN }, '#bc0000'],
    ['linearToHex', null, '#000000'],
    ['linearToHex', undefined, '#000000'],
  ];
  for (const [fn, input, expect] of cases) {
    const got = await page.evaluate(([f, i]) => window.DinoArt[f](i), [fn, input]);
    assert.deepEqual(got, expect, `${fn}(${JSON.stringify(input)})`);
  }
  const fields = await page.evaluate(() => [window.DinoArt.FIELDS, window.DinoArt.FALLBACK]);
  assert.deepEqual(fields[0], ['BodyColor', 'MarkingsColor', 'FlankColor', 'UnderbellyColor', 'Detail1Color', 'EyesColor', 'MaleDisplayColor', 'TeethColor', 'MouthColor', 'ClawsColor']);
  assert.equal(fields[1].BodyColor, '#6b6346');
  assert.equal(fields[1].ClawsColor, '#2f2a22');
});

test('body plans by species; an unknown species is drawn with the theropod plan', async () => {
  const plans = await page.evaluate(() => ['Tyrannosaurus', 'Omniraptor', 'Austroraptor', 'Maiasaura', 'Diabloceratops', 'Kentrosaurus', 'Pteranodon', 'Deinosuchus', 'Spinosaurus', '', null].map((s) => window.DinoArt.planOf(s)));
  assert.deepEqual(plans, ['theropod', 'raptor', 'raptor', 'ornitho', 'ceratops', 'stego', 'ptero', 'croc', 'theropod', 'theropod', 'theropod']);
  const eyes = await page.evaluate(() => ['Spinosaurus', 'Tyrannosaurus', 'Triceratops'].map((s) => {
    const doc = new DOMParser().parseFromString(window.DinoArt.svg(s, null), 'image/svg+xml');
    const eye = doc.querySelectorAll('circle')[0];
    return [eye.getAttribute('cx'), eye.getAttribute('cy'), eye.getAttribute('r'), doc.querySelectorAll('svg > path[stroke-width="0.6"]').length];
  }));
  assert.deepEqual(eyes[0], eyes[1]);
  assert.deepEqual(eyes[0].slice(0, 3), ['212', '41', '2.6']);
  // Horns only on the ceratops plan.
  assert.deepEqual([eyes[1][3], eyes[2][3]], [0, 2]);
  assert.deepEqual(eyes[2].slice(0, 3), ['204', '66', '2.4']);
});

test('drawing: skin colours by region, fallbacks, a hostile title, fresh ids', async () => {
  const r = await page.evaluate(() => {
    const skin = { BodyColor: { r: 1, g: 0, b: 0 }, EyesColor: { r: 0, g: 1, b: 0 }, MouthColor: null };
    const read = (text) => {
      const doc = new DOMParser().parseFromString(text, 'image/svg+xml');
      const root = doc.documentElement;
      const g = root.querySelector('g');
      return {
        error: !!doc.querySelector('parsererror'),
        root: [root.getAttribute('viewBox'), root.getAttribute('role'), root.getAttribute('aria-label'), root.getAttribute('class')],
        elements: root.querySelectorAll('*').length,
        texts: root.querySelectorAll('text, title, script').length,
        body: g.querySelector('rect').getAttribute('fill'),
        clip: g.getAttribute('clip-path'),
        clipId: root.querySelector('clipPath').id,
        marks: root.querySelector('pattern rect').getAttribute('fill'),
        eye: root.querySelectorAll('circle')[0].getAttribute('fill'),
        mouth: root.querySelector('path[stroke-linecap="round"]').getAttribute('stroke'),
      };
    };
    const plain = read(window.DinoArt.svg('Utahraptor', skin));
    const hostile = read(window.DinoArt.svg('Utahraptor', skin, { title: 'Rex "đỏ" <b>x</b> & co' }));
    const bare = read(window.DinoArt.svg('Utahraptor', undefined));
    return { plain, hostile, bare };
  });
  assert.deepEqual(r.plain.root, ['0 0 240 140', 'img', 'Utahraptor', 'dino-art']);
  assert.deepEqual([r.plain.body, r.plain.eye, r.plain.mouth, r.plain.marks], ['#ff0000', '#00ff00', '#7a3b36', '#3a3527']);
  assert.deepEqual([r.bare.body, r.bare.eye], ['#6b6346', '#c99a2e']);
  assert.equal(r.hostile.error, false);
  assert.equal(r.hostile.root[2], 'Rex "đỏ" <b>x</b> & co');
  assert.equal(r.hostile.elements, r.plain.elements);
  assert.equal(r.hostile.texts, 0);
  const ids = [r.plain.clipId, r.hostile.clipId, r.bare.clipId];
  assert.equal(new Set(ids).size, 3);
  assert.equal(r.plain.clip, `url(#${r.plain.clipId})`);
});

test('the seven body plans side by side', async () => {
  await page.evaluate(() => {
    const box = document.createElement('div');
    box.id = 'dino-look';
    box.style.cssText = 'position:fixed;inset:0;z-index:100;background:#121212;display:grid;grid-template-columns:repeat(4,1fr);gap:8px;padding:8px';
    const skin = { BodyColor: window.DinoArt.hexToLinear('#4f7a3a'), MarkingsColor: window.DinoArt.hexToLinear('#1f2f18'), MaleDisplayColor: window.DinoArt.hexToLinear('#d04020') };
    for (const s of ['Tyrannosaurus', 'Omniraptor', 'Maiasaura', 'Triceratops', 'Stegosaurus', 'Pteranodon', 'Deinosuchus', 'Nobody']) {
      const cell = document.createElement('div');
      cell.innerHTML = window.DinoArt.svg(s, s === 'Nobody' ? null : skin);
      box.append(cell);
    }
    document.body.append(box);
  });
  assert.equal(await page.$$eval('#dino-look svg.dino-art', (s) => s.length), 8);
  await h.screenshot(page, 'island-dino-art');
});

test('a colour object without any channel takes the fallback; one channel is a colour', async () => {
  const r = await page.evaluate(() => {
    const doc = new DOMParser().parseFromString(
      window.DinoArt.svg('Utahraptor', { BodyColor: {}, MarkingsColor: { note: 'x' }, EyesColor: { g: 1 } }),
      'image/svg+xml',
    );
    return {
      body: doc.querySelector('g rect').getAttribute('fill'),
      marks: doc.querySelector('pattern rect').getAttribute('fill'),
      eye: doc.querySelectorAll('circle')[0].getAttribute('fill'),
    };
  });
  assert.deepEqual(r, { body: '#6b6346', marks: '#3a3527', eye: '#00ff00' });
});
