// The stable page of The Isle: the stored dinosaurs as cards in their own
// colours, storing the dinosaur being played, taking one out, renaming,
// deleting, ending the played dinosaur, and the alpha challenge of a migration
// zone. Every action is a request the service queues for the game server; the
// page sends it once and reads the outcome back from the stable view.
(() => {
  'use strict';

  const bridge = window.__ZORVIK__;
  const $ = (id) => document.getElementById(id);

  const ARM_MS = 4000;
  const MIN = 60000;
  const PATH = '/launcher/stable';

  // Wording in texts and the progress text of each verb.
  const VERBS = {
    store: ['cất dino', () => '⏳ Đang cất dino…'],
    redeem: ['lấy dino', (s) => `⏳ Đang lấy ${s}…`],
    label: ['đổi tên', () => '⏳ Đang lưu tên…'],
    discard: ['xoá dino', (s) => `⏳ Đang xoá ${s}…`],
    slay: ['kết thúc dino', () => '⏳ Đang kết thúc dino…'],
    skin: ['đổi màu', () => '⏳ Đang đổi màu…'],
    restore: ['hồi sinh vào chuồng', (s) => `⏳ Đang hồi sinh ${s} vào chuồng…`],
  };
  const UNKNOWN_VERB = ['yêu cầu', () => '⏳ Đang xử lý…'];
  // The verbs that move a dinosaur.
  const DECISIVE = new Set(['store', 'redeem', 'discard', 'slay']);

  let view = null;
  let hold = false;
  let editing = null; // species whose edit form is open
  let draft = null; // what the member typed into that form: { name, note }
  let armedDelete = null;
  let deleteTimer = null;
  let slayArmedAt = -Infinity;
  let slayTimer = null;
  let alphaSending = false;
  let concedeArmed = false;
  let concedeTimer = null;
  let alphaResult = null; // { ok, text }
  let followUp = null;
  let countdownTimer = null;
  const stills = new Map(); // look -> { url } once asked; url null until (unless) it arrives

  function el(tag, cls, ...kids) {
    const e = document.createElement(tag);
    if (cls) e.className = cls;
    for (const k of kids) if (k != null) e.append(k);
    return e;
  }

  const list = (v) => (Array.isArray(v) ? v : []);
  const obj = (v) => (v && typeof v === 'object' && !Array.isArray(v) ? v : null);
  const isNum = (v) => typeof v === 'number' && Number.isFinite(v);
  const verbOf = (verb) => (typeof verb === 'string' && Object.hasOwn(VERBS, verb) ? VERBS[verb] : UNKNOWN_VERB);
  const age = (iso) => Date.now() - Date.parse(iso);
  const pad = (n) => String(n).padStart(2, '0');
  const pageShown = () => {
    const section = document.querySelector('#main-view > section[data-page="stable"]');
    return !!section && !section.hidden;
  };

  function clockText(iso) {
    const d = new Date(iso);
    return d.toLocaleTimeString('vi-VN', { hour: '2-digit', minute: '2-digit', second: '2-digit', hour12: false });
  }

  function storedText(iso) {
    const d = new Date(iso);
    if (Number.isNaN(d.getTime())) return '?';
    return `${pad(d.getHours())}:${pad(d.getMinutes())} ${pad(d.getDate())}/${pad(d.getMonth() + 1)}`;
  }

  // The request states that decide the status line and the hold.
  function requestState(v) {
    const requests = list(v.requests).filter(obj);
    const open = requests.find((r) => r.status === 'pending' || r.status === 'sent') ?? null;
    const last = requests[0] ?? null;
    const unsure = !open && last && last.status === 'uncertain' && age(last.createdAt) < 30 * MIN ? last : null;
    const waiting = !!unsure && !unsure.refreshedAt;
    const held = !!open || (waiting && DECISIVE.has(unsure.verb) && age(unsure.createdAt) < 12 * MIN);
    return { open, last, unsure, waiting, held };
  }

  function whatOf(r) {
    return verbOf(r.verb)[0] + (r.species ? ` ${r.species}` : '');
  }

  function drawStatus(state) {
    const line = $('stable-status');
    const { open, last, unsure } = state;
    if (open) {
      line.className = 'small';
      line.replaceChildren(verbOf(open.verb)[1](open.species ?? ''));
    } else if (unsure) {
      line.className = 'small warn';
      const check = unsure.refreshedAt
        ? `Chuồng đã tải lại từ server lúc ${clockText(unsure.refreshedAt)}: xem danh sách bên dưới để biết đã ${whatOf(unsure)} chưa, rồi mới làm lại nếu cần. Mất dino thì báo staff.`
        : '⏳ Đang tải lại chuồng từ server… Đừng làm lại ngay: yêu cầu có thể đã xong.';
      line.replaceChildren(`⚠ Chưa xác nhận kết quả ${whatOf(unsure)}. ${unsure.detail ?? ''}`, el('span', 'stable-check', check));
    } else if (last && age(last.createdAt) < 10 * MIN) {
      const done = last.status === 'done';
      line.className = done ? 'small ok' : 'small bad';
      line.replaceChildren(`${done ? '✓' : '✕'} ${last.detail ?? ''}`);
    } else {
      line.className = '';
      line.replaceChildren();
    }
  }

  function canStore() {
    return !!obj(view?.server) && !hold;
  }

  function updateStoreButton() {
    const blank = $('stable-name').value.trim() === '';
    $('stable-store').disabled = !canStore() || blank;
    $('stable-name-hint').hidden = !(canStore() && blank);
  }

  // Card pictures: the drawing at once, a 3D still in its place once it has
  // been made. Each look is asked for once for the life of the page.
  function lookOf(slot) {
    return `${slot.species}|${isNum(slot.pattern) ? slot.pattern : 0}|${JSON.stringify(obj(slot.skin) ?? {})}`;
  }

  function stillImage(url, title) {
    const img = el('img');
    img.src = url;
    img.alt = title;
    return img;
  }

  function cardArt(slot, title) {
    const art = el('div', 'dino-card-art');
    const look = lookOf(slot);
    art.dataset.look = look;
    const known = stills.get(look);
    if (known?.url) {
      art.append(stillImage(known.url, title));
      return art;
    }
    art.innerHTML = window.DinoArt.svg(slot.species, obj(slot.skin), { title });
    const skin3d = window.Skin3D;
    if (!known && skin3d?.supported?.(slot.species)) {
      const entry = { url: null };
      stills.set(look, entry);
      Promise.resolve()
        .then(() => skin3d.snapshot({ species: slot.species, pattern: isNum(slot.pattern) ? slot.pattern : 0, colors: obj(slot.skin) ?? {} }))
        .then((url) => {
          if (typeof url !== 'string' || !url) return;
          entry.url = url;
          for (const box of document.querySelectorAll('#stable-list .dino-card-art')) {
            if (box.dataset.look !== look) continue;
            const alt = box.firstElementChild?.getAttribute('aria-label') ?? title;
            box.replaceChildren(stillImage(url, alt));
          }
        })
        .catch(() => {});
    }
    return art;
  }

  function statRow(label, cls, share) {
    const p = Math.round(share * 100);
    const fill = el('i');
    fill.style.width = `${p}%`;
    return el('div', `stat ${cls}`, el('span', 'stat-label', label), el('span', 'stat-value', `${p}%`), el('div', 'stat-track', fill));
  }

  function km(units) {
    return isNum(units) ? (units / 100000).toFixed(1) : '?';
  }

  function armDelete(species) {
    clearTimeout(deleteTimer);
    armedDelete = species;
    deleteTimer = setTimeout(() => {
      armedDelete = null;
      deleteTimer = null;
      draw(view);
    }, ARM_MS);
    draw(view);
  }

  function disarmDelete() {
    clearTimeout(deleteTimer);
    deleteTimer = null;
    armedDelete = null;
  }

  function editForm(slot, blocked) {
    const name = el('input');
    name.maxLength = 32;
    name.placeholder = 'Tên';
    name.setAttribute('aria-label', 'Tên');
    name.autocomplete = 'off';
    name.value = draft.name;
    name.dataset.field = 'name';
    name.dataset.key = 'name';
    const note = el('input');
    note.maxLength = 200;
    note.placeholder = 'Ghi chú';
    note.setAttribute('aria-label', 'Ghi chú');
    note.autocomplete = 'off';
    note.value = draft.note;
    note.dataset.field = 'note';
    note.dataset.key = 'note';
    const save = el('button', 'primary small', 'Lưu');
    save.dataset.key = 'save';
    const update = () => {
      draft = { name: name.value, note: note.value };
      save.disabled = blocked || name.value.trim() === '';
    };
    name.addEventListener('input', update);
    note.addEventListener('input', update);
    save.disabled = blocked || draft.name.trim() === '';
    save.addEventListener('click', () => {
      const body = { verb: 'label', species: slot.species, name: name.value, note: note.value };
      editing = null;
      draft = null;
      draw(view);
      ask(body);
    });
    return el('div', 'dino-edit', name, note, save);
  }

  function card(slot, server) {
    const named = typeof slot.name === 'string' && slot.name !== '';
    const title = named ? `${slot.name} (${slot.species})` : String(slot.species ?? '');
    const stats = obj(slot.stats) ?? {};
    const otherServer = !!server && String(slot.serverId) !== String(server.id);
    const blocked = !server || otherServer || hold;

    const head = el('div', 'dino-card-title',
      el('b', null, named ? slot.name : String(slot.species ?? '')),
      el('span', 'small muted', (named ? `${slot.species} · ` : '') + (slot.female ? '♀ cái' : '♂ đực')));

    const figures = el('div', 'dino-stats');
    if (isNum(stats.hunger)) figures.append(statRow('Thức ăn', 'food', stats.hunger));
    if (isNum(stats.thirst)) figures.append(statRow('Nước', 'water', stats.thirst));
    if (isNum(slot.growth)) figures.append(statRow('Growth', 'growth', slot.growth));
    const weight = isNum(slot.weightKg) ? slot.weightKg.toLocaleString('vi-VN') : '?';
    figures.append(el('div', 'stat', el('span', 'stat-label', 'Cân nặng'), el('span', 'stat-value', `≈ ${weight} kg`)));

    const body = el('div', 'dino-card-body', head, figures);
    if (slot.note) body.append(el('p', 'dino-note', `📝 ${slot.note}`));
    const loc = obj(slot.location) ?? {};
    body.append(el('p', 'small muted', `Vị trí ${km(loc.x)}, ${km(loc.y)} km · cất lúc ${storedText(slot.storedAt)} · ${slot.server ?? ''}`));

    const edit = el('button', 'ghost small', 'Sửa tên, ghi chú');
    edit.dataset.key = 'edit';
    edit.disabled = blocked;
    edit.addEventListener('click', () => {
      if (editing === slot.species) {
        editing = null;
        draft = null;
      } else {
        editing = slot.species;
        draft = { name: String(slot.name ?? ''), note: String(slot.note ?? '') };
      }
      draw(view);
      if (editing === slot.species) $('stable-list').querySelector('.dino-edit input')?.focus();
    });

    const armed = armedDelete === slot.species;
    const del = el('button', 'ghost small danger', armed ? 'Bấm lần nữa để xoá' : 'Xoá');
    del.title = 'Xoá dino này khỏi chuồng (không lấy lại được)';
    del.dataset.key = 'delete';
    del.disabled = hold;
    del.addEventListener('click', () => {
      if (armedDelete !== slot.species) {
        armDelete(slot.species);
        return;
      }
      disarmDelete();
      draw(view);
      ask({ verb: 'discard', species: slot.species, serverId: slot.serverId });
    });

    const redeem = el('button', 'primary small', 'Lấy ra');
    redeem.dataset.key = 'redeem';
    redeem.disabled = blocked;
    redeem.title = otherServer ? 'Dino này ở server khác' : `Hồi sinh ${slot.species} (con non) trước`;
    redeem.addEventListener('click', () => ask({ verb: 'redeem', species: slot.species }));

    const article = el('article', 'card dino-card', cardArt(slot, title), body);
    article.dataset.key = String(slot.species);
    if (editing === slot.species) article.append(editForm(slot, blocked));
    article.append(el('div', 'dino-actions', edit, del, el('span', 'spacer'), redeem));
    return article;
  }

  // The list is rebuilt on every draw, one card per species; an open edit
  // form keeps what the member typed, and the focus stays on the same control
  // of the same card (with the selection in an input).
  function drawList(slots, server) {
    const box = $('stable-list');
    if (editing !== null && !slots.some((s) => s.species === editing)) {
      editing = null;
      draft = null;
    }
    window.keepFocus(box, () => box.replaceChildren(...slots.map((s) => card(s, server))));
  }

  // ---- alpha challenge ------------------------------------------------------

  function countdownText(deadline) {
    if (!isNum(deadline)) return '—';
    const left = Math.ceil((deadline * 1000 - Date.now()) / 1000);
    if (left <= 0) return 'hết giờ';
    return `${pad(Math.floor(left / 60))}:${pad(left % 60)}`;
  }

  function armConcede() {
    clearTimeout(concedeTimer);
    concedeArmed = true;
    concedeTimer = setTimeout(() => {
      concedeArmed = false;
      concedeTimer = null;
      renderAlpha();
    }, ARM_MS);
    renderAlpha();
  }

  function renderAlpha() {
    clearInterval(countdownTimer);
    countdownTimer = null;
    const area = $('stable-alpha');
    const parts = [];
    const challenge = obj(view?.alphaChallenge);
    let deadline = null;
    if (challenge) {
      deadline = challenge.duel === true && isNum(challenge.duelEndsAt) ? challenge.duelEndsAt : challenge.endsAt;
      const count = el('b', 'stable-alpha-countdown', countdownText(deadline));
      count.id = 'stable-alpha-countdown';
      const dino = challenge.dinoName ? el('b', null, String(challenge.dinoName)) : 'Dino alpha';
      const zone = challenge.zoneName ? el('b', null, String(challenge.zoneName)) : 'vùng di cư';
      const line = challenge.duel === true
        ? el('p', 'stable-alpha-line', '⚔️ Dino ', dino, ' đang đấu để giữ ', zone, ' — còn ', count)
        : el('p', 'stable-alpha-line', '⚔️ Dino ', dino, ' của bạn đang bị khiêu chiến ở ', zone, ' — còn ', count);
      const panel = el('div', 'card stable-alpha-panel', line,
        el('p', 'small muted', 'Ra vòng lõi để giữ chức, hoặc trả lời ngay tại đây. Nhường là mất chức luôn.'));
      if (isNum(challenge.noShow)) panel.append(el('p', 'small', `Né ${challenge.noShow}/2 lần` + (challenge.noShow >= 2 ? ' — sắp mất chức' : '')));
      panel.dataset.key = 'duel';
      const defend = el('button', 'primary', '⚔️ Bảo vệ (đang tới)');
      defend.dataset.key = 'defend';
      defend.disabled = alphaSending;
      defend.addEventListener('click', () => sendAlpha('respond', challenge.zoneKey, 'defend'));
      const concede = el('button', 'ghost danger', concedeArmed ? 'Bấm lần nữa để Nhường' : '🏳️ Nhường');
      concede.dataset.key = 'concede';
      concede.disabled = alphaSending;
      concede.addEventListener('click', () => {
        if (!concedeArmed) {
          armConcede();
          return;
        }
        clearTimeout(concedeTimer);
        concedeTimer = null;
        concedeArmed = false;
        sendAlpha('respond', challenge.zoneKey, 'concede');
      });
      panel.append(el('div', 'row stable-alpha-actions', defend, concede));
      parts.push(panel);
    }
    const can = obj(view?.canChallenge);
    if (can) {
      const button = el('button', 'primary', can.zoneName ? `⚔️ Khiêu chiến ${can.zoneName}` : '⚔️ Khiêu chiến');
      button.id = 'stable-challenge';
      button.disabled = alphaSending;
      button.addEventListener('click', () => sendAlpha('challenge', can.zoneKey));
      const offer = el('div', 'card stable-alpha-challenge', el('div', 'hud-label', 'Vùng di cư'),
        el('p', null, 'Bạn đủ điều kiện giành ngôi alpha của vùng này.'), button);
      offer.dataset.key = 'challenge';
      parts.push(offer);
    }
    if (alphaResult) parts.push(el('p', alphaResult.ok ? 'small ok' : 'error', alphaResult.text));
    window.keepFocus(area, () => {
      area.replaceChildren(...parts);
      area.hidden = parts.length === 0;
    });
    if (challenge && isNum(deadline)) {
      const count = $('stable-alpha-countdown');
      countdownTimer = setInterval(() => {
        if (!count.isConnected) {
          clearInterval(countdownTimer);
          countdownTimer = null;
          return;
        }
        count.textContent = countdownText(deadline);
      }, 1000);
    }
  }

  async function sendAlpha(kind, zoneKey, action) {
    if (alphaSending) return;
    alphaSending = true;
    alphaResult = null;
    renderAlpha();
    const path = kind === 'challenge' ? '/launcher/alpha/challenge' : '/launcher/alpha/respond';
    const body = kind === 'challenge' ? { zoneKey } : { zoneKey, action };
    const got = await loads.request(() => bridge.invoke('stable_api', { method: 'POST', path, body }));
    if (got.ok) {
      const reply = obj(got.value) ?? {};
      if (reply.ok) {
        const text = kind === 'challenge' ? 'Đã gửi khiêu chiến. Chờ server cập nhật.'
          : action === 'concede' ? 'Đã nhường ngôi alpha.' : 'Đã báo đang tới — ra vòng lõi để giữ chức.';
        alphaResult = { ok: true, text };
      } else {
        alphaResult = { ok: false, text: reply.error ? String(reply.error) : kind === 'challenge' ? 'Không gửi được khiêu chiến.' : 'Không gửi được.' };
      }
    } else {
      alphaResult = { ok: false, text: String(got.error) };
    }
    alphaSending = false;
    // Shown at once, so that a failing load neither hides the result nor
    // leaves the buttons off.
    renderAlpha();
    await load();
  }

  // ---- drawing, loading, asking ---------------------------------------------

  function draw(v) {
    v = obj(v) ?? {};
    view = v;
    const server = obj(v.server);
    $('stable-server').textContent = server ? `Đang ở ${server.name ?? ''}` : 'Chưa vào server The Isle';
    const state = requestState(v);
    hold = state.held;
    drawStatus(state);
    updateStoreButton();
    $('stable-slay').disabled = !server || hold;
    const slots = list(v.slots).filter(obj);
    $('stable-empty').hidden = slots.length > 0;
    const badge = $('nav-stable-badge');
    badge.hidden = slots.length === 0;
    badge.textContent = slots.length ? String(slots.length) : '';
    drawList(slots, server);
    renderAlpha();
    window.dispatchEvent(new CustomEvent('stable-view', { detail: v }));
    clearTimeout(followUp);
    followUp = null;
    if (pageShown() && (state.open || state.waiting)) followUp = setTimeout(() => load(), state.open ? 2500 : 5000);
  }

  // The stable shows on its page, the skin page (its view) and the side
  // bar's count, on every page of the main view: the newest load draws.
  // It is the account's, whatever the game shown.
  const loads = window.answers.loads({ anyGame: true });
  const error = window.answers.errorLine('stable-error');

  async function load() {
    if (window.featureOn && !window.featureOn('stable')) return;
    if (document.body.classList.contains('no-isle')) return;
    const got = await loads.ask(() => bridge.invoke('stable_api', { method: 'GET', path: PATH, body: null }));
    if (!got) return;
    if (!got.ok) {
      error.loaded(String(got.error));
      return;
    }
    draw(got.value);
    error.loaded();
  }

  // One request of the member's, then the view read back. A refusal stays in
  // the error line through the loads that follow it (the page's timers
  // included) until the next request, so the member sees why nothing
  // happened; a request made on another page (the skin page's) says it there
  // through `refuse`.
  async function ask(body, refuse = (text) => error.refused(text)) {
    refuse('');
    const got = await loads.request(() => bridge.invoke('stable_api', { method: 'POST', path: PATH, body }));
    if (!got.ok) refuse(String(got.error));
    await load();
  }

  window.stableLoad = () => load();
  window.stableAsk = (body, refuse) => ask(body, refuse);

  $('stable-name').addEventListener('input', updateStoreButton);
  $('stable-store').addEventListener('click', () => {
    const name = $('stable-name');
    const note = $('stable-note');
    if (name.value.trim() === '') {
      error.refused('Cần đặt tên cho dino.');
      return;
    }
    const body = { verb: 'store', name: name.value, note: note.value };
    name.value = '';
    note.value = '';
    updateStoreButton();
    ask(body);
  });

  const slay = $('stable-slay');
  slay.addEventListener('click', () => {
    if (Date.now() - slayArmedAt >= ARM_MS) {
      slayArmedAt = Date.now();
      slay.textContent = 'Bấm lần nữa để kết thúc';
      clearTimeout(slayTimer);
      slayTimer = setTimeout(() => {
        slay.textContent = 'Kết thúc dino';
      }, ARM_MS);
      return;
    }
    slayArmedAt = -Infinity;
    clearTimeout(slayTimer);
    slay.textContent = 'Kết thúc dino';
    ask({ verb: 'slay' });
  });

  // Its page loads it; any page does while it is not drawn (the side bar's
  // count).
  window.answers.whenShown(null, ({ page }) => {
    if (page === 'stable' || !loads.fitsDrawn()) load();
  });
  bridge?.listen?.('login-complete', () => load())?.catch?.(() => {});
  setInterval(() => {
    if (pageShown() && !document.hidden) load();
  }, 5000);
  setTimeout(() => load(), 3000);
})();
