// How the main window's pages lay out in the launcher's window (1200 × 740),
// measured in the browser: a rule's extra lines each in one text column, a
// long game folder on The Isle's Play page, small buttons on one line, and
// every page opening at its top. The rows come from the development service's
// sample data, as a newcomer sees them.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import path from 'node:path';
import { startHarness, repoDir } from './harness.mjs';
import { signedIn, ISLE } from './fixtures.mjs';
import { openIsle, openScum, barrier, clickNav, until } from './island.mjs';

let h;
before(async () => {
  h = await startHarness();
});
after(async () => {
  await h?.close();
});

const sample = (name) => JSON.parse(readFileSync(path.join(repoDir, 'tests', 'support', 'fake_service', 'data', `${name}.json`), 'utf8'));

// The text lines of `el` (run in the page): the distinct tops of its text's
// line boxes, and the boxes themselves.
function textBoxes(el) {
  const range = document.createRange();
  range.selectNodeContents(el);
  const boxes = [...range.getClientRects()].filter((r) => r.width > 0 && r.height > 0);
  return { lines: new Set(boxes.map((r) => Math.round(r.top))).size, boxes: boxes.map((r) => ({ left: r.left, right: r.right })) };
}

test("rules: each of a rule's extra lines stays in one of the two text columns", async () => {
  const rules = sample('rules');
  // The sample's lines, and lines long enough to wrap over several lines
  // beside a short one.
  const extraLong = structuredClone(rules.scum);
  extraLong.sections[0].rules[0].extra = [
    '- Lần đầu: nhắc nhở trong game và ghi vào hồ sơ; lần hai: cấm một ngày và hoàn trả mọi thứ đã lấy; lần ba: cấm một tuần, không được mở lại căn cứ cũ; lần bốn: cấm vĩnh viễn.',
    '- Báo staff.',
  ];
  extraLong.sections[0].rules[1].extra = [
    'Điều kiện thêm: báo staff qua ticket trước khi làm bất cứ điều gì có thể bị hiểu lầm là phá hoại căn cứ của người khác.',
    '- Ngắn.',
  ];
  for (const [label, game, answer] of [['sample SCUM', 'scum', rules.scum], ['sample The Isle', 'theisle', rules.theisle], ['paragraph and list', 'scum', extraLong]]) {
    const open = game === 'scum' ? openScum : openIsle;
    const { page } = await open(h, { setup: (b) => b.answer('rules_get', answer) });
    await clickNav(page, 'rules');
    await until(page, () => document.querySelectorAll('#rules-body .rule-extra').length > 0);
    await page.evaluate(() => document.fonts.ready);
    const items = await page.$$eval('#rules-body .rule-extra', (boxes, textBoxesSrc) => {
      const measure = new Function(`return (${textBoxesSrc})`)();
      const out = [];
      for (const box of boxes) {
        const b = box.getBoundingClientRect();
        const s = getComputedStyle(box);
        const left = b.left + parseFloat(s.paddingLeft);
        const middle = left + (b.right - parseFloat(s.paddingRight) - left) / 2;
        const lone = box.querySelectorAll('p, li').length === 1;
        for (const item of box.querySelectorAll('p, li')) {
          const { lines, boxes: parts } = measure(item);
          out.push({
            text: item.textContent,
            columns: [...new Set(parts.map((r) => (r.left < middle ? 0 : 1)))],
            // A lone line is no list of two columns: when it wraps, it does
            // so across the whole width.
            squeezed: lone && lines > 1 && Math.max(...parts.map((r) => r.right)) < middle,
          });
        }
      }
      return out;
    }, textBoxes.toString());
    assert.ok(items.length > 0, label);
    for (const item of items) {
      assert.equal(item.columns.length, 1, `${label}: "${item.text}" lies in columns ${item.columns}`);
      assert.ok(!item.squeezed, `${label}: "${item.text}" alone is held to one column's width`);
    }
    if (label === 'sample SCUM') assert.ok(items.some((i) => i.text.startsWith('Ngoài giờ:')), 'the sample holds the line that was cut');
    await h.closePage(page);
  }
});

test("The Isle's Play page: a long game folder wraps inside its card and leaves the columns as they are", async () => {
  const measure = async (gameDir) => {
    const { page } = await openIsle(h, { state: signedIn('theisle', { games: [ISLE], gameDir }) });
    await page.evaluate(() => document.fonts.ready);
    const m = await page.evaluate(() => {
      const dir = document.getElementById('game-dir');
      const card = dir.closest('.card').getBoundingClientRect();
      const d = dir.getBoundingClientRect();
      return {
        columns: [...document.querySelectorAll('.play-cols > .play-col')].map((c) => c.getBoundingClientRect().width),
        text: dir.textContent,
        inside: d.left >= card.left && d.right <= card.right,
        hidden: dir.scrollWidth - dir.clientWidth,
        label: (() => {
          const range = document.createRange();
          range.selectNodeContents(dir.previousElementSibling);
          return new Set([...range.getClientRects()].map((r) => Math.round(r.top))).size;
        })(),
      };
    });
    await h.closePage(page);
    return m;
  };
  const short = await measure('D:\\Steam\\steamapps\\common\\The Isle');
  const long = 'C:\\Program Files (x86)\\Steam\\steamapps\\common\\The Isle\\..\\..\\..\\SteamLibrary-Thứ-Hai\\steamapps\\common\\The Isle';
  const noSpaces = 'E:\\' + 'ThuMucGameRatDaiKhongCoDauCach'.repeat(4) + '\\The Isle';
  for (const dir of [long, noSpaces]) {
    const m = await measure(dir);
    assert.equal(m.text, dir);
    assert.equal(m.columns.length, 2);
    for (const i of [0, 1]) assert.ok(Math.abs(m.columns[i] - short.columns[i]) < 1, `column ${i}: ${m.columns[i]} px with the long folder, ${short.columns[i]} px with a short one`);
    assert.ok(m.inside, 'the folder lies inside its card');
    assert.ok(m.hidden <= 0, `${m.hidden} px of the folder are cut off`);
    assert.equal(m.label, 1, 'the folder\'s label stays on one line');
  }
});

const oneLine = (page, selector) => page.$eval(selector, (b, src) => new Function(`return (${src})`)()(b).lines, textBoxes.toString());

test('the stable\'s "Lấy ra" and the mods\' "Cài lại mod" stay on one line', async () => {
  const stable = sample('stable');
  {
    const { page } = await openIsle(h, {
      setup: (b) => b.on('stable_api', ({ method, path: p }) => {
        if (method === 'GET' && p === '/launcher/stable') return structuredClone(stable);
        throw new Error('not allowed');
      }),
    });
    await clickNav(page, 'stable');
    await until(page, (n) => document.querySelectorAll('#stable-list .dino-card').length === n, stable.slots.length);
    await page.evaluate(() => document.fonts.ready);
    const lines = await page.$$eval('#stable-list .dino-actions button', (bs, src) => {
      const measure = new Function(`return (${src})`)();
      return bs.map((b) => [b.textContent, measure(b).lines]);
    }, textBoxes.toString());
    assert.ok(lines.filter(([t]) => t === 'Lấy ra').length === stable.slots.length, JSON.stringify(lines));
    for (const [t, n] of lines) assert.equal(n, 1, `"${t}" takes ${n} lines`);
    // An armed delete has the longest label of the row.
    await page.click('#stable-list .dino-card .dino-actions button.danger');
    await until(page, () => [...document.querySelectorAll('#stable-list .dino-actions button')].some((b) => b.textContent === 'Bấm lần nữa để xoá'));
    assert.equal(await oneLine(page, '#stable-list .dino-card .dino-actions button.primary'), 1, '"Lấy ra" beside an armed delete');
    const outside = await page.$$eval('#stable-list .dino-card', (cards) => cards.flatMap((card) => {
      const c = card.getBoundingClientRect();
      return [...card.querySelectorAll('.dino-actions button')]
        .filter((b) => {
          const r = b.getBoundingClientRect();
          return r.left < c.left || r.right > c.right;
        })
        .map((b) => b.textContent);
    }));
    assert.deepEqual(outside, [], 'buttons that stick out of their card');
    await h.closePage(page);
  }
  {
    // The service's rows of SCUM as the back end's status carries them.
    const mods = sample('mods').scum.map((m) => ({
      id: m.id, name: m.name, description: m.description ?? '', version: m.version, size: m.bytes,
      optional: !!m.optional, enabled: !m.optional, installed: true, kind: m.kind ?? 'pak',
    }));
    const { page } = await openScum(h, { setup: (b) => b.answer('mods_info', { state: 'ok', mods, current: null, percent: null, detail: null }) });
    await clickNav(page, 'mods');
    await until(page, () => !document.getElementById('mods-reinstall').hidden);
    await page.evaluate(() => document.fonts.ready);
    assert.equal(await oneLine(page, '#mods-reinstall'), 1);
    await h.closePage(page);
  }
});

test('every page opens at its top, whatever the page before was scrolled to', async () => {
  const stable = sample('stable');
  const { page } = await openIsle(h, {
    setup: (b) => b.on('stable_api', ({ method }) => {
      if (method === 'GET') return structuredClone(stable);
      throw new Error('not allowed');
    }),
  });
  const top = async (key) => page.evaluate((k) => {
    const main = document.getElementById('main');
    const heading = document.querySelector(`#main-view > section[data-page="${k}"] :is(h1, h2)`);
    return { scrollTop: main.scrollTop, heading: heading.getBoundingClientRect().top - main.getBoundingClientRect().top };
  }, key);
  // [page left scrolled to its bottom, page opened next, how it opens]
  for (const [from, to, how] of [['skin', 'voice', 'nav'], ['voice', 'stable', 'nav'], ['voice', 'shop', 'showPage'], ['stable', 'skin', 'nav']]) {
    await clickNav(page, from);
    await barrier(page);
    const scrolled = await page.$eval('#main', (m) => {
      m.scrollTop = m.scrollHeight;
      return m.scrollTop;
    });
    assert.ok(scrolled > 0, `${from} is taller than the window`);
    if (how === 'nav') await clickNav(page, to);
    else await page.evaluate((k) => window.showPage(k), to);
    const t = await top(to);
    assert.equal(t.scrollTop, 0, `${to} after ${from}`);
    assert.ok(t.heading >= 0, `${to}'s heading is ${-t.heading} px above the page area`);
  }
});
