// The main window: the parcel list, sending, picking up, transfers and
// settings, all through the operations of the profile's `dovrane serve`.
import { call, post, openFolder, follow, hasKey } from './api.js';
import { t, applyTexts, bytes, duration, when, lang } from './texts.js';

const $ = (id) => document.getElementById(id);
const TYPE_SENT = 1;

applyTexts(document);
if (document.title === 'Dovrane' || !document.title) document.title = t('window.title');
const size = (document.querySelector('meta[name="dovrane-window-size"]')?.content || '').split('x');
// A window the page was opened in may take its size; a browser tab ignores it.
try { if (size.length === 2) window.resizeTo(Number(size[0]), Number(size[1])); } catch (e) { /* a tab */ }

// ---- what the user is told -------------------------------------------------

function showError(message) {
  const line = document.createElement('p');
  const text = document.createElement('span');
  text.textContent = message;
  const dismiss = document.createElement('button');
  dismiss.type = 'button';
  dismiss.textContent = t('window.error.dismiss');
  dismiss.addEventListener('click', () => line.remove());
  line.append(text, dismiss);
  $('errors').append(line);
}

function notice(message) {
  $('notice').textContent = message;
}

// The outcome's result, or null after the error was shown.
function resultOf(outcome) {
  if (outcome && outcome.error) {
    showError(outcome.error.message || 'failed');
    return null;
  }
  return outcome ? outcome.result : null;
}

function element(tag, className, text) {
  const made = document.createElement(tag);
  if (className) made.className = className;
  if (text !== undefined) made.textContent = text;
  return made;
}

function button(label, onClick) {
  const made = element('button', '', label);
  made.type = 'button';
  made.addEventListener('click', onClick);
  return made;
}

function folderOf(path) {
  const at = path.lastIndexOf('/');
  return at > 0 ? path.slice(0, at) : path;
}

// ---- views -------------------------------------------------------------------

const views = ['parcels', 'send', 'pickup', 'transfers', 'settings'];

function show(view) {
  if (!views.includes(view)) view = 'parcels';
  notice('');
  for (const name of views) $(`view-${name}`).hidden = name !== view;
  for (const tab of document.querySelectorAll('#views button')) {
    if (tab.dataset.view === view) tab.setAttribute('aria-current', 'page');
    else tab.removeAttribute('aria-current');
  }
  if (view === 'transfers') refreshTransfers();
  if (view === 'settings') refreshSettings();
}

for (const tab of document.querySelectorAll('#views button')) {
  tab.addEventListener('click', () => {
    history.replaceState(null, '', `#${tab.dataset.view}`);
    show(tab.dataset.view);
  });
}

// ---- the parcel list ----------------------------------------------------------

function parcelName(parcel) {
  const file = parcel.filename || decodeURIComponent(String(parcel.uri || '').split('/').pop());
  return file.replace(/\.(parc|stub)$/, '');
}

function deliveries(parcel) {
  if (!('pickupCount' in parcel)) return '';
  const count = Number(parcel.pickupCount) || 0;
  let text = count === 0 ? t('window.parcels.deliveryNone')
    : count === 1 ? t('window.parcels.deliveryOne') : t('window.parcels.deliveries', count);
  if (count > 0 && parcel.lastPickedUp) text += `, ${t('window.parcels.lastPickedUp', when(parcel.lastPickedUp))}`;
  return text;
}

// Who a parcel's upload went to: the host of its pickup:// address.
function recipientOf(upload) {
  const match = /^pickup:\/\/(\[[^\]]*\]|[^/?#]+)/.exec(String(upload.remoteURL || ''));
  return match ? match[1] : String(upload.remoteURL || '');
}

// One line per delivery of this run of serve (earlier runs' finished
// uploads are cleaned away at its start; the count above outlives them).
function deliveryLines(parcel, uploads) {
  return uploads.filter((upload) => upload.parcel === parcel.uri).slice(0, 10).map((upload) => {
    const who = recipientOf(upload);
    const done = Number(upload.transferred) || 0;
    const total = Number(upload.size) || 0;
    if (upload.statusName === 'complete') {
      return t('window.parcels.deliveryDone', who, bytes(total), when(upload.completed || upload.started));
    }
    if (upload.statusName === 'failed' || upload.statusName === 'canceled') {
      return t('window.parcels.deliveryBroken', who, bytes(done), bytes(total));
    }
    return t('window.parcels.deliveryGoing', who, bytes(done), bytes(total));
  });
}

function parcelItem(parcel, uploads = []) {
  const item = element('li');
  item.dataset.uri = parcel.uri;
  const name = parcelName(parcel);
  item.append(element('div', 'name', name));
  const activity = [parcel.activitySummary, [parcel.activityDay, parcel.activityTime].filter(Boolean).join(' ')]
    .filter(Boolean).join(' · ');
  if (parcel.pending) item.append(element('div', 'meta', t('window.parcels.pending')));
  for (const text of [activity, parcel.contentSummary,
    parcel.progressSummary !== parcel.contentSummary ? parcel.progressSummary : '',
    parcel.expirySummary, parcel.entryType === TYPE_SENT ? deliveries(parcel) : '']) {
    if (text) item.append(element('div', 'meta', text));
  }
  if (parcel.entryType === TYPE_SENT) {
    for (const line of deliveryLines(parcel, uploads)) item.append(element('div', 'meta delivery', line));
  }
  const actions = element('div', 'row-actions');
  if (parcel.localPath) {
    const open = button(t('window.parcels.open'), async () => {
      resultOf(await openFolder(folderOf(parcel.localPath)));
    });
    open.setAttribute('aria-label', `${t('window.parcels.open')}: ${name}`);
    actions.append(open);
  }
  const remove = button(t('window.parcels.remove'), async () => {
    if (!window.confirm(t('window.parcels.removeConfirm', name))) return;
    if (resultOf(await call('remove', { uri: parcel.uri }))) {
      notice(t('window.parcels.removed', name));
      refreshList();
    }
  });
  remove.setAttribute('aria-label', `${t('window.parcels.remove')}: ${name}`);
  actions.append(remove);
  item.append(actions);
  return item;
}

function fill(list, parcels, uploads = []) {
  list.replaceChildren(...(parcels.length ? parcels.map((parcel) => parcelItem(parcel, uploads))
    : [element('li', 'meta', t('window.parcels.none'))]));
}

let listing = null;
async function refreshList() {
  if (listing) return listing;
  listing = (async () => {
    const result = resultOf(await call('list'));
    if (!result) return;
    const parcels = result.parcels || [];
    const sent = parcels.filter((p) => p.entryType === TYPE_SENT);
    const received = parcels.filter((p) => p.entryType !== TYPE_SENT);
    $('sent-heading').textContent = t('window.parcels.sent', sent.length);
    $('received-heading').textContent = t('window.parcels.received', received.length);
    $('parcel-counts').textContent = t('window.parcels.counts', result.active ?? 0, result.expired ?? 0);
    // The deliveries: the uploads the transfers keep, most recent first.
    const transfers = sent.length ? resultOf(await call('transfers')) : null;
    const uploads = ((transfers && transfers.transfers) || []).filter((tr) => tr.type === 'upload');
    fill($('sent-list'), sent, uploads);
    fill($('received-list'), received);
  })();
  try { await listing; } finally { listing = null; }
}

$('refresh').addEventListener('click', () => refreshList());
$('purge').addEventListener('click', async () => {
  if (resultOf(await call('purge'))) {
    notice(t('window.parcels.purged'));
    refreshList();
  }
});

// ---- live updates -------------------------------------------------------------

let pending = null;
function soon() {
  if (pending) return;
  pending = setTimeout(() => {
    pending = null;
    refreshList();
    if (!$('view-transfers').hidden) refreshTransfers();
  }, 300);
}

function listen() {
  follow((data) => {
    let event;
    try { event = JSON.parse(data); } catch (e) { return; }
    if (event.event === 'notification' || event.event === 'changed') soon();
    if (event.error) showError(event.error.message);
  }, (open) => {
    $('live').textContent = t(open ? 'window.live.on' : 'window.live.off');
    $('live').classList.toggle('on', open);
    if (open) soon();
  });
}

// ---- sending --------------------------------------------------------------------

let chosen = []; // {file, path}: what was dropped or picked, with its path in the parcel

function showChosen() {
  const names = [...new Set(chosen.map((c) => c.path.split('/')[0]))];
  $('send-chosen').textContent = names.length ? t('window.send.chosen', names.join(', ')) : '';
  if (names.length && !$('send-name').value) {
    const first = names[0];
    const folder = chosen.some((c) => c.path.startsWith(`${first}/`));
    $('send-name').value = folder || !first.includes('.') ? first : first.slice(0, first.lastIndexOf('.')) || first;
  }
}

function addFiles(files) {
  for (const file of files) chosen.push({ file, path: file.webkitRelativePath || file.name });
  showChosen();
}

function readAll(reader) {
  return new Promise((resolve, reject) => {
    const all = [];
    const more = () => reader.readEntries((batch) => {
      if (!batch.length) resolve(all);
      else { all.push(...batch); more(); }
    }, reject);
    more();
  });
}

async function walk(entry, into) {
  if (entry.isFile) {
    const file = await new Promise((resolve, reject) => entry.file(resolve, reject));
    into.push({ file, path: entry.fullPath.replace(/^\/+/, '') });
  } else if (entry.isDirectory) {
    for (const child of await readAll(entry.createReader())) await walk(child, into);
  }
}

async function dropped(transfer) {
  const entries = [...(transfer.items || [])].map((item) => item.webkitGetAsEntry && item.webkitGetAsEntry()).filter(Boolean);
  if (!entries.length) return addFiles(transfer.files);
  const found = [];
  for (const entry of entries) await walk(entry, found);
  chosen.push(...found);
  showChosen();
}

function dropZone(zone, onDrop) {
  zone.addEventListener('dragover', (event) => { event.preventDefault(); zone.classList.add('over'); });
  zone.addEventListener('dragleave', () => zone.classList.remove('over'));
  zone.addEventListener('drop', (event) => {
    event.preventDefault();
    zone.classList.remove('over');
    onDrop(event.dataTransfer).catch((error) => showError(String(error.message || error)));
  });
}

dropZone($('send-drop'), dropped);
$('send-files').addEventListener('change', (event) => { addFiles(event.target.files); event.target.value = ''; });
$('send-folder').addEventListener('change', (event) => { addFiles(event.target.files); event.target.value = ''; });
$('send-clear').addEventListener('click', () => { chosen = []; showChosen(); });

function progress(bar, done, total, label) {
  bar.hidden = false;
  bar.max = Math.max(1, Number(total) || 1);
  bar.value = Math.min(bar.max, Number(done) || 0);
  bar.setAttribute('aria-label', label);
}

async function stage(status, bar) {
  const made = resultOf(await post('/api/staging', '', 'application/json'));
  if (!made) return null;
  const total = chosen.reduce((sum, c) => sum + c.file.size, 0);
  let sent = 0;
  for (const { file, path } of chosen) {
    status.textContent = t('window.send.uploading', path, bytes(total));
    progress(bar, sent, total, status.textContent);
    const query = new URLSearchParams({ batch: made.batch, path });
    if (!resultOf(await post(`/api/upload?${query}`, file, 'application/octet-stream'))) {
      // What came of it is of no use; the server would drop it later anyway.
      await post(`/api/staging/remove?${new URLSearchParams({ batch: made.batch })}`, '', 'application/json');
      return null;
    }
    sent += file.size;
  }
  progress(bar, total, total, status.textContent);
  const tops = [...new Set(chosen.map((c) => c.path.split('/')[0]))];
  return tops.map((top) => `${made.folder}/${top}`);
}

$('send-form').addEventListener('submit', async (event) => {
  event.preventDefault();
  const status = $('send-status');
  const bar = $('send-progress');
  const path = $('send-path').value.trim();
  if (!chosen.length && !path) { showError(t('window.send.nothing')); return; }
  $('send-go').disabled = true;
  status.textContent = t('window.busy');
  try {
    let paths = [];
    if (chosen.length) {
      paths = await stage(status, bar);
      if (!paths) return;
    }
    if (path) paths.push(path);
    let name = $('send-name').value.trim();
    if (!name) {
      const leaf = paths[0].replace(/\/+$/, '').split('/').pop() || 'parcel';
      name = leaf.includes('.') ? leaf.slice(0, leaf.lastIndexOf('.')) || leaf : leaf;
    }
    const lifetime = Number($('send-lifetime').value) || 7;
    const outcome = await call('send', { paths, name, lifetime }, (e) => {
      if (e.event === 'progress') {
        status.textContent = t('window.send.packing', `${bytes(e.done)} / ${bytes(e.total)}`);
        progress(bar, e.done, e.total, status.textContent);
      } else if (e.event === 'warning') {
        showError(e.message);
      }
    });
    const result = resultOf(outcome);
    if (!result) return;
    chosen = [];
    showChosen();
    $('send-path').value = '';
    $('send-name').value = '';
    status.textContent = '';
    bar.hidden = true;
    $('send-form').hidden = true;
    $('send-result').hidden = false;
    $('send-result-heading').textContent = t('window.send.done', result.name,
      `${bytes(result.size)}, ${result.fileCount}`);
    $('send-slip').value = result.slipText;
    const link = $('send-download');
    if (link.href) URL.revokeObjectURL(link.href);
    link.href = URL.createObjectURL(new Blob([result.slipText], { type: 'text/plain' }));
    link.download = `${result.name}.slip`;
    $('send-copy').focus();
    refreshList();
  } finally {
    $('send-go').disabled = false;
    if (status.textContent === t('window.busy')) status.textContent = '';
  }
});

$('send-copy').addEventListener('click', async () => {
  const text = $('send-slip').value;
  try {
    await navigator.clipboard.writeText(text);
    notice(t('window.send.copied'));
  } catch (e) {
    $('send-slip').select();
    if (document.execCommand && document.execCommand('copy')) notice(t('window.send.copied'));
    else showError(t('window.send.copyFailed'));
  }
});

$('send-another').addEventListener('click', () => {
  $('send-result').hidden = true;
  $('send-form').hidden = false;
  $('send-path').focus();
});

// ---- picking up -----------------------------------------------------------------

let slipSource = t('window.pickup.theSlip');

async function slipFile(file) {
  if (!file) return;
  $('pickup-slip').value = await file.text();
  slipSource = file.name;
  showSlip();
}

dropZone($('pickup-drop'), (transfer) => slipFile(transfer.files[0]));
$('pickup-file').addEventListener('change', (event) => { slipFile(event.target.files[0]); event.target.value = ''; });
$('pickup-slip').addEventListener('input', () => { slipSource = t('window.pickup.theSlip'); });

function slipText() {
  const text = $('pickup-slip').value;
  if (!text.trim()) { showError(t('window.pickup.empty')); return null; }
  return text;
}

function describe(result) {
  const info = $('pickup-info');
  const list = element('dl');
  const add = (label, value) => {
    if (value === undefined || value === null || value === '') return;
    list.append(element('dt', '', label), element('dd', '', Array.isArray(value) ? value.join(', ') : String(value)));
  };
  add(t('window.pickup.location'), result.location);
  add(t('window.pickup.fingerprint'), result.servant?.keyFingerprint);
  const endpoints = result.endpoints || result.servant?.endpoints;
  if (Array.isArray(endpoints)) {
    add(t('window.pickup.endpoints'), endpoints.map((e) => (typeof e === 'string' ? e
      : `${String(e.address).includes(':') ? `[${e.address}]` : e.address}:${e.port}`)));
  }
  const entries = element('ul');
  for (const entry of result.entries || []) {
    const expires = entry.expiresTime ? new Date(Number(entry.expiresTime) / 1000).toISOString() : '';
    entries.append(element('li', '', t('window.pickup.entry', entry.filename, entry.size, entry.fileCount, when(expires))));
  }
  info.replaceChildren(list, element('h3', '', t('window.pickup.entries')), entries);
  info.hidden = false;
}

async function showSlip() {
  const text = slipText();
  if (!text) return false;
  const result = resultOf(await call('slip.show', { slip: text, source: slipSource }));
  if (!result) { $('pickup-info').hidden = true; return false; }
  describe(result);
  return true;
}

$('pickup-show').addEventListener('click', () => showSlip());

let unpacked = '';
$('pickup-go').addEventListener('click', async () => {
  const text = slipText();
  if (!text) return;
  if (!(await showSlip())) return;
  const go = $('pickup-go');
  const status = $('pickup-status');
  const bar = $('pickup-progress');
  go.disabled = true;
  $('pickup-result').hidden = true;
  status.textContent = t('window.busy');
  try {
    const outcome = await call('pickup', { slip: text, source: slipSource, extract: $('pickup-extract').checked, attempts: 3 }, (e) => {
      if (e.event === 'progress') {
        const phase = e.phase === 'verify' ? t('window.pickup.verify') : t('window.pickup.download');
        status.textContent = `${phase}: ${bytes(e.done)} / ${bytes(e.total)}`;
        progress(bar, e.done, e.total, status.textContent);
      } else if (e.event === 'status') {
        status.textContent = t('window.pickup.status', e.status);
      } else if (e.event === 'warning') {
        showError(e.message);
      }
    });
    const result = resultOf(outcome);
    status.textContent = '';
    if (!result) return;
    bar.hidden = true;
    $('pickup-done').textContent = t('window.pickup.done', result.name || '');
    $('pickup-check').textContent = result.verified ? t('window.pickup.verified') : t('window.pickup.unverified');
    unpacked = result.unpackedTo || folderOf(result.archive || '');
    $('pickup-where').textContent = result.unpackedTo ? t('window.pickup.unpackedTo', result.unpackedTo)
      : t('window.pickup.archive', result.archive || '');
    $('pickup-result').hidden = false;
    $('pickup-open').focus();
    refreshList();
  } finally {
    go.disabled = false;
    if (status.textContent === t('window.busy')) status.textContent = '';
  }
});

$('pickup-open').addEventListener('click', async () => {
  if (unpacked) resultOf(await openFolder(unpacked));
});

// ---- transfers ------------------------------------------------------------------

const samples = new Map(); // uri -> {at, transferred}: for the rate and the time left

async function refreshTransfers() {
  const result = resultOf(await call('transfers'));
  if (!result) return;
  const list = $('transfer-list');
  const transfers = result.transfers || [];
  if (!transfers.length) { list.replaceChildren(element('li', 'meta', t('window.transfers.none'))); return; }
  const now = performance.now();
  list.replaceChildren(...transfers.map((transfer) => {
    const item = element('li');
    item.dataset.uri = transfer.uri;
    const done = Number(transfer.transferred) || 0;
    const total = Number(transfer.size) || 0;
    item.append(element('div', 'name', decodeURIComponent(String(transfer.uri).split('/').pop())));
    const facts = [transfer.statusName, t('window.transfers.of', bytes(done), bytes(total))];
    const before = samples.get(transfer.uri);
    if (before && now > before.at && done > before.transferred) {
      const rate = (done - before.transferred) / ((now - before.at) / 1000);
      facts.push(t('window.transfers.rate', bytes(rate)));
      if (total > done) facts.push(t('window.transfers.left', duration((total - done) / rate)));
    }
    samples.set(transfer.uri, { at: now, transferred: done });
    item.append(element('div', 'meta', facts.filter(Boolean).join(' · ')));
    if (transfer.remoteURL) item.append(element('div', 'meta', t('window.transfers.from', transfer.remoteURL)));
    const bar = element('progress');
    bar.max = Math.max(1, total);
    bar.value = Math.min(bar.max, done);
    bar.setAttribute('aria-label', facts.join(' · '));
    item.append(bar);
    const actions = element('div', 'row-actions');
    for (const action of ['pause', 'resume', 'retry', 'cancel']) {
      const control = button(t(`window.transfers.${action}`), async () => {
        if (resultOf(await call('transfer', { action, uri: transfer.uri }))) refreshTransfers();
      });
      control.dataset.action = action;
      actions.append(control);
    }
    item.append(actions);
    return item;
  }));
}

// ---- settings -------------------------------------------------------------------

const shownSettings = [
  'dovrane.parcel.archive.directory', 'dovrane.parcel.download.directory',
  'dovrane.parcel.extract.directory', 'dovrane.parcel.default.directory',
  'dovrane.parcel.keep.expired', 'dovrane.servant.address', 'dovrane.servant.port',
  'dovrane.servant.announce', 'dovrane.servant.portmapping',
];

async function saveSetting(key, value) {
  const result = resultOf(await call('config', { key, value }));
  if (result) {
    notice(t('window.settings.saved', t(`window.settings.${key}`)));
    refreshSettings();
  }
}

async function refreshSettings() {
  const result = resultOf(await call('config'));
  if (!result) return;
  const form = $('settings-form');
  const rows = [];
  for (const setting of result.settings || []) {
    if (!shownSettings.includes(setting.key)) continue;
    const row = element('div', 'setting');
    const id = `setting-${setting.key.replace(/\./g, '-')}`;
    if (setting.type === 'boolean') {
      const label = element('label');
      const box = element('input');
      box.type = 'checkbox';
      box.id = id;
      box.checked = setting.value === true;
      box.addEventListener('change', () => saveSetting(setting.key, box.checked ? 'true' : 'false'));
      label.append(box, ` ${t(`window.settings.${setting.key}`)}`);
      row.append(label);
    } else {
      const label = element('label', '', t(`window.settings.${setting.key}`));
      label.htmlFor = id;
      const line = element('div', 'inline');
      const input = element('input');
      input.type = 'text';
      input.id = id;
      input.value = setting.value === null || setting.value === undefined ? '' : String(setting.value);
      input.placeholder = t('window.settings.unset');
      input.spellcheck = false;
      const save = button(t('window.settings.save'), () => saveSetting(setting.key, input.value.trim()));
      save.setAttribute('aria-label', `${t('window.settings.save')}: ${t(`window.settings.${setting.key}`)}`);
      line.append(input, save);
      row.append(label, line);
    }
    rows.push(row);
  }
  form.replaceChildren(...rows);
}

// ---- start ----------------------------------------------------------------------

document.documentElement.lang = lang;
show(location.hash.slice(1) || 'parcels');
if (hasKey) {
  refreshList();
  listen();
} else {
  showError(t('window.nokey'));
}
