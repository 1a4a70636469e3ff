// The phone handset over the game: calls through an audio room, text
// messages keyed out as Morse, the recent calls and the inbox. Everything it
// shows comes from the polled phone view of the community service.
(() => {
  'use strict';

  const bridge = window.__ZORVIK__;
  const invoke = (name, args) =>
    bridge && bridge.invoke ? bridge.invoke(name, args) : Promise.reject('host bridge unavailable');
  const listen = (event, handler) => {
    try {
      bridge?.listen?.(event, handler)?.catch?.(() => {});
    } catch {
      // A missing bridge never stops the page.
    }
  };
  const api = (method, path, body = null) => invoke('phone_api', { method, path, body });
  // The phone view is polled; the member's calls, answers, hang-ups, messages
  // and blocks are requests (answers.js): only the newest poll draws, and the
  // polls out when a request begins, or begun while it is out, draw nothing
  // (read before it took effect, a call just hung up would show as still on
  // and be joined again); each request polls again after it.
  const polls = window.answers.loads({ page: '*', anyGame: true });
  const request = (method, path, body = null) =>
    polls.request(() => api(method, path, body)).then((got) => {
      if (!got.ok) throw got.error;
      return got.value;
    });
  const $ = (id) => document.getElementById(id);
  const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
  const errorText = (e) => (e && typeof e === 'object' && 'message' in e ? String(e.message) : String(e));
  const str = (v) => (v === undefined || v === null ? '' : String(v));

  const store = {
    get(key) {
      try {
        return window.localStorage.getItem(key);
      } catch {
        return null;
      }
    },
  };

  // How a call ended: by its end reason first, then by its status.
  const REASON = new Map([
    ['time_limit', 'Hết thời lượng cuộc gọi'],
    ['no_radio', 'Mất sóng: Radio hết pin hoặc không mang theo'],
  ]);
  const ENDED = new Map([
    ['missed', 'Không trả lời'],
    ['declined', 'Máy bận hoặc từ chối'],
    ['cancelled', 'Đã huỷ cuộc gọi'],
    ['ended', 'Cuộc gọi kết thúc'],
  ]);
  const ENDED_OTHERWISE = 'Cuộc gọi kết thúc';
  const BLOCK_TIP = 'Chặn số này (bấm 2 lần): họ không nhắn tin, gọi cho bạn được nữa';
  const ITEM_FRESH_MS = 60000;
  const MORSE_SHOWN = 40;

  // ---- page state ------------------------------------------------------------

  let view = null;
  let room = null;
  let roomCall = null;
  let roomLive = false;
  let joining = null;
  let lastCall = null;
  let flash = null;
  let muted = false;
  let visible = false;
  // Hidden by the page itself (the hotkey, a refusal, a sign-out), or its
  // window hidden since the page last showed it: nothing of it sounds until
  // it shows again. (A window shown by the page becomes visible a moment
  // later: its showing counts at once.)
  let putAway = false;
  let unseen = false;
  let tone = null;
  let volume = readVolume();
  let mode = 'phone';
  let tele = null;
  let playing = false;
  const seenMessages = new Set();
  let firstPoll = true;
  const queue = [];
  let callsOn = true;
  let phoneOn = false;
  let item = null;
  let lock = null;
  let checking = false;
  let blockAsk = null;
  let hotkey = 'Alt+P';
  let failures = 0;
  let recentOpen = false;
  let pollTimer = null;
  // Each heard track of the room: the element it is attached to (kept alive
  // while it is heard) and the nodes of its telephone band.
  const heardTracks = new Map();
  // The handset's sounds; the context also runs while a call's audio plays.
  const sound = window.idleAudio(() => !!room || heardTracks.size > 0);

  function readVolume() {
    const raw = store.get('radioVolume');
    const n = raw === null || raw === '' ? 100 : Number(raw);
    return Number.isFinite(n) ? n / 100 : 1;
  }

  const currentCall = () => (view && view.call && typeof view.call === 'object' ? view.call : null);
  const textOnly = () => !callsOn || view?.calls === false;
  const itemFresh = () => !!item && Date.now() < item.at + ITEM_FRESH_MS;
  const callState = (call) =>
    !call ? 'idle' : call.status === 'active' ? 'active' : call.direction === 'in' ? 'ringing' : 'calling';
  const ringingIn = (call) => !!call && call.direction === 'in' && call.status === 'ringing';

  function showError(text) {
    $('lcd-error').textContent = text;
  }

  // ---- sound -----------------------------------------------------------------

  const audio = () => sound.context();

  // Makes the context ready before a call or a message; without a sound
  // device the handset goes on silently.
  function wake() {
    try {
      audio();
      sound.settle();
    } catch {
      // No audio context.
    }
  }

  function beep(freqs, ms, gain = 0.06) {
    try {
      const c = audio();
      const g = c.createGain();
      g.gain.value = gain * volume;
      g.connect(c.destination);
      freqs.forEach((f, i) => {
        const osc = c.createOscillator();
        osc.frequency.value = f;
        osc.connect(g);
        osc.start();
        osc.stop(c.currentTime + ms / 1000);
        // The gain goes with the last of its tones.
        if (i === freqs.length - 1) sound.started(osc, g);
        else sound.started(osc);
      });
    } catch {
      // No audio device: no sound.
    }
  }

  function startTone(kind) {
    if (tone?.kind === kind) return;
    stopTone();
    const t = { kind, timer: null, burst: null };
    const play =
      kind === 'ring'
        ? () => {
            beep([440, 480], 400, 0.08);
            clearTimeout(t.burst);
            t.burst = setTimeout(() => beep([440, 480], 400, 0.08), 600);
          }
        : () => beep([425], 1000, 0.04);
    tone = t;
    play();
    t.timer = setInterval(play, kind === 'ring' ? 3000 : 4000);
  }

  function stopTone() {
    if (!tone) return;
    clearInterval(tone.timer);
    clearTimeout(tone.burst);
    tone = null;
  }

  const click = () => beep([1200], 40, 0.03);

  async function key(ms) {
    beep([700], ms, 0.05);
    await sleep(ms);
  }

  // ---- window ----------------------------------------------------------------

  function show(on, focus = false) {
    visible = on;
    putAway = !on;
    if (on) unseen = false;
    invoke('phone_show', { visible: on, focus: on && focus }).catch(() => {});
    if (on && focus) setTimeout(() => $('dial').focus(), 60);
  }

  function refuse(title, main, sub) {
    const mine = { title, main, sub };
    lock = mine;
    render();
    setTimeout(() => {
      if (lock === mine) show(false);
    }, 4000);
  }

  // The game must run and the character must carry a charged phone.
  async function canUse(force) {
    let state = null;
    try {
      state = await invoke('get_state');
    } catch {
      state = null;
    }
    if (state && typeof state === 'object' && state.gameRunning === false) {
      refuse('CHƯA VÀO GAME', 'Mở SCUM trước', 'Điện thoại chỉ dùng được khi đang chơi');
      return false;
    }
    if (force || !itemFresh()) {
      checking = true;
      render();
      try {
        const r = await api('GET', '/launcher/phone/item');
        item = { carried: r?.carried === true, detail: r?.detail, error: r?.error, at: Date.now() };
      } catch (e) {
        // A failed check is tried again after 10 s rather than 60 s.
        item = { carried: false, detail: undefined, error: errorText(e), at: Date.now() - 50000 };
      }
      checking = false;
    }
    if (!item.carried) {
      refuse('KHÔNG CÓ MÁY', 'Không dùng được', str(item.error) || 'Cần mang điện thoại còn pin');
      return false;
    }
    lock = null;
    render();
    return true;
  }

  function open() {
    lock = null;
    show(true, true);
    canUse(true);
  }

  // ---- polling ---------------------------------------------------------------

  async function poll() {
    clearTimeout(pollTimer);
    pollTimer = null;
    const got = await polls.read(() => api('GET', '/launcher/phone'));
    // A newer poll, or a request of the member's, has the last word.
    if (!got.draws) return;
    if (got.ok) {
      const v = got.value;
      view = v && typeof v === 'object' ? v : null;
      failures = 0;
    } else {
      failures++;
      const t = errorText(got.error).toLowerCase();
      // A passing network error keeps the last view, so a call does not
      // look ended; a logout or five failures in a row drop it.
      if (t.includes('not logged in') || t.includes('401') || failures >= 5) view = null;
    }
    follow();
    noticeMessages();
    render();
    if (phoneOn) {
      clearTimeout(pollTimer);
      pollTimer = setTimeout(poll, currentCall() ? 1000 : view ? 2500 : 10000);
    }
  }

  function follow() {
    const call = currentCall();
    if (lastCall && (!call || call.id !== lastCall.id)) {
      const recent = Array.isArray(view?.recent) ? view.recent : [];
      const ended = recent.find((r) => r && typeof r === 'object' && r.id === lastCall.id);
      stopTone();
      disconnect();
      const text = REASON.get(ended?.endReason) ?? ENDED.get(ended?.status) ?? ENDED_OTHERWISE;
      const other = (ended?.other && typeof ended.other === 'object' ? ended.other : lastCall.other) || {};
      flash = { title: text.toUpperCase(), main: str(other.name), sub: str(other.number), until: Date.now() + 4000 };
    }
    lastCall = call;
    if (!call) return;
    flash = null;
    if (ringingIn(call)) {
      startTone('ring');
      if (!visible) show(true, false);
    } else if (call.direction === 'out' && call.status === 'ringing') {
      startTone('ringback');
    } else if (call.status === 'active') {
      stopTone();
      if (!room && call.direction === 'out' && joining !== call.id) joinOutgoing(call.id);
    }
  }

  // One join request per call at a time: polls come every second.
  async function joinOutgoing(callId) {
    joining = callId;
    try {
      const info = await api('POST', '/launcher/phone/join', { callId });
      if (currentCall()?.id === callId) await connect(info, callId);
    } catch (e) {
      showError(errorText(e));
    } finally {
      if (joining === callId) joining = null;
      render();
    }
  }

  // ---- calls -----------------------------------------------------------------

  async function dial() {
    const number = $('dial').value.trim();
    if (!number) {
      showError('Nhập số máy cần gọi.');
      return;
    }
    showError('');
    if (!(await canUse(false))) return;
    $('lcd-title').textContent = 'ĐANG KIỂM TRA RADIO…';
    try {
      await request('POST', '/launcher/phone/call', { number });
      $('dial').value = '';
    } catch (e) {
      showError(errorText(e));
    }
    poll();
  }

  async function answer() {
    const call = currentCall();
    if (!ringingIn(call)) return;
    stopTone();
    showError('');
    $('lcd-title').textContent = 'ĐANG KẾT NỐI…';
    try {
      const info = await request('POST', '/launcher/phone/answer', { callId: call.id });
      await connect(info, call.id);
    } catch (e) {
      showError(errorText(e));
    }
    poll();
  }

  async function hangUp(thenPoll = true) {
    stopTone();
    disconnect();
    const call = currentCall();
    if (call) {
      try {
        await request('POST', '/launcher/phone/hangup', { callId: call.id });
      } catch {
        // The next poll shows what the service made of it.
      }
    }
    if (thenPoll) poll();
  }

  async function connect(info, callId) {
    if (room && roomCall === callId) return;
    disconnect();
    roomCall = callId;
    wake();
    let livekit;
    try {
      livekit = await window.loadLivekit();
    } catch (e) {
      if (roomCall === callId && !room) forgetRoom();
      throw new Error('Không kết nối được âm thanh: ' + errorText(e));
    }
    // Another call or a hang-up while the library loaded.
    if (roomCall !== callId || room) return;
    const { Room, RoomEvent } = livekit;
    const mic = store.get('radioMic');
    const r = new Room({
      adaptiveStream: false,
      audioCaptureDefaults: { deviceId: mic || undefined, echoCancellation: true, noiseSuppression: true, autoGainControl: true },
    });
    room = r;
    roomLive = false;
    r.on(RoomEvent.TrackSubscribed, (track) => {
      if (track && track.kind === 'audio' && room === r) phoneFilter(track);
    });
    r.on(RoomEvent.TrackUnsubscribed, (track) => unheard(track));
    r.on(RoomEvent.Disconnected, () => {
      if (room !== r) return;
      forgetRoom();
      render();
      // The service says why: hung up, time limit, no radio.
      poll();
    });
    try {
      await r.connect(info?.url, info?.token, { autoSubscribe: true });
    } catch (e) {
      if (room === r) forgetRoom();
      throw new Error('Không kết nối được âm thanh: ' + errorText(e));
    }
    if (room !== r) return;
    roomLive = true;
    if (!muted) {
      try {
        await r.localParticipant.setMicrophoneEnabled(true);
      } catch {
        // The call goes on without the microphone.
      }
    }
    render();
  }

  function forgetRoom() {
    room = null;
    roomCall = null;
    roomLive = false;
    for (const track of [...heardTracks.keys()]) unheard(track);
    sound.settle();
  }

  function disconnect() {
    const r = room;
    forgetRoom();
    if (!r) return;
    try {
      Promise.resolve(r.disconnect()).catch(() => {});
    } catch {
      // Already gone.
    }
  }

  // A track no longer heard (unsubscribed, ended, the call over): its band
  // taken out of the graph.
  function unheard(track) {
    const heard = heardTracks.get(track);
    if (!heard) return;
    heardTracks.delete(track);
    for (const n of heard.nodes) n.disconnect();
    sound.settle();
  }

  // The other party through a telephone band: 350 Hz to 3.2 kHz.
  function phoneFilter(track) {
    unheard(track);
    try {
      const c = audio();
      // The track feeds the audio graph only while it is attached.
      const el = track.attach();
      el.muted = true;
      const source = c.createMediaStreamSource(new MediaStream([track.mediaStreamTrack]));
      const high = c.createBiquadFilter();
      high.type = 'highpass';
      high.frequency.value = 350;
      const low = c.createBiquadFilter();
      low.type = 'lowpass';
      low.frequency.value = 3200;
      const gain = c.createGain();
      gain.gain.value = 1.1 * volume;
      source.connect(high);
      high.connect(low);
      low.connect(gain);
      gain.connect(c.destination);
      const media = track.mediaStreamTrack;
      heardTracks.set(track, { el, nodes: [source, high, low, gain], media });
      media?.addEventListener?.('ended', () => {
        if (heardTracks.get(track)?.media === media) unheard(track);
      });
    } catch {
      // No audio device: the call stays silent.
    }
  }

  // ---- Morse -----------------------------------------------------------------

  // The Morse is keyed out only while the handset can be seen: once it is put
  // away or its window hidden, the rest is written out at once, silently.
  const heard = () => !putAway && !unseen;

  async function telegraph(title, name, text, reveal) {
    wake();
    const t = { title, name, text: reveal ? '' : text, morse: '', until: 0, busy: true };
    tele = t;
    const units = Morse.units(Morse.encode(text));
    const unit = Math.min(60, Math.max(14, 6000 / Math.max(1, units)));
    try {
      for (const ch of text) {
        if (/\s/.test(ch)) {
          t.morse += ' / ';
          if (reveal) t.text += ' ';
          render();
          if (heard()) await sleep(4 * unit);
          continue;
        }
        const code = Morse.code(ch);
        for (const symbol of code) {
          t.morse += symbol;
          render();
          if (!heard()) continue;
          await key(symbol === '.' ? unit : 3 * unit);
          await sleep(unit);
        }
        t.morse += ' ';
        if (reveal) t.text += ch;
        render();
        if (code && heard()) await sleep(2 * unit);
      }
    } finally {
      t.busy = false;
    }
    return t;
  }

  // A short notice on the screen in the place of the Morse lines.
  function notice(title, name, text, ms) {
    tele = { title, name, text, morse: '', until: Date.now() + ms, busy: false };
    render();
  }

  async function sendMessage() {
    const number = $('dial').value.trim();
    const text = $('msg').value.replace(/\s+/g, ' ').trim();
    if (!number) {
      showError('Nhập số máy người nhận.');
      return;
    }
    if (!text) {
      showError('Nhập nội dung tin.');
      return;
    }
    if (playing) return;
    showError('');
    if (!(await canUse(false)) || playing) return;
    playing = true;
    try {
      const reply = await request('POST', '/launcher/phone/message', { number, text });
      $('msg').value = '';
      const t = await telegraph('ĐANG PHÁT MORSE…', str(reply?.to?.name), text, false);
      t.title = 'ĐÃ GỬI ✓';
      t.until = Date.now() + 3000;
    } catch (e) {
      tele = null;
      showError(errorText(e));
    }
    playing = false;
    render();
    poll();
  }

  function noticeMessages() {
    // A failed first poll is the first walk all the same: the messages of the
    // first view that comes later are all new and all played.
    if (!view) {
      firstPoll = false;
      return;
    }
    const list = Array.isArray(view.messages) ? view.messages : [];
    const fresh = [];
    for (let i = list.length - 1; i >= 0; i--) {
      const m = list[i];
      if (!m || typeof m !== 'object' || seenMessages.has(m.id)) continue;
      seenMessages.add(m.id);
      if (m.direction === 'in' && !m.read) fresh.push(m);
    }
    if (firstPoll) {
      // Messages sent while the launcher was closed: only the latest three.
      firstPoll = false;
      fresh.splice(0, Math.max(0, fresh.length - 3));
    }
    queue.push(...fresh);
    if (!queue.length || playing || currentCall()) return;
    if (!visible && !(itemFresh() && item.carried === true)) return;
    if (!visible) show(true, false);
    playMessage(queue.shift());
  }

  async function playMessage(m) {
    if (playing) return;
    playing = true;
    const other = m.other && typeof m.other === 'object' ? m.other : {};
    try {
      const t = await telegraph('TIN ĐẾN · MORSE', str(other.name), str(m.text), true);
      t.title = 'TIN TỪ ' + str(other.number);
      t.until = Date.now() + 8000;
      if (m.direction === 'in' && !m.read) {
        api('POST', '/launcher/phone/read', { ids: [m.id] }).catch(() => {});
        m.read = true;
        const same = Array.isArray(view?.messages) ? view.messages.find((x) => x && x.id === m.id) : null;
        if (same && same !== m && !same.read) same.read = true;
        if (view && typeof view.unread === 'number' && view.unread > 0) view.unread -= 1;
      }
    } finally {
      playing = false;
      render();
    }
    setTimeout(noticeMessages, 500);
  }

  // ---- blocking --------------------------------------------------------------

  async function toggleBlock(other, blocked) {
    const number = str(other?.number);
    if (!blocked) {
      const now = Date.now();
      if (!blockAsk || blockAsk.number !== number || now >= blockAsk.until) {
        blockAsk = { number, until: now + 3000 };
        render();
        setTimeout(render, 3050);
        return;
      }
    }
    blockAsk = null;
    const next = !blocked;
    try {
      await request('POST', '/launcher/phone/block', { number, blocked: next });
      if (next) notice('ĐÃ CHẶN 📵', str(other?.name), 'Không nhắn, gọi cho bạn được nữa', 4000);
      else notice('ĐÃ BỎ CHẶN', str(other?.name), number, 3000);
    } catch (e) {
      showError(errorText(e));
    }
    poll();
  }

  // ---- controls --------------------------------------------------------------

  function setMode(m) {
    mode = m;
    showError('');
    render();
    if (m === 'compose') setTimeout(() => ($('dial').value.trim() ? $('msg') : $('dial')).focus(), 30);
  }

  function callAction() {
    const call = currentCall();
    if (call) {
      if (ringingIn(call)) answer();
      return;
    }
    if (textOnly() || mode === 'compose') sendMessage();
    else dial();
  }

  function endAction() {
    if (currentCall()) {
      hangUp();
      return;
    }
    if (mode === 'compose' && !textOnly()) {
      setMode('phone');
      return;
    }
    show(false);
  }

  // ---- rendering -------------------------------------------------------------

  const two = (n) => String(n).padStart(2, '0');
  const clockFormat = new Intl.DateTimeFormat('vi-VN', { hour: '2-digit', minute: '2-digit', hourCycle: 'h23' });
  function hhmm(value) {
    const d = value instanceof Date ? value : new Date(value);
    if (Number.isNaN(d.getTime())) return '';
    const parts = clockFormat.formatToParts(d);
    const h = parts.find((p) => p.type === 'hour')?.value ?? two(d.getHours());
    const m = parts.find((p) => p.type === 'minute')?.value ?? two(d.getMinutes());
    return `${h}:${m}`;
  }
  function since(value) {
    const start = Date.parse(value);
    const s = Number.isNaN(start) ? 0 : Math.max(0, Math.floor((Date.now() - start) / 1000));
    return `${two(Math.floor(s / 60))}:${two(s % 60)}`;
  }

  function el(tag, className, text) {
    const e = document.createElement(tag);
    if (className) e.className = className;
    if (text !== undefined) e.textContent = text;
    return e;
  }

  // A list is built again only when what it shows has changed, so a click
  // on it is never lost to the once-a-second redraw.
  const drawn = { inbox: '', recent: '' };
  function drawList(id, items, build) {
    const key = JSON.stringify(items);
    if (drawn[id] === key) return;
    drawn[id] = key;
    window.keepFocus($(id), () => $(id).replaceChildren(...items.map(build)));
  }

  function renderInbox() {
    const list = Array.isArray(view?.messages) ? view.messages.filter((m) => m && typeof m === 'object') : [];
    const blocked = new Set((Array.isArray(view?.blocked) ? view.blocked : []).map((b) => str(b?.number)));
    const now = Date.now();
    const items = list.map((m) => {
      const other = m.other && typeof m.other === 'object' ? m.other : {};
      const incoming = m.direction === 'in';
      const number = str(other.number);
      const block = !incoming
        ? null
        : blocked.has(number)
          ? 'on'
          : blockAsk && blockAsk.number === number && now < blockAsk.until
            ? 'ask'
            : 'rest';
      return { id: m.id, incoming, fresh: incoming && !m.read, name: str(other.name), number, time: hhmm(m.at), text: str(m.text), block };
    });
    drawList('inbox', items, (it, i) => {
      const li = el('li', it.fresh ? 'new' : '');
      li.dataset.key = String(it.id);
      li.append(el('div', 'who', `${it.incoming ? '↙' : '↗'} ${it.name} · ${it.time}`), el('div', 'text', it.text));
      if (it.block) {
        const b = el('button', 'block' + (it.block === 'rest' ? '' : ' ' + it.block));
        b.type = 'button';
        b.dataset.key = 'block';
        if (it.block === 'on') {
          b.textContent = '📵 Bỏ chặn';
          b.title = 'Bỏ chặn số này';
        } else if (it.block === 'ask') {
          b.textContent = 'Chặn?';
        } else {
          b.textContent = '⛔';
          b.title = BLOCK_TIP;
        }
        b.addEventListener('click', (e) => {
          e.stopPropagation();
          toggleBlock({ name: it.name, number: it.number }, it.block === 'on');
        });
        li.append(b);
      }
      li.addEventListener('click', () => {
        // The message as the latest view has it (read or not).
        const m = (Array.isArray(view?.messages) ? view.messages : []).find((x) => x && x.id === it.id) || list[i];
        if (it.incoming) playMessage(m);
        else {
          $('dial').value = it.number;
          render();
        }
      });
      return li;
    });
  }

  function renderRecent() {
    const list = Array.isArray(view?.recent) ? view.recent.filter((c) => c && typeof c === 'object') : [];
    const items = list.map((c) => {
      const other = c.other && typeof c.other === 'object' ? c.other : {};
      const missed = c.direction === 'in' && c.status === 'missed';
      return { missed, arrow: missed ? '↙✕' : c.direction === 'in' ? '↙' : '↗', name: str(other.name), number: str(other.number), time: hhmm(c.at) };
    });
    drawList('recent', items, (it) => {
      const li = el('li', it.missed ? 'missed' : '');
      li.append(el('span', 'arrow', it.arrow), el('span', 'who', `${it.name} · ${it.number}`), el('span', 'time', it.time));
      li.addEventListener('click', () => {
        $('dial').value = it.number;
        recentOpen = false;
        render();
        $('dial').focus();
      });
      return li;
    });
  }

  function lines(call, state, teleOn, composing, only) {
    const other = call?.other && typeof call.other === 'object' ? call.other : {};
    if (lock) return [lock.title, lock.main, lock.sub];
    if (checking) return ['ĐANG TÌM MÁY…', '📱', 'Kiểm tra điện thoại trong túi đồ'];
    if (teleOn && !call) return [tele.title, tele.name, tele.text];
    if (composing && only) {
      const detail = str(item?.detail);
      return [
        'TIN NHẮN · SỐ CỦA BẠN',
        str(view?.number) || 'Chưa có số',
        detail ? '📱 ' + detail.replace(/^có điện thoại còn /, '') : 'Số máy và nội dung bên dưới',
      ];
    }
    if (composing) return ['SOẠN TIN · MORSE', '✉', 'Số máy và nội dung bên dưới'];
    if (state === 'ringing') return ['CUỘC GỌI ĐẾN', str(other.name), str(other.number)];
    if (state === 'calling') return ['ĐANG GỌI…', str(other.name), str(other.number)];
    if (state === 'active')
      return [
        room && roomLive ? 'ĐANG NÓI CHUYỆN' : 'ĐANG KẾT NỐI…',
        str(other.name),
        `${str(other.number)} · ${since(call.answeredAt ?? call.at)}`,
      ];
    if (flash && Date.now() < flash.until) return [flash.title, flash.main, flash.sub];
    if (!view) return ['ĐIỆN THOẠI', 'Chưa kết nối', 'Đăng nhập launcher để dùng'];
    if (!view.enabled) return ['ĐIỆN THOẠI', 'Chưa bật', 'Server chưa bật điện thoại'];
    const number = str(view.number);
    return ['SỐ CỦA BẠN', number || 'Chưa có số', number ? str(view.name) : 'Cần căn cước (liên kết Steam)'];
  }

  function render() {
    const call = currentCall();
    const state = callState(call);
    const only = textOnly();
    const teleOn = !!tele && (tele.busy || Date.now() < tele.until);
    const shownMode = only ? 'compose' : mode;
    const composing = shownMode === 'compose' && state === 'idle' && !teleOn;
    const unread = Number(view?.unread) > 0 ? Number(view.unread) : 0;

    $('device').className = [state, teleOn ? 'tele' : '', unread ? 'unread' : ''].filter(Boolean).join(' ');
    $('lcd-clock').textContent = hhmm(new Date());
    $('lcd-signal').textContent = room && roomLive ? '▂▄▆█' : view ? '▂▄▆_' : '____';

    const morse = $('lcd-morse');
    morse.hidden = !!lock || !(teleOn || composing);
    if (!morse.hidden) {
      const full = teleOn ? tele.morse : Morse.encode($('msg').value) || '· — · —';
      const line = morse.firstElementChild || morse.appendChild(el('span', 'morse-text'));
      line.textContent = full.slice(-MORSE_SHOWN);
    }

    const [title, main, sub] = lines(call, state, teleOn, composing, only);
    $('lcd-title').textContent = title;
    $('lcd-main').textContent = main;
    $('lcd-sub').textContent = sub;

    $('dial').hidden = state !== 'idle' || teleOn || !!lock;
    $('msg-toggle').hidden = only || !!lock;
    $('recent-toggle').hidden = only || !!lock;
    $('keypad').hidden = !!lock;
    $('call').hidden = !!lock;
    $('msg').hidden = !composing;
    $('msg-count').hidden = !composing;
    $('msg-count').textContent = `${$('msg').value.length}/80`;
    $('msg-toggle').classList.toggle('on', shownMode === 'compose');
    $('unread').hidden = unread === 0;
    $('unread').textContent = String(unread);
    $('inbox').hidden = shownMode !== 'compose' || !!lock;
    $('recent').hidden = shownMode === 'compose' || !recentOpen;
    const mute = $('mute');
    mute.hidden = state !== 'active' || !!lock;
    mute.classList.toggle('on', muted);
    mute.textContent = muted ? '🔇 Bật mic' : '🎙 Tắt mic';

    const callButton = $('call');
    callButton.title = state === 'ringing' ? 'Nghe máy (Enter)' : composing ? 'Gửi tin (Enter)' : 'Gọi (Enter)';
    callButton.textContent = composing ? '✉' : '📞';
    $('end').title = state === 'idle' ? 'Ẩn điện thoại (Esc)' : state === 'ringing' ? 'Từ chối' : 'Tắt máy';
    $('hint').textContent = hotkey + (only ? ': mở · Enter gửi · Esc tắt' : ': mở / nghe máy · Enter gọi · Esc tắt');

    if (!$('inbox').hidden) renderInbox();
    if (!$('recent').hidden) renderRecent();
  }

  // ---- wiring ----------------------------------------------------------------

  $('call').addEventListener('click', callAction);
  $('end').addEventListener('click', endAction);
  $('hide').addEventListener('click', () => show(false));
  $('msg-toggle').addEventListener('click', () => setMode(mode === 'compose' ? 'phone' : 'compose'));
  $('recent-toggle').addEventListener('click', () => {
    recentOpen = !recentOpen;
    render();
  });
  $('mute').addEventListener('click', () => {
    muted = !muted;
    const r = room;
    if (r && roomLive) {
      try {
        Promise.resolve(r.localParticipant.setMicrophoneEnabled(!muted)).catch(() => {});
      } catch {
        // The microphone keeps its state.
      }
    }
    render();
  });
  $('msg').addEventListener('input', render);
  $('dial').addEventListener('input', () => {
    const field = $('dial');
    const kept = field.value.replace(/[^\d ]/g, '');
    if (kept !== field.value) field.value = kept;
  });
  $('keypad').addEventListener('click', (e) => {
    const button = e.target instanceof Element ? e.target.closest('button[data-k]') : null;
    if (!button) return;
    const field = $('dial');
    const k = button.dataset.k;
    if (k === 'del') field.value = field.value.slice(0, -1);
    else if (k === 'clear') field.value = '';
    else if (field.value.length < 9) field.value += k;
    click();
  });
  document.addEventListener('keydown', (e) => {
    if (e.isComposing) return;
    if (e.key === 'Enter') {
      e.preventDefault();
      callAction();
    } else if (e.key === 'Escape') {
      e.preventDefault();
      endAction();
    }
  });
  window.addEventListener('storage', (e) => {
    if (e.key === null || e.key === 'radioVolume') volume = readVolume();
  });

  function applyFeatures(s) {
    phoneOn = s?.features?.phone !== false;
    callsOn = s?.features?.phoneCalls !== false;
  }

  listen('phone-hotkey', () => {
    if (ringingIn(currentCall())) {
      show(true, false);
      answer();
    } else if (visible) show(false);
    else open();
  });
  // Drawn in software (no GPU), the ringing halo steps ten times a second;
  // while the window is hidden the handset's endless marks stand still.
  document.body.classList.toggle('software-drawing', bridge?.softwareDrawing === true);
  // The handset's times are drawn every second while it is shown, and at
  // once when it shows again.
  const rest = () => {
    const hidden = document.visibilityState === 'hidden';
    unseen = hidden;
    document.body.classList.toggle('still', hidden);
    if (!hidden) render();
  };
  document.addEventListener('visibilitychange', rest);
  rest();

  listen('phone-open', () => open());
  listen('state', (e) => {
    const s = e?.payload;
    if (!s || typeof s !== 'object') return;
    applyFeatures(s);
    if (!s.loggedIn || !phoneOn) {
      hangUp(false);
      show(false);
    }
    if (phoneOn) poll();
    else {
      clearTimeout(pollTimer);
      pollTimer = null;
    }
  });

  invoke('get_phone_key').then(
    (k) => {
      if (typeof k === 'string' && k) hotkey = k;
      render();
    },
    () => {},
  );
  setInterval(() => {
    if (document.visibilityState !== 'hidden') render();
  }, 1000);
  invoke('get_state').then(
    (s) => {
      if (!s || typeof s !== 'object') return;
      applyFeatures(s);
      if (phoneOn) poll();
    },
    () => {},
  );
  render();
})();
