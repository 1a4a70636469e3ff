// The report page of The Isle: report a player for breaking a server rule,
// about one of the member's deaths or about anything seen lately, and the
// member's earlier reports with staff's verdict.
(() => {
  'use strict';

  const bridge = window.__ZORVIK__;
  const $ = (id) => document.getElementById(id);

  let deathId = null;
  let data = null;
  let sent = '';
  const error = window.answers.errorLine('report-error');

  function el(tag, cls, ...kids) {
    const e = document.createElement(tag);
    if (cls) e.className = cls;
    for (const k of kids) if (k != null) e.append(k);
    return e;
  }

  const list = (v) => (Array.isArray(v) ? v : []);
  const timeText = (t) => new Date(t).toLocaleString('vi-VN', { hour: '2-digit', minute: '2-digit', day: '2-digit', month: '2-digit' });
  // A local date-and-time field's value for the moment `ms`.
  const localField = (ms) => new Date(ms - new Date(ms).getTimezoneOffset() * 60000).toISOString().slice(0, 16);

  function option(value, text) {
    const o = el('option', null, text);
    o.value = value;
    return o;
  }

  // about: the death the form is drawn for (null: a free report); what it
  // sends is about that death, whatever the page has been asked since.
  function buildForm(about) {
    const form = $('report-form');
    // Built again for the same report, the form keeps what the member chose
    // and wrote, and the focus; after a send it starts afresh.
    const key = String(about);
    const kept = !sent && form.dataset.about === key
      ? [...form.querySelectorAll('select, input, textarea')].map((f) => f.value)
      : null;
    form.dataset.about = key;
    const parts = [];
    if (sent) parts.push(el('p', 'small ok-text', sent));
    sent = '';
    const targets = list(data.targets);
    if (!targets.length) {
      parts.push(el('p', 'muted', about !== null
        ? 'Server không ghi được ai ở gần lúc bạn chết. Nếu bạn thấy ai phạm luật, bấm Tố cáo việc khác.'
        : 'Chưa thấy ai khác vào server trong 24 giờ qua.'));
      window.keepFocus(form, () => form.replaceChildren(...parts));
      return;
    }
    if (about !== null) parts.push(el('p', 'small', `Về lần chết lúc ${timeText(data.at)}.`));

    const target = el('select');
    target.setAttribute('aria-label', 'Người bị tố cáo');
    target.dataset.key = 'target';
    for (const t of targets) target.append(option(String(t.steamId ?? ''), `${t.name ?? ''} (${String(t.why ?? '').toLowerCase()})`));
    parts.push(el('label', null, 'Người vi phạm', target));

    const rule = el('select');
    rule.setAttribute('aria-label', 'Điều luật');
    rule.dataset.key = 'rule';
    rule.append(option('', 'Chọn điều luật bị vi phạm…'));
    for (const r of list(data.rules)) rule.append(option(String(r.id ?? ''), String(r.label ?? '')));
    parts.push(el('label', null, 'Điều luật', rule));

    let when = null;
    if (about === null) {
      when = el('input');
      when.type = 'datetime-local';
      when.setAttribute('aria-label', 'Lúc nào');
      when.dataset.key = 'when';
      const now = Date.now();
      when.value = localField(now);
      when.max = localField(now);
      when.min = localField(now - (Number(data.windowHours) || 0) * 3600000);
      parts.push(el('label', null, 'Lúc nào', when));
    }

    const message = el('textarea');
    message.rows = 4;
    message.maxLength = 1000;
    message.dataset.key = 'message';
    message.placeholder = 'Chuyện gì đã xảy ra? Ở đâu, ai làm gì, có clip hay ảnh thì dán link.';
    parts.push(message);

    const send = el('button', 'primary', 'Gửi tố cáo');
    send.dataset.key = 'send';
    parts.push(el('div', 'row', el('span', 'spacer'), send));
    // The member's request: its refusal stays over the loads that follow it
    // (the page shown again); the loads begun while it is out draw nothing.
    send.addEventListener('click', async () => {
      error.refused('');
      if (!rule.value) {
        error.refused('Chọn điều luật bị vi phạm.');
        return;
      }
      let at = null;
      try {
        if (when) at = new Date(when.value).toISOString();
      } catch (e) {
        error.refused(e instanceof Error ? e.message : String(e));
        return;
      }
      send.disabled = true;
      const name = target.selectedOptions[0]?.textContent ?? '';
      const got = await loads.request(() =>
        bridge.invoke('isle_report', { target: target.value, rule: rule.value, deathId: about, at, message: message.value }));
      if (!got.draws) return;
      if (!got.ok) {
        error.refused(String(got.error));
        send.disabled = false;
        if (got.missed) load();
        return;
      }
      const cut = name.indexOf(' (');
      sent = `Đã gửi tố cáo ${cut >= 0 ? name.slice(0, cut) : name}. Staff xem rồi báo kết quả ở đây và trong thông báo.`;
      deathId = null;
      load();
    });
    window.keepFocus(form, () => {
      form.replaceChildren(...parts);
      const fields = [...form.querySelectorAll('select, input, textarea')];
      if (kept && kept.length === fields.length) {
        fields.forEach((f, i) => {
          if (f.tagName !== 'SELECT' || [...f.options].some((o) => o.value === kept[i])) f.value = kept[i];
        });
      }
    });
  }

  function drawMine() {
    const mine = list(data.mine);
    const statuses = data.statuses && typeof data.statuses === 'object' ? data.statuses : {};
    $('report-mine').replaceChildren(...(mine.length
      ? mine.map((r) => {
        const label = typeof r.status === 'string' && Object.hasOwn(statuses, r.status) ? statuses[r.status] : r.status;
        const line = el('p', 'small' + (r.status === 'upheld' ? ' ok' : r.status === 'dismissed' ? ' muted' : ''),
          String(label ?? '') + (r.staffNote ? `. Staff: ${r.staffNote}` : ''));
        return el('div', `report-row status-${r.status}`,
          el('div', null, el('b', null, String(r.accused ?? '?')), el('span', 'small muted', ` · ${r.rule === 'other' ? 'luật khác' : String(r.rule ?? '')} · ${timeText(r.at)}`)),
          line);
      })
      : [el('p', 'muted', 'Chưa có.')]));
  }

  // The page is about one death or none: an answer draws only while the
  // death it was asked about is still the page's.
  const loads = window.answers.loads({ page: 'report', game: 'theisle', subject: () => deathId });

  async function load() {
    if (!window.featureOn?.('isleReport') || document.body.dataset.game !== 'theisle') return;
    const about = deathId;
    // Another death's form is not left to send about this one while it loads.
    if (!loads.fitsDrawn()) {
      const form = $('report-form');
      window.keepFocus(form, () => form.replaceChildren());
      error.clear();
      $('report-free').hidden = about === null;
    }
    const got = await loads.ask(() => bridge.invoke('isle_reports', { deathId: about }));
    if (!got) return;
    if (!got.ok) {
      error.loaded(String(got.error));
      return;
    }
    data = got.value && typeof got.value === 'object' ? got.value : {};
    error.loaded();
    $('report-window').textContent = String(data.windowHours ?? '');
    $('report-free').hidden = about === null;
    buildForm(about);
    drawMine();
  }

  function free() {
    deathId = null;
    load();
  }

  // The death the page is being opened about; reached any other way, the
  // report is a free one.
  let opening = null;

  window.__report = {
    load,
    about(id) {
      opening = id;
      window.showPage?.('report');
      // Announced: loaded about it there. Already shown, nothing was.
      if (opening === null) return;
      opening = null;
      deathId = id;
      load();
    },
  };

  window.addEventListener('page-shown', (e) => {
    if (e.detail?.page !== 'report') return;
    // Asked for again while it shows, the report stays about what it was.
    if (!e.detail.again) deathId = opening;
    opening = null;
    load();
  });
  $('report-free').addEventListener('click', free);
})();
