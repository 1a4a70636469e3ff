// The main window's launcher: which view shows (start page, login, launcher),
// the game cards, the device-code login, the privacy consent, the account
// block, and the Play page with its checks, Play flow and update banner.
(() => {
  'use strict';

  const bridge = window.__ZORVIK__;
  const invoke = (name, args) =>
    bridge && bridge.invoke ? bridge.invoke(name, args) : Promise.reject('host bridge unavailable');
  const listen = (event, handler) => {
    try {
      const p = bridge?.listen?.(event, handler);
      p?.catch?.(() => {});
    } catch {
      // A missing bridge never stops the page.
    }
  };
  const $ = (id) => document.getElementById(id);
  const body = document.body;

  const store = {
    get(key) {
      try {
        return window.localStorage.getItem(key);
      } catch {
        return null;
      }
    },
    set(key, value) {
      try {
        window.localStorage.setItem(key, value);
      } catch {
        // A failing store is ignored.
      }
    },
  };

  // Small element builder: text always goes in as text.
  function el(tag, props, ...children) {
    const node = document.createElement(tag);
    for (const [k, v] of Object.entries(props || {})) {
      if (v === undefined || v === null || v === false) continue;
      if (k === 'class') node.className = v;
      else if (k === 'text') node.textContent = v;
      else if (k === 'on') for (const [ev, fn] of Object.entries(v)) node.addEventListener(ev, fn);
      else if (k === 'dataset') Object.assign(node.dataset, v);
      else node.setAttribute(k, v === true ? '' : v);
    }
    for (const c of children) if (c !== null && c !== undefined && c !== false) node.append(c);
    return node;
  }

  const withoutErrorPrefix = (text) => String(text).replace(/^Error:\s*/, '');

  const GAME_LOOK = {
    scum: { kicker: 'Sinh tồn · nhập vai', blurb: 'Đảo nhà tù, clan, raid, bộ đàm và bản đồ clan.' },
    theisle: {
      kicker: 'Khủng long · Evrima',
      blurb: 'Sống như một con khủng long: chuồng cất dino, voice theo khoảng cách.',
    },
    dayz: { kicker: 'Sinh tồn · Chernarus', blurb: 'Hậu tận thế, nhóm bạn, căn cứ.' },
  };

  const UPDATE_TEXT = {
    waiting: { text: (e) => `Bản ${e.version} đã sẵn sàng, ${e.detail}.`, cls: 'warn' },
    downloading: { text: (e) => `Đang tải bản ${e.version} (${e.detail})…`, cls: '' },
    restarting: {
      text: (e) => (e.version ? `Đã cập nhật lên ${e.version}. Đang khởi động lại…` : 'Đang khởi động lại để dùng bản mới…'),
      cls: '',
    },
    ready: { text: (e) => `Đã tải bản ${e.version}: áp dụng khi bạn quay lại launcher.`, cls: '' },
    manual: { text: (e) => `Đã có launcher ${e.version}. ${e.detail}.`, cls: 'warn' },
    failed: { text: (e) => `Cập nhật thất bại: ${e.detail}`, cls: 'bad' },
  };

  const AVATAR_HOST = 'https://cdn.discordapp.com';

  // State of the page (lost when it closes).
  let chosen = null;
  let autoChosen = false;
  let lastState = null;
  let publicGames = [];
  // Why the last ask for the game list failed; null once one was read.
  let gamesError = null;
  let teasers = [];
  const privacyJustAccepted = {};
  let privacyBinding = null;
  let playing = false;
  let scanGame = 'SCUM';
  let lastGame = store.get('lastGame');
  const selecting = new Set();
  // The game chosen on the start page until it is drawn: the page shown is
  // then checked against it.
  let fitChosen = null;

  // An avatar that cannot be fetched leaves no broken frame.
  $('avatar').addEventListener('error', () => {
    $('avatar').hidden = true;
  });

  // The privacy notice names the community site's /privacy page.
  try {
    const site = new URL(window.__buildConfig?.siteUrl || '');
    $('privacy-site').textContent = site.host + site.pathname.replace(/\/+$/, '') + '/privacy';
  } catch {
    $('privacy-site').textContent = '';
  }

  // ---- modal boxes ------------------------------------------------------------

  // A box shown with `modal.open` holds the keyboard until `modal.close`:
  // everything else in the window is inert (no focus, no click, no key) but
  // the title bar's drag area and its window buttons, so that the window can
  // still be moved, minimised or closed; the focus goes into the box, Tab and
  // Shift+Tab go round the box's own controls, Escape runs the box's
  // `onEscape` when it has one; when the box closes the focus goes back where
  // it was. Boxes may stack: the last one opened holds the keyboard.
  const modal = (() => {
    const KEEP = '#titlebar > [data-drag-region], #tb-buttons';
    const FOCUSABLE = 'button, a[href], input, select, textarea, summary, [tabindex]:not([tabindex="-1"])';
    const open = [];
    let inerted = [];

    // Makes inert every element that neither is nor holds the top box or a
    // kept part of the title bar.
    function hold() {
      for (const node of inerted) node.inert = false;
      inerted = [];
      const top = open.at(-1);
      if (!top) return;
      const keep = [top.box, ...document.querySelectorAll(KEEP)];
      const visit = (parent) => {
        for (const child of parent.children) {
          if (keep.includes(child) || child.inert || child.tagName === 'SCRIPT') continue;
          if (keep.some((k) => child.contains(k))) visit(child);
          else {
            child.inert = true;
            inerted.push(child);
          }
        }
      };
      visit(document.body);
    }

    const stops = (box) =>
      [...box.querySelectorAll(FOCUSABLE)].filter((n) => !n.disabled && n.checkVisibility({ visibilityProperty: true }));

    // A button that is disabled when its box closes (Play while its attempt
    // runs) takes the focus back whenever it is enabled again with the focus
    // nowhere (a redraw may disable it once more and so drop the focus), until
    // the member puts the focus or the pointer elsewhere.
    function giveBack(target) {
      if (!target || target === document.body || !target.isConnected) return;
      if (!target.disabled) {
        target.focus();
        return;
      }
      const retry = () => {
        const at = document.activeElement;
        const lost = !at || at === document.body || !at.checkVisibility();
        if (!target.disabled && target.isConnected && lost && !open.length) target.focus();
      };
      const watch = new MutationObserver(retry);
      const stop = (e) => {
        if (e.type === 'focusin' && e.target === target) return;
        watch.disconnect();
        document.removeEventListener('focusin', stop, true);
        document.removeEventListener('pointerdown', stop, true);
      };
      watch.observe(target, { attributes: true, attributeFilter: ['disabled'] });
      document.addEventListener('focusin', stop, true);
      document.addEventListener('pointerdown', stop, true);
    }

    document.addEventListener('keydown', (e) => {
      const top = open.at(-1);
      if (!top) return;
      if (e.key === 'Escape' && top.onEscape) {
        e.preventDefault();
        top.onEscape();
        return;
      }
      if (e.key !== 'Tab') return;
      const list = stops(top.box);
      const at = document.activeElement;
      if (!list.length) {
        e.preventDefault();
        top.box.focus();
        return;
      }
      const inside = top.box.contains(at);
      if (e.shiftKey && (!inside || at === list[0] || at === top.box)) {
        e.preventDefault();
        list.at(-1).focus();
      } else if (!e.shiftKey && (!inside || at === list.at(-1))) {
        e.preventDefault();
        list[0].focus();
      }
    }, true);

    return {
      // `back`: where the focus goes when the box closes (by default where
      // it is now; a button disabled on its way here has already lost it).
      open(box, { onEscape, back = document.activeElement } = {}) {
        if (open.some((o) => o.box === box)) return;
        open.push({ box, onEscape, back });
        box.hidden = false;
        hold();
        box.focus();
      },
      close(box) {
        const i = open.findIndex((o) => o.box === box);
        // The browser moves the focus off a hidden element only at its next
        // drawing: until then the focus would seem to be still in the box.
        if (box.contains(document.activeElement)) document.activeElement.blur();
        box.hidden = true;
        if (i < 0) return;
        const [closed] = open.splice(i, 1);
        // A box opened over this one gives the focus back where this one would.
        for (const o of open.slice(i)) if (box.contains(o.back)) o.back = closed.back;
        hold();
        if (i < open.length) return;
        const top = open.at(-1);
        if (!top) giveBack(closed.back);
        else if (top.box.contains(closed.back)) closed.back.focus();
        else top.box.focus();
      },
    };
  })();
  window.__modal = modal;

  // A text field that takes the focus comes wholly into view, its focus mark
  // with it: the browser itself brings only the caret into view, which leaves
  // the end of a tall text area below the edge of its scrolled page.
  document.addEventListener('focusin', (e) => {
    const field = e.target;
    if (field instanceof HTMLElement && field.matches('textarea, input')) field.scrollIntoView({ block: 'nearest', inline: 'nearest' });
  });

  // ---- the privacy box ---------------------------------------------------------

  const privacyBox = $('privacy');

  function showPrivacy(show) {
    if (show === !privacyBox.hidden) return;
    if (show) modal.open(privacyBox);
    else modal.close(privacyBox);
  }

  // ---- views ---------------------------------------------------------------

  function render(s) {
    if (!s || typeof s !== 'object') return;
    lastState = s;
    // The switches of the snapshot the view is drawn from, before the view.
    window.applyFeatures?.(s.features);
    $('version').textContent = s.version ?? '';
    $('version-dock').textContent = s.version ?? '';

    const account = s.me?.user?.discordId ?? null;
    const accepted = Math.max(s.privacyAccepted || 0, (account !== null && privacyJustAccepted[account]) || 0);
    const required = s.privacyRequired || 0;
    showPrivacy(s.loggedIn && account !== null && required !== 0 && accepted < required);
    privacyBinding = { account, version: required };

    const list = Array.isArray(s.games) && s.games.length ? s.games : publicGames;
    if (list.length === 1 && chosen === null) {
      chosen = list[0].key;
      autoChosen = true;
    } else if (autoChosen && list.length > 1) {
      chosen = null;
      autoChosen = false;
    }

    const signedIn = !!s.loggedIn;
    // The game chosen is not yet the back end's: the view stays as it is
    // (the game picker) until its selection's snapshot, so that nothing of
    // the game left shows under the game chosen.
    if (signedIn && chosen !== null && chosen !== s.selectedGame && (s.games || []).some((g) => g.key === chosen)) {
      if (!selecting.has(chosen)) selectAndDraw(chosen);
      return;
    }
    const inLauncher = chosen !== null && signedIn;
    $('game-select').hidden = chosen !== null;
    $('login-view').hidden = !(chosen !== null && !signedIn);
    $('main-view').hidden = !inLauncher;
    $('sidebar').hidden = !inLauncher;
    $('dock').hidden = !inLauncher;
    $('account').hidden = !(inLauncher && s.me);
    $('switch-game').hidden = !(chosen !== null && list.length > 1);
    body.classList.toggle('no-isle', !list.some((g) => g.key === 'theisle'));

    if (chosen === null) {
      body.dataset.game = 'select';
      drawCards(list, s);
      return;
    }
    if (!signedIn) {
      body.dataset.game = chosen;
      const entry = list.find((g) => g.key === chosen);
      $('login-title').textContent = `Thalvoren · ${entry?.name ?? chosen}`;
      $('login-credit').hidden = chosen !== 'scum';
      $('login-soon').hidden = !publicGames.find((g) => g.key === chosen)?.comingSoon;
      return;
    }
    renderPlay(s);
    if (s.me) {
      const user = s.me.user || {};
      $('username').textContent = user.discordUsername ?? '';
      const avatar = $('avatar');
      if (user.discordAvatar) {
        const address = `${AVATAR_HOST}/avatars/${encodeURIComponent(user.discordId)}/${encodeURIComponent(user.discordAvatar)}.png?size=64`;
        if (avatar.getAttribute('src') !== address) {
          avatar.src = address;
          avatar.hidden = false;
        }
      } else {
        avatar.removeAttribute('src');
        avatar.hidden = true;
      }
    }
  }

  // A command's answer holds the snapshot of the moment the back end made it,
  // and a `state` event can overtake it on the way (the status refresh that a
  // selection starts, a heartbeat): drawn then, the older snapshot would stay
  // until the next event. So an answer is drawn only when no state event came
  // while it was asked for; otherwise the snapshot is asked for again, and
  // after a few overtaken answers the events, which keep coming, are the view.
  let stateEvents = 0;
  async function drawAnswer(ask) {
    for (let tries = 0; tries < 3; tries += 1) {
      const seen = stateEvents;
      const answer = await ask();
      if (stateEvents === seen) {
        render(answer);
        return;
      }
      ask = () => invoke('get_state');
    }
  }

  async function selectAndDraw(key) {
    selecting.add(key);
    try {
      await drawAnswer(async () => {
        try {
          return await invoke('select_game', { key });
        } finally {
          selecting.delete(key);
        }
      });
    } catch {
      // The previous view stays.
    }
  }

  function serverLine(key, soon) {
    if (soon) return { text: 'Coming soon', state: 'soon' };
    const servers = (Array.isArray(window.__servers) ? window.__servers : []).filter((x) => x.game === key);
    if (!servers.length) return { text: 'Server sắp mở', state: 'none' };
    const online = servers.filter((x) => x.online);
    if (online.length) {
      const players = online.reduce((n, x) => n + (Number(x.players) || 0), 0);
      return { text: `● ${players} người đang chơi`, state: 'online' };
    }
    return { text: '● Server offline', state: 'offline' };
  }

  function drawCards(list, s) {
    $('game-cards-wait').hidden = list.length > 0 || gamesError !== null;
    $('game-cards-error').hidden = list.length > 0 || gamesError === null;
    $('game-cards-error').textContent =
      gamesError === null ? '' : `Chưa tải được danh sách game từ máy chủ (${gamesError}). Launcher sẽ thử lại sau mỗi phút.`;
    const cards = list.map((g) => {
      const soon = !!publicGames.find((p) => p.key === g.key)?.comingSoon;
      const look = GAME_LOOK[g.key] || { kicker: '', blurb: '' };
      const line = serverLine(g.key, soon);
      const verdict = s.loggedIn ? s.heartbeat?.games?.[g.key] : undefined;
      let ready = '';
      let readyClass = 'gc-ready';
      if (verdict) {
        if (verdict.allowed) {
          ready = '✓ Sẵn sàng vào';
          readyClass += ' ok-text';
        } else {
          const n = Array.isArray(verdict.reasons) && verdict.reasons.length ? verdict.reasons.length : 1;
          ready = `${n} việc cần làm trước khi vào`;
        }
      }
      return el(
        'button',
        {
          class: `game-card gc-${g.key}${soon ? ' gc-soon' : ''}`,
          dataset: { game: g.key, key: g.key },
          on: { click: () => chooseGame(g.key) },
        },
        el('div', { class: 'gc-art' }),
        el(
          'div',
          { class: 'gc-body' },
          el('div', { class: 'gc-kicker', text: look.kicker + (g.key === lastGame ? ' · lần trước' : '') }),
          el('div', { class: 'gc-name', text: g.name ?? g.key }),
          el('p', { class: 'gc-blurb', text: look.blurb }),
          el(
            'div',
            { class: 'gc-meta' },
            el('span', { class: 'gc-server', dataset: { state: line.state }, text: line.text }),
            el('span', { class: readyClass, text: ready }),
          ),
        ),
        el('div', { class: 'gc-go', text: 'Vào launcher ›' }),
      );
    });
    for (const t of teasers) {
      if (t !== 'gtavi') continue;
      cards.push(
        el(
          'button',
          {
            class: 'game-card gc-gtavi gc-soon',
            dataset: { game: 'gtavi', key: 'gtavi' },
            on: { click: () => invoke('open_site', { page: 'gtavi' }).catch(() => {}) },
          },
          el('div', { class: 'gc-art' }),
          el(
            'div',
            { class: 'gc-body' },
            el('div', { class: 'gc-kicker', text: 'Roleplay · Leonida' }),
            el('div', { class: 'gc-name', text: 'GTA VI' }),
            el('p', { class: 'gc-blurb', text: 'Server roleplay GTA VI sẽ mở khi game ra mắt trên PC.' }),
            el(
              'div',
              { class: 'gc-meta' },
              el('span', { class: 'gc-server', dataset: { state: 'soon' }, text: 'Coming soon' }),
              el('span', { class: 'gc-ready', text: '' }),
            ),
          ),
          el('div', { class: 'gc-go', text: 'Xem trên website ›' }),
        ),
      );
    }
    window.keepFocus($('game-cards'), () => $('game-cards').replaceChildren(...cards));
  }

  async function chooseGame(key) {
    chosen = key;
    autoChosen = false;
    lastGame = key;
    store.set('lastGame', key);
    fitChosen = key;
    await selectAndDraw(key);
  }
  window.__chooseGame = (key) => {
    chooseGame(key);
  };

  $('switch-game').addEventListener('click', () => {
    chosen = null;
    autoChosen = false;
    // The title bar follows the game shown (the start page's all games): it
    // clears what belongs to the game left and asks for the servers again.
    if (lastState) render(lastState);
  });

  // ---- public game list ----------------------------------------------------

  // The same for every view: the newest answer draws.
  const gamesLoads = window.answers.loads({ page: '*', anyGame: true });

  async function loadGames() {
    const got = await gamesLoads.ask(() => invoke('games_list'));
    if (!got) return;
    if (!got.ok) {
      // A list already read stays; without one the start page says that it
      // could not be read (the list is asked for again every minute).
      gamesError = String(got.error);
      if (lastState) render(lastState);
      return;
    }
    gamesError = null;
    const answer = got.value;
    publicGames = Array.isArray(answer?.games) ? answer.games : [];
    body.classList.toggle('scum-on', publicGames.some((g) => g.key === 'scum' && !g.comingSoon));
    teasers = Array.isArray(answer?.teasers) ? answer.teasers : [];
    if (lastState) render(lastState);
  }

  // ---- login, privacy, logout ----------------------------------------------

  $('login').addEventListener('click', async () => {
    const button = $('login');
    $('login-error').textContent = '';
    button.disabled = true;
    try {
      const attempt = await invoke('start_login');
      $('code').textContent = attempt?.userCode ?? '';
      $('code-box').hidden = false;
    } catch (e) {
      $('login-error').textContent = String(e);
      button.disabled = false;
    }
  });

  listen('login-complete', async () => {
    $('code-box').hidden = true;
    $('login').disabled = false;
    try {
      await drawAnswer(() => invoke('get_state'));
    } catch {
      // Drawn with the next state.
    }
  });

  listen('login-failed', (e) => {
    $('code-box').hidden = true;
    $('login').disabled = false;
    $('login-error').textContent = e?.payload ?? '';
  });

  $('privacy-read').addEventListener('click', () => {
    invoke('open_privacy').catch(() => {});
  });

  $('privacy-accept').addEventListener('click', async () => {
    const binding = privacyBinding;
    if (!binding) return;
    try {
      await invoke('accept_privacy', { version: binding.version, account: binding.account });
      privacyJustAccepted[binding.account] = binding.version;
      showPrivacy(false);
    } catch (e) {
      $('reasons').textContent = withoutErrorPrefix(e);
    }
  });

  $('logout').addEventListener('click', () => {
    invoke('logout').catch(() => {});
  });

  // ---- the Play page -------------------------------------------------------

  function remainingText(ms) {
    if (ms <= 0) return 'sắp hết';
    const m = Math.ceil(ms / 60000);
    if (m >= 1440) return `còn ${Math.ceil(m / 1440)} ngày`;
    if (m >= 60) return `còn ${Math.ceil(m / 60)} giờ`;
    return `còn ${m} phút`;
  }

  function banUntil(ban) {
    const end = ban.expiresAt ? Date.parse(ban.expiresAt) : NaN;
    if (!ban.expiresAt || Number.isNaN(end)) return 'vĩnh viễn';
    const when = new Date(end).toLocaleString('vi-VN', { dateStyle: 'short', timeStyle: 'short' });
    return `đến ${when} (${remainingText(end - Date.now())})`;
  }

  function scanText(state, pct) {
    if (state === 'hashing')
      return `🔍 Đang kiểm tra file game lần đầu: ${pct}% (chỉ lần đầu và sau mỗi bản cập nhật ${scanGame})`;
    return '';
  }

  function renderPlay(s) {
    const game = s.selectedGame;
    const games = Array.isArray(s.games) ? s.games : [];
    const gameName = games.find((g) => g.key === game)?.name ?? String(game ?? '').toUpperCase();
    const me = s.me;
    const hb = s.heartbeat;
    let verdict = null;
    if (hb) {
      verdict =
        hb.games?.[game] ??
        (game === 'scum' ? { allowed: !!hb.allowed, reasons: hb.reasons || [] } : { allowed: false, reasons: [] });
    }
    const apps = [];
    for (const entry of Array.isArray(hb?.closeBeforePlay) ? hb.closeBeforePlay : []) {
      const name = String(entry).split(':')[0].trim();
      if (!apps.includes(name)) apps.push(name);
    }
    const files = [];
    if (hb?.gameFiles) {
      for (const p of hb.gameFiles.modified || []) files.push(`✎ ${p} (bị sửa)`);
      for (const p of hb.gameFiles.missing || []) files.push(`✕ ${p} (thiếu)`);
      for (const p of hb.gameFiles.extra || []) files.push(`+ ${p} (file lạ: xoá đi)`);
    }
    const scanState = s.gameScan && s.gameScan.game === game ? s.gameScan.state : null;

    // 1. header
    $('play').textContent = playing ? 'Đang kiểm tra…' : `Vào ${gameName}`;
    $('play-title').textContent = `Sẵn sàng vào ${gameName}?`;
    $('hero-kicker').textContent =
      game === 'theisle' ? 'THE ISLE // Cổng vào khu bảo tồn' : `${gameName.toUpperCase()} // Máy chủ nhập vai Việt Nam`;
    for (const n of document.querySelectorAll('.game-name')) n.textContent = gameName;
    body.dataset.game = game;
    // A game chosen on the start page shows a page it has from its first
    // frame: the page shown before falls back to play when it is not one of
    // this game's.
    if (fitChosen === game) {
      fitChosen = null;
      window.pageFitsGame?.();
    }
    body.classList.toggle('no-isle', !games.some((g) => g.key === 'theisle'));
    $('game-tabs').replaceChildren(
      ...games.map((g) =>
        el('button', {
          class: g.key === game ? 'active' : '',
          text: g.name ?? g.key,
          on: { click: () => selectAndDraw(g.key) },
        }),
      ),
    );
    $('game-tabs').hidden = true;

    // 2. to 6. the checks, from the account
    if (me) {
      const status = me.games?.[game] ?? me.status ?? {};
      const checks = [];
      checks.push(status.steamLinked ? { label: 'Đã liên kết Steam', met: true } : { label: 'Chưa liên kết Steam', met: false });
      if (status.whitelistRequired === false) {
        checks.push({ label: `Đã đăng nhập Discord (${me.user?.discordUsername ?? ''})`, met: true });
      } else if (status.whitelisted) {
        checks.push({ label: `Whitelist ${gameName} đã duyệt`, met: true });
      } else {
        checks.push({
          label: `Chưa có whitelist ${gameName}`,
          met: false,
          action: { text: 'Đăng ký trên Discord', run: () => invoke('open_discord').catch(() => {}) },
        });
      }
      checks.push(status.banned ? { label: 'Đang bị cấm', met: false } : { label: 'Không bị cấm', met: true });
      if (Array.isArray(status.flagged) && status.flagged.length) {
        checks.push({ label: 'Bị tạm chặn: xem lý do và cách xử lý bên dưới', met: false });
      } else if (hb?.gameFiles) {
        checks.push({ label: 'File game khác bản gốc (xem bên dưới)', met: false });
      } else if (apps.length) {
        checks.push({ label: 'Đóng ứng dụng phủ màn hình (xem bên dưới)', met: false });
      } else {
        checks.push({ label: 'Kiểm tra an toàn đạt', met: true });
      }

      // The four checks come in the same order: each is keyed by its place.
      window.keepFocus($('checks'), () => $('checks').replaceChildren(
        ...checks.map((c, i) =>
          el(
            'li',
            { class: c.met ? 'ok' : '', dataset: { key: String(i) } },
            el('span', { class: 'ic', text: c.met ? '✓' : '✕' }),
            el('span', { class: 'label', text: c.label }),
            c.action ? el('button', { class: 'primary small', text: c.action.text, on: { click: c.action.run } }) : null,
          ),
        ),
      ));

      $('steam-box').hidden = !!status.steamLinked;
      const steamId = me.user?.steamId;
      $('steam-linked').hidden = !steamId;
      $('steam-linked').textContent = steamId ? `🔗 Steam ${steamId} · liên kết vĩnh viễn, không thể đổi` : '';

      $('ban-card').hidden = !status.banned;
      if (status.banned) {
        $('ban-reason').textContent = status.banned.reason ?? '';
        $('ban-until').textContent = banUntil(status.banned);
      }

      const unmet = checks.filter((c) => !c.met).length;
      $('nav-play-badge').textContent = String(unmet);
      $('nav-play-badge').hidden = unmet === 0;
    }

    // 7. apps to close, file issues
    $('close-apps').hidden = apps.length === 0;
    $('close-apps-list').replaceChildren(...apps.map((a) => el('li', { text: a })));
    $('file-issues').hidden = files.length === 0;
    $('file-issues-list').replaceChildren(...files.map((f) => el('li', { text: f })));

    // 8. scan line
    scanGame = gameName;
    const scanLine = $('scan-line');
    if (scanState === 'hashing') {
      scanLine.textContent = scanText('hashing', s.scanPercent ?? 0);
      scanLine.hidden = false;
    } else if (scanState === 'updating') {
      scanLine.textContent = `⏳ Steam đang cập nhật ${gameName}: đợi xong rồi vào game.`;
      scanLine.hidden = false;
    } else {
      scanLine.textContent = '';
      scanLine.hidden = true;
    }

    // 9. reasons
    if (verdict && !verdict.allowed) {
      const reasons = (Array.isArray(verdict.reasons) ? verdict.reasons : []).filter(
        (r) =>
          !(apps.length && String(r).startsWith('Đóng ')) &&
          !(files.length && (String(r).startsWith('File game') || String(r).startsWith('Xoá file'))),
      );
      $('reasons').textContent = reasons.join(' ');
    } else {
      $('reasons').textContent = '';
    }

    // 10. the Play button
    $('play').disabled = playing || !verdict || !verdict.allowed || body.classList.contains('compat-block');

    // 11. access code form
    $('access-code-box').hidden = !(verdict?.access && typeof verdict.access === 'object' && verdict.access.allowed === false);

    // 12., 13. facts
    $('game-dir').textContent = s.gameDir
      ? s.gameDir
      : scanState === 'idle'
        ? 'đang tìm…'
        : `chưa tìm thấy (cài ${gameName} qua Steam)`;
    $('game-dir').title = s.gameDir || '';
    $('last-beat').textContent = hb ? new Date().toLocaleTimeString() : '—';
  }

  window.__renderPlay = () => {
    if (lastState) render(lastState);
  };

  $('play').addEventListener('click', async () => {
    if (playing) return;
    const button = $('play');
    // Why the game could not start is said on that game's page only: a
    // member who has gone to another game meanwhile is not shown it there.
    const game = body.dataset.game;
    playing = true;
    button.disabled = true;
    button.textContent = 'Đang kiểm tra…';
    let message = null;
    try {
      let go = true;
      if (typeof window.dnsBeforePlay === 'function') go = await window.dnsBeforePlay();
      if (go === false) message = $('reasons').textContent;
      else await invoke('play');
    } catch (e) {
      message = String(e);
      if (body.dataset.game === game) $('reasons').textContent = message;
    }
    playing = false;
    try {
      await drawAnswer(() => invoke('get_state'));
    } catch {
      render(lastState);
    }
    if (message && body.dataset.game === game) $('reasons').textContent = message;
  });

  $('recheck').addEventListener('click', async () => {
    const button = $('recheck');
    if (button.disabled) return;
    button.disabled = true;
    button.textContent = 'Đang kiểm tra…';
    try {
      await invoke('recheck');
    } catch {
      // A recheck is only a nudge.
    }
    setTimeout(() => {
      button.disabled = false;
      button.textContent = 'Kiểm tra lại';
    }, 4000);
  });

  $('recheck-files').addEventListener('click', () => {
    if (!$('recheck').disabled) $('recheck').click();
  });

  $('verify-game').addEventListener('click', () => {
    invoke('verify_game').catch((e) => {
      $('reasons').textContent = String(e);
    });
  });

  $('steam-link').addEventListener('click', async () => {
    $('reasons').textContent = '';
    try {
      await invoke('link_steam');
      $('steam-link').textContent = 'Đã mở trình duyệt, đăng nhập Steam…';
    } catch (e) {
      $('reasons').textContent = String(e);
    }
  });

  listen('steam-linked', (e) => {
    $('steam-link').textContent = 'Liên kết Steam';
    toast(`✓ Đã liên kết Steam ${e?.payload ?? ''}`);
  });

  $('access-code-box').addEventListener('submit', async (ev) => {
    ev.preventDefault();
    const msg = $('access-code-msg');
    const input = $('access-code');
    msg.className = 'small';
    msg.textContent = 'Đang kiểm tra…';
    try {
      const answer = await invoke('access_code', { code: input.value });
      msg.className = 'small ok-text';
      msg.textContent = answer?.message ?? '';
      input.value = '';
      invoke('recheck').catch(() => {});
    } catch (e) {
      msg.className = 'small error';
      msg.textContent = withoutErrorPrefix(e);
    }
  });

  $('ban-appeal').addEventListener('click', () => {
    invoke('open_discord').catch(() => {});
  });

  listen('gamefiles-progress', (e) => {
    const line = $('scan-line');
    if (!line.hidden && line.textContent.startsWith('🔍')) line.textContent = scanText('hashing', e?.payload ?? 0);
  });

  listen('state', (e) => {
    stateEvents += 1;
    $('hb-error').textContent = '';
    render(e?.payload);
  });

  listen('heartbeat-error', (e) => {
    $('hb-error').textContent = `Lỗi kết nối: ${e?.payload ?? ''}`;
  });

  listen('update-status', (e) => {
    const update = e?.payload || {};
    // Only the table's own states: a state named like an object member
    // ("constructor", "toString") hides the banner like any unknown one.
    const entry = Object.hasOwn(UPDATE_TEXT, update.state) ? UPDATE_TEXT[update.state] : null;
    const banner = $('update');
    if (!entry) {
      banner.hidden = true;
      return;
    }
    banner.textContent = entry.text(update);
    banner.className = entry.cls;
    banner.hidden = false;
  });

  let toastTimer = null;
  function toast(text) {
    const t = $('toast');
    t.textContent = text;
    t.hidden = false;
    t.classList.remove('show');
    void t.offsetWidth;  // restarts the entrance animation
    t.classList.add('show');
    clearTimeout(toastTimer);
    toastTimer = setTimeout(() => {
      t.hidden = true;
      t.classList.remove('show');
    }, 5000);
  }

  window.addEventListener('servers', () => {
    if (lastState && chosen === null) render(lastState);
  });

  // ---- at load -------------------------------------------------------------

  drawAnswer(() => invoke('get_state')).catch(() => {});
  loadGames();
  setInterval(loadGames, 60000);
})();
