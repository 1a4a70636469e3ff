// The play page's network card ("Mạng & Steam") and the DNS step before
// Play: reads the DNS of the connection in use, asks once for a public DNS,
// puts the saved choice back when the connection has lost it, restores the
// old setup, and repairs Easy Anti-Cheat.
(() => {
  'use strict';

  const bridge = window.__ZORVIK__;
  const invoke = (name, args) =>
    bridge && bridge.invoke ? bridge.invoke(name, args) : Promise.reject('host bridge unavailable');
  const $ = (id) => document.getElementById(id);
  const withoutErrorPrefix = (text) => String(text).replace(/^Error:\s*/, '');

  const UNREAD = 'Chưa đọc được DNS của kết nối mạng đang dùng: launcher để nguyên DNS.';
  const NAME = { google: 'Google', cloudflare: 'Cloudflare', system: 'DNS đang dùng' };
  const nameOf = (choice) => (Object.hasOwn(NAME, choice) ? NAME[choice] : String(choice));

  let last = null;
  let firstReading = false;

  const note = (text) => {
    $('net-note').textContent = text;
  };

  function describe(reading) {
    const dns = reading?.dns;
    if (!dns) return 'Chưa đọc được DNS của kết nối mạng đang dùng.';
    const servers = Array.isArray(dns.servers) && dns.servers.length ? dns.servers.join(', ') : 'tự động';
    let owner = '';
    if (dns.managed) owner = ' · do VPN hoặc ứng dụng DNS quản lý (launcher không đổi)';
    else if (dns.provider) owner = ` · ${nameOf(dns.provider)}`;
    else if (dns.dhcp) owner = ' · nhà mạng (tự động)';
    return `${dns.adapter ?? 'Kết nối'}: DNS ${servers}${owner}.`;
  }

  // The machine's reading, the same for every game: only the newest draws,
  // and each is returned to its caller all the same (the check before Play
  // asks its question from its own reading, whatever was read since).
  const loads = window.answers.loads({ page: '*', anyGame: true });

  async function refresh(steam = true) {
    const got = await loads.read(() => invoke('launch_dns_get', { steam }));
    let reading = got.ok ? got.value : null;
    if (reading && typeof reading !== 'object') reading = null;
    if (reading && (reading.steamOk === null || reading.steamOk === undefined)) reading.steamOk = last?.steamOk ?? null;
    if (!got.draws) return reading;
    last = reading;

    $('net-dns').textContent = describe(reading);
    const steamOk = reading?.steamOk;
    const tag = $('net-steam');
    tag.textContent = steamOk === true ? 'Steam: kết nối được' : steamOk === false ? 'Steam: không kết nối được' : '';
    tag.className = steamOk === false ? 'vt-tag bad' : 'vt-tag';
    $('net-restore').hidden = !reading?.previous;
    $('net-change').hidden = reading?.mode === 'off';
    if (steamOk === false && !reading?.dns?.managed) note('Steam không trả lời từ máy này: thử đổi sang Google hoặc Cloudflare DNS.');
    else if (reading?.choice) note(`Đã chọn: ${nameOf(reading.choice)}.`);
    else note('');
    return reading;
  }

  // The modal dialog: answers the chosen `data-dns`, or null for "Huỷ" (the
  // button or Escape); the focus goes back to `opener` when it closes.
  function ask(reading, opener) {
    $('dns-modal-now').textContent = `Hiện tại: ${describe(reading)}`;
    const box = $('dns-modal');
    return new Promise((resolve) => {
      const done = (value) => {
        if (window.__modal) window.__modal.close(box);
        else box.hidden = true;
        resolve(value);
      };
      for (const button of box.querySelectorAll('#dns-options [data-dns]')) {
        button.onclick = () => done(button.dataset.dns);
      }
      $('dns-cancel').onclick = () => done(null);
      if (window.__modal) window.__modal.open(box, { onEscape: () => done(null), back: opener });
      else box.hidden = false;
    });
  }

  async function choose(choice, steam) {
    note(choice === 'system' ? '' : `Đang đổi DNS sang ${nameOf(choice)}: bấm Yes ở hộp quyền Administrator của Windows…`);
    const result = await invoke('launch_dns_choose', { choice });
    await refresh(steam);
    if (result?.unread) note(UNREAD);
    else if (result?.managed) note('Kết nối này do VPN hoặc ứng dụng DNS quản lý: launcher giữ nguyên.');
    else if (result?.changed) note(`Đã đổi DNS sang ${nameOf(choice)}.`);
    return result;
  }

  window.dnsBeforePlay = async () => {
    const reading = await refresh(false);
    if (!reading || reading.mode === 'off') return true;
    if (!reading.dns) {
      if (reading.choice !== 'system') note(UNREAD);
      return true;
    }
    const saved = reading.choice ?? null;
    let choice = saved;
    if (choice === null) {
      choice = await ask(reading, $('play'));
      if (choice === null) {
        $('reasons').textContent = 'Đã huỷ: chọn DNS rồi bấm Vào game lại.';
        return false;
      }
    }
    const needed = choice !== 'system' && !reading.dns.managed && reading.dns.provider !== choice;
    if (choice !== saved || needed) {
      try {
        await choose(choice, false);
      } catch (e) {
        $('reasons').textContent =
          `${withoutErrorPrefix(e)} Muốn vào ngay: bấm Đổi DNS ở thẻ Mạng & Steam, chọn "Giữ DNS đang dùng".`;
        return false;
      }
    }
    return true;
  };

  $('net-change').addEventListener('click', async () => {
    const reading = last ?? (await refresh(true));
    const choice = await ask(reading, $('net-change'));
    if (choice === null) return;
    try {
      await choose(choice, true);
    } catch (e) {
      note(withoutErrorPrefix(e));
    }
  });

  $('net-restore').addEventListener('click', async () => {
    note('Đang trả lại DNS cũ: bấm Yes ở hộp quyền Administrator…');
    try {
      await invoke('launch_dns_restore');
      await refresh(true);
      note('Đã trả lại DNS cũ.');
    } catch (e) {
      note(withoutErrorPrefix(e));
    }
  });

  $('eac-repair').addEventListener('click', async () => {
    const button = $('eac-repair');
    // The repair is of the game shown when it began: its report is not left
    // on the card of a game the member has gone to since.
    const game = document.body.dataset.game;
    const working = 'Đang sửa Easy Anti-Cheat: bấm Yes ở hộp quyền Administrator, làm theo trình cài (Repair)…';
    button.disabled = true;
    note(working);
    let report;
    try {
      report = String((await invoke('eac_repair')) ?? '');
    } catch (e) {
      report = withoutErrorPrefix(e);
    } finally {
      button.disabled = false;
    }
    if (document.body.dataset.game === game) note(report);
    else if ($('net-note').textContent === working) note('');
  });

  // The first reading waits for the card to be on screen: the play page
  // shown, or the server list read again while it shows.
  async function readFirst() {
    if (last || firstReading || !$('net-card').getClientRects().length) return;
    firstReading = true;
    try {
      await refresh(true);
    } finally {
      firstReading = false;
    }
  }
  window.addEventListener('servers', readFirst);
  window.addEventListener('page-shown', (e) => {
    if (e.detail?.page === 'play') readFirst();
  });

  window.__net = { refresh, describe };
})();
