// Brindlecove CRM page script. Every value shown here is a copy of what the
// native side last returned; after a change the page fetches again instead of
// patching its copies.
'use strict';

// ---- Page state ------------------------------------------------------------

let contacts = [];
let currentId = null;
let currentFilter = 'all';
let currentView = 'today';
let todayData = { followups: [], cold: [] };
let bizData = { name: '', email: '', phone: '' };

// ---- Shared helpers --------------------------------------------------------

// A text field from the native side: missing or null counts as empty.
function text(v) {
  return v === null || v === undefined ? '' : String(v);
}

const ESC_NEEDED = /[&<>"]/;

// Safe in element content and in double-quoted attributes only: the single
// quote is left alone, so templates never put values in single quotes.
function esc(s) {
  if (s === null || s === undefined) return '';
  const t = String(s);
  if (!ESC_NEEDED.test(t)) return t;
  return t.replace(/&/g, '&amp;').replace(/</g, '&lt;').replace(/>/g, '&gt;').replace(/"/g, '&quot;');
}

function pad(n, width) {
  return String(n).padStart(width, '0');
}

// The local calendar date: the native due rule compares follow-up dates with
// date('now','localtime'), and the list's chips must agree with it.
function todayStr() {
  const d = new Date();
  return pad(d.getFullYear(), 4) + '-' + pad(d.getMonth() + 1, 2) + '-' + pad(d.getDate(), 2);
}

let toastTimer = null;

// ms: how long it stays (2.4 s unless given). action: a button in the toast,
// { label, run }, for a step that can be taken back (an import's Undo).
function showToast(m, ms, action) {
  const t = document.getElementById('toast');
  t.textContent = m;
  t.classList.toggle('has-action', Boolean(action));
  t.classList.toggle('wrap', Boolean(ms)); // the longer messages: paths and reasons
  if (action) {
    const b = document.createElement('button');
    b.className = 'toast-action';
    b.textContent = action.label;
    b.onclick = function () {
      t.classList.remove('show', 'has-action');
      action.run();
    };
    t.appendChild(b);
  }
  t.classList.add('show');
  clearTimeout(toastTimer);
  toastTimer = setTimeout(function () { t.classList.remove('show', 'has-action'); }, ms || 2400);
}

function showView(v) {
  currentView = v;
  document.querySelectorAll('.vtab').forEach(function (el) {
    el.classList.toggle('active', el.getAttribute('data-view') === v);
  });
  document.getElementById('viewToday').classList.toggle('show', v === 'today');
  document.getElementById('viewContacts').style.display = v === 'contacts' ? 'flex' : 'none';
  if (v === 'today') loadToday();
}

function mailTo(a) {
  const addr = text(a).trim();
  if (addr) DB.openUrl('mailto:' + addr);
  else showToast('No email on file');
}

function callTo(p) {
  const digits = text(p).replace(/[^0-9+]/g, '');
  if (digits) DB.openUrl('tel:' + digits);
  else showToast('No phone on file');
}

function toggleSidebar() {
  document.getElementById('sidebar').classList.toggle('open');
  document.getElementById('sidebarBackdrop').classList.toggle('show');
}

function closeSidebarMobile() {
  if (window.innerWidth > 768) return;
  document.getElementById('sidebar').classList.remove('open');
  document.getElementById('sidebarBackdrop').classList.remove('show');
}

async function init() {
  try {
    const b = await DB.getBusiness();
    if (b !== null && b !== undefined) bizData = b;
  } catch (e) {
    console.error(e);
  }
  prefillBiz();
  await loadList();
  await loadToday();
}

// ---- Today's Outreach ------------------------------------------------------

async function loadToday() {
  try {
    todayData = (await DB.getToday()) || { followups: [], cold: [] };
  } catch (e) {
    todayData = { followups: [], cold: [] };
  }
  renderToday();
}

function todayRow(item, clear, sub) {
  const id = Number(item.id);
  const name = text(item.name);
  let acts = '';
  if (text(item.email) !== '') {
    acts += '<button class="tbtn" title="Email" onclick="event.stopPropagation();emailFromToday(' + id + ')">✉</button>';
  }
  if (text(item.phone) !== '') {
    acts += '<button class="tbtn" title="Call" onclick="event.stopPropagation();callFromToday(' + id + ')">📞</button>';
  }
  acts += '<button class="tbtn" title="Log that you reached out" onclick="event.stopPropagation();logTouch(' +
    id + ', ' + (clear ? 'true' : 'false') + ')">✓</button>';
  return '<div class="trow" data-id="' + id + '"><div class="trow__main" tabindex="0" role="button" onclick="openContactFromToday(' + id + ')">' +
    '<div class="trow__nm">' + (name === '' ? '(no name)' : esc(name)) + '</div>' +
    '<div class="trow__sub">' + esc(sub) + '</div></div>' +
    '<div class="trow__acts">' + acts + '</div></div>';
}

function todayCard(cls, icon, title, subtitle, count, body) {
  return '<div class="oc ' + cls + '"><div class="oc__h"><div class="oc__ic">' + icon + '</div>' +
    '<div class="oc__t">' + title + '<small>' + subtitle + '</small></div>' +
    '<div class="oc__n">' + count + '</div></div><div class="oc__body">' + body + '</div></div>';
}

function renderToday() {
  const followups = (todayData && todayData.followups) || [];
  const cold = (todayData && todayData.cold) || [];

  const badge = document.getElementById('todayBadge');
  badge.textContent = followups.length;
  badge.classList.toggle('on', followups.length > 0);

  const dueRows = followups.map(function (f) {
    const note = text(f.next_action_note);
    return todayRow(f, true, (note !== '' ? note + ' · ' : '') + 'due ' + text(f.next_action));
  });
  const coldRows = cold.map(function (c) {
    const company = text(c.company);
    return todayRow(c, false, (company !== '' ? company + ' · ' : '') + 'quiet since ' + text(c.last_contact).slice(0, 10));
  });

  const grid = document.getElementById('todayGrid');
  const focus = focusedTodayControl(grid);
  if (contacts.length === 0 && followups.length === 0 && cold.length === 0) {
    grid.innerHTML = '<div class="first-start"><h2>Nobody to reach out to yet</h2>' +
      '<p>People show up here when a follow-up date you set comes due, or when 30 days pass without contact.</p>' +
      '<button class="btn btn-primary" onclick="newContact()">Add your first contact</button></div>';
    return;
  }
  grid.innerHTML =
    todayCard('oc--call', '📞', 'Follow-ups due', 'Reminders you set, due today or overdue', followups.length,
      dueRows.length ? dueRows.join('') : '<div class="oc__empty">No follow-ups due. Nice and clear.</div>') +
    todayCard('oc--cold', '💤', 'Gone quiet', 'No contact in 30+ days — worth a check-in', cold.length,
      coldRows.length ? coldRows.join('') : '<div class="oc__empty">Everyone\'s been contacted recently.</div>');
  restoreTodayFocus(grid, focus);
}

// A redraw replaces the rows: the focus goes back to the same control of the
// same contact's row in the same card, else to that card's row now in its place.
function focusedTodayControl(grid) {
  const el = document.activeElement;
  if (el === null || !grid.contains(el)) return null;
  const row = el.closest('.trow');
  const card = el.closest('.oc');
  if (row === null || card === null) return null;
  const rows = Array.prototype.slice.call(card.querySelectorAll('.trow'));
  return { card: card.classList[1], id: row.getAttribute('data-id'), title: el.getAttribute('title'),
    index: rows.indexOf(row) };
}

function restoreTodayFocus(grid, f) {
  if (f === null) return;
  const card = grid.querySelector('.' + f.card);
  if (card === null) return;
  const rows = card.querySelectorAll('.trow');
  let row = card.querySelector('.trow[data-id="' + f.id + '"]');
  let target = null;
  if (row !== null && f.title !== null) target = row.querySelector('[title="' + f.title + '"]');
  if (row === null) row = rows[Math.min(f.index, rows.length - 1)] || null;
  if (target === null && row !== null) target = row.querySelector('.trow__main');
  if (target !== null) target.focus();
}

function findToday(id) {
  const n = Number(id);
  const same = function (item) { return Number(item.id) === n; };
  return ((todayData && todayData.followups) || []).find(same) ||
    ((todayData && todayData.cold) || []).find(same);
}

function emailFromToday(id) {
  const item = findToday(id);
  mailTo(item ? item.email : undefined);
}

function callFromToday(id) {
  const item = findToday(id);
  callTo(item ? item.phone : undefined);
}

function openContactFromToday(id) {
  showView('contacts');
  loadContact(id);
}

async function logTouch(id, clear) {
  try {
    await DB.addInteraction(id, 'Reached out', Boolean(clear));
  } catch (e) {
    showToast('Failed');
    return;
  }
  showToast('Logged');
  await loadToday();
  await loadList();
  if (currentId !== null && Number(currentId) === Number(id) && currentView === 'contacts') loadInteractions(id);
}

// ---- Contact list ----------------------------------------------------------

// One collator for every sort: the web view's default locale and options,
// the same order as String.prototype.localeCompare without arguments.
const nameCollator = new Intl.Collator();

// What the search and the sort need from `contacts`, worked out once per
// fetched list (keyed on the array itself) rather than on every keystroke.
let listIndex = null;

// Search text and searched fields alike, lower case without accents:
// "francois" finds "François", "NUNEZ" finds "Núñez".
const NOT_ASCII = /[^\x00-\x7f]/;
const MARKS = /\p{M}/gu;

function fold(s) {
  const t = s.toLowerCase();
  return NOT_ASCII.test(t) ? t.normalize('NFD').replace(MARKS, '') : t;
}

// A search of digits alone (with the spaces, brackets, dots, dashes and plus
// of a written number) also matches phone numbers by their digits.
const PHONE_LIKE = /^[\d\s().+-]*\d[\d\s().+-]*$/;

function contactIndex() {
  if (listIndex !== null && listIndex.source === contacts) return listIndex;
  const entries = contacts.map(function (c) {
    return {
      c: c,
      name: text(c.name),
      lname: fold(text(c.name)),
      lcompany: fold(text(c.company)),
      ltags: fold(text(c.tags)),
      lemail: fold(text(c.email)),
      digits: text(c.phone).replace(/\D/g, ''),
      due: text(c.next_action) !== ''
    };
  });
  // Array.prototype.sort is stable, so equal names keep the delivered order;
  // filtering a sorted list then gives the same order as sorting the subset.
  const byName = entries.slice().sort(function (a, b) { return nameCollator.compare(a.name, b.name); });
  const byRecent = entries.slice().sort(function (a, b) { return Number(b.c.id) - Number(a.c.id); });
  let dueCount = 0;
  for (const e of entries) if (e.due) dueCount++;
  listIndex = { source: contacts, byName: byName, byRecent: byRecent, dueCount: dueCount };
  return listIndex;
}

async function loadList() {
  try {
    contacts = (await DB.listContacts()) || [];
  } catch (e) {
    console.error(e);
    contacts = [];
  }
  applyFilter();
}

function applyFilter() {
  const typed = document.getElementById('searchInput').value;
  const q = fold(typed);
  const digits = PHONE_LIKE.test(typed) ? typed.replace(/\D/g, '') : '';
  const sort = document.getElementById('sortSel').value;
  const index = contactIndex();
  const dueOnly = currentFilter === 'due';
  const out = [];
  for (const e of (sort === 'recent' ? index.byRecent : index.byName)) {
    if (dueOnly && !e.due) continue;
    if (q !== '' && !(e.lname.includes(q) || e.lcompany.includes(q) || e.ltags.includes(q) || e.lemail.includes(q) ||
        (digits !== '' && e.digits.includes(digits)))) continue;
    out.push(e.c);
  }
  renderList(out);
}

function setFilter(f) {
  currentFilter = f;
  document.querySelectorAll('.status-tab').forEach(function (el) {
    el.classList.toggle('active', el.getAttribute('data-f') === f);
  });
  applyFilter();
}

function renderList(list) {
  let due = 0;
  if (listIndex !== null && listIndex.source === contacts) due = listIndex.dueCount;
  else for (const c of contacts) if (text(c.next_action) !== '') due++;
  document.getElementById('cAll').textContent = contacts.length;
  document.getElementById('cDue').textContent = due;

  const box = document.getElementById('contactList');
  if (list.length === 0) {
    listDrawing = null;
    // An empty store invites the first step; a search or tab that hides everyone says so.
    box.innerHTML = contacts.length === 0
      ? '<div class="empty-list"><p>No contacts yet</p>' +
        '<button class="btn btn-primary btn-sm" onclick="newContact()">Add your first contact</button></div>'
      : '<div class="empty-list">No contacts match.</div>';
    return;
  }
  const focused = document.activeElement;
  const focusedId = focused !== null && focused.parentNode === box ? focused.getAttribute('data-id') : null;
  listDrawing = { list: list, shown: 0, today: todayStr(), open: currentId === null ? null : Number(currentId) };
  box.innerHTML = '';
  box.scrollTop = 0;
  drawMoreRows();
  keepRowInTabOrder();
  // A redraw under the keyboard (opening the row with Enter) keeps the focus on that row.
  const again = focusedId === null ? null : box.querySelector('.item[data-id="' + focusedId + '"]');
  if (again !== null) focusRow(again);
}

// Rows are drawn a batch at a time: laying out thousands of rows at once
// takes seconds, while the list shows a dozen. Scrolling near the end of the
// drawn rows draws the next batch, so every row of the list is reachable.
const LIST_BATCH = 60;
let listDrawing = null;

function drawMoreRows() {
  const d = listDrawing;
  if (d === null || d.shown >= d.list.length) return;
  const end = Math.min(d.list.length, d.shown + LIST_BATCH);
  const rows = new Array(end - d.shown);
  for (let i = d.shown; i < end; i++) {
    const c = d.list[i];
    const id = Number(c.id);
    const name = text(c.name);
    const tags = text(c.tags);
    const sub = text(c.company) || text(c.email) || text(c.phone);
    rows[i - d.shown] = '<div class="item' + (id === d.open ? ' active" aria-current="true' : '') +
      '" data-id="' + id + '" tabindex="-1" role="button" onclick="loadContact(' + id + ')">' +
      '<div class="item-name"><span>' + (name === '' ? '(no name)' : esc(name)) + '</span>' +
      '<span class="item-chips">' + contactChip(c, d.today) + '</span></div>' +
      '<div class="item-sub">' + (sub === '' ? '—' : esc(sub)) + (tags === '' ? '' : ' · ' + esc(tags)) + '</div></div>';
  }
  d.shown = end;
  document.getElementById('contactList').insertAdjacentHTML('beforeend', rows.join(''));
}

function onListScroll() {
  const box = document.getElementById('contactList');
  if (box.scrollTop + box.clientHeight >= box.scrollHeight - 600) drawMoreRows();
}

// `today` lets a drawing of the whole list read the clock once.
function contactChip(c, today) {
  const due = text(c && c.next_action);
  if (due === '') return '';
  if (due < (today || todayStr())) return '<span class="chip chip-over">Overdue</span>';
  return '<span class="chip chip-due">Follow-up</span>';
}

// ---- Contact form and interaction log --------------------------------------

function placeholder(message) {
  return '<div style="display:flex;flex-direction:column;align-items:center;justify-content:center;height:100%;color:var(--muted);gap:12px">' +
    '<div style="font-size:48px">🤝</div><div style="font-size:16px;font-weight:600">' + message + '</div></div>';
}

// One labelled input of the form; `opts` may give type, placeholder and style.
function field(id, label, value, opts) {
  const o = opts || {};
  return '<div' + (o.style ? ' style="' + o.style + '"' : '') + '><label for="' + id + '">' + label + '</label>' +
    '<input id="' + id + '"' + (o.type ? ' type="' + o.type + '"' : '') +
    (o.placeholder ? ' placeholder="' + o.placeholder + '"' : '') + ' value="' + esc(value) + '"></div>';
}

function newContact() {
  if (currentView !== 'contacts') showView('contacts');
  currentId = null;
  renderForm({});
  closeSidebarMobile();
  document.getElementById('fName').focus();
}

async function loadContact(id) {
  let c;
  try {
    c = await DB.getContact(id);
  } catch (e) {
    showToast('Could not open contact');
    return;
  }
  currentId = id;
  applyFilter();
  renderForm(c);
  if (currentView !== 'contacts') showView('contacts');
  closeSidebarMobile();
}

function renderForm(c) {
  c = c || {};
  const saved = currentId !== null;
  const html = [
    '<div class="form-card"><h2>Contact</h2><div class="grid2">',
    field('fName', 'Name', c.name),
    field('fCompany', 'Company', c.company),
    field('fEmail', 'Email', c.email, { type: 'email' }),
    field('fPhone', 'Phone', c.phone),
    '</div>',
    field('fAddress', 'Address', c.address, { style: 'margin-top:12px' }),
    field('fTags', 'Tags <span style="color:var(--faint);font-weight:400">(comma-separated)</span>', c.tags,
      { style: 'margin-top:12px', placeholder: 'e.g. lead, vip, repeat' }),
    '</div>',
    '<div class="form-card"><h2>Follow-up reminder</h2><div class="grid2">',
    field('fNextAction', 'Next action date', c.next_action, { type: 'date' }),
    field('fNextNote', 'What to do', c.next_action_note, { placeholder: 'e.g. call about renewal' }),
    '</div></div>',
    // The parser drops one newline right after <textarea>, so one is given
    // to it and notes that start with a line break keep it.
    '<div class="form-card"><h2>Notes</h2><textarea id="fNotes" placeholder="Anything worth remembering about this contact…">\n',
    esc(c.notes),
    '</textarea></div>'
  ];
  if (saved) {
    html.push('<div class="form-card"><h2>Interaction log</h2>' +
      '<div style="display:flex;gap:8px;margin-bottom:12px">' +
      '<input id="fNewNote" placeholder="Log a call, email, or note…" onkeydown="if(event.key===\'Enter\')addNote()">' +
      '<button class="btn btn-secondary btn-sm" onclick="addNote()">Log</button></div>' +
      '<div id="intBox" style="font-size:13px;color:var(--muted)">Loading…</div></div>');
  }
  html.push('<div class="form-actions"><button class="btn btn-primary" onclick="saveContact()">Save Contact</button>');
  if (saved) {
    html.push('<button class="btn btn-secondary" onclick="mailTo(document.getElementById(\'fEmail\').value)">Email</button>' +
      '<button class="btn btn-secondary" onclick="callTo(document.getElementById(\'fPhone\').value)">Call</button>' +
      '<button class="btn btn-danger btn-sm" style="margin-left:auto" onclick="deleteContact(' + Number(currentId) + ')">Delete</button>');
  }
  html.push('</div>');
  const area = document.getElementById('mainArea');
  // Drawn again after a save from the keyboard: the cursor stays in its field.
  const focused = document.activeElement;
  const keep = focused !== null && focused.id && area.contains(focused) ? focused : null;
  area.innerHTML = html.join('');
  if (keep !== null) refocus(keep, document.getElementById(keep.id));
  if (saved) loadInteractions(currentId);
}

// Focus moved from a field to its redrawn copy, with the cursor where it was
// (a field focused by script would otherwise have all its text selected).
function refocus(old, field) {
  if (field === null) return;
  field.focus();
  try {
    if (typeof old.selectionStart === 'number') field.setSelectionRange(old.selectionStart, old.selectionEnd);
  } catch (e) {
    // Fields of type email and date have no cursor position to give.
  }
}

async function saveContact() {
  const value = function (id) { return document.getElementById(id).value; };
  const contact = {
    id: currentId === null ? 0 : currentId,
    name: value('fName'),
    company: value('fCompany'),
    email: value('fEmail'),
    phone: value('fPhone'),
    address: value('fAddress'),
    tags: value('fTags'),
    notes: value('fNotes'),
    next_action: value('fNextAction'),
    next_action_note: value('fNextNote')
  };
  if (contact.name.trim() === '') {
    showToast('Enter a name');
    return;
  }
  let id;
  try {
    id = await DB.saveContact(contact);
  } catch (e) {
    const message = e !== null && typeof e === 'object' && e.message ? e.message : text(e);
    showToast(message || 'Save failed');
    return;
  }
  currentId = id;
  showToast('Contact saved');
  await loadList();
  await loadToday();
  loadContact(id);
}

async function deleteContact(id) {
  if (!confirm('Delete this contact?')) return;
  try {
    await DB.deleteContact(id);
  } catch (e) {
    showToast('Delete failed');
    return;
  }
  currentId = null;
  document.getElementById('mainArea').innerHTML = placeholder('Contact deleted');
  await loadList();
  await loadToday();
  showToast('Deleted');
}

async function addNote() {
  const note = document.getElementById('fNewNote').value.trim();
  if (note === '') {
    showToast('Write a note first');
    return;
  }
  try {
    await DB.addInteraction(currentId, note, false);
  } catch (e) {
    showToast('Failed');
    return;
  }
  const input = document.getElementById('fNewNote');
  if (input) input.value = '';
  showToast('Logged');
  loadInteractions(currentId);
  loadToday();
  loadList();
}

async function loadInteractions(id) {
  const box = document.getElementById('intBox');
  if (!box) return;
  let log;
  try {
    log = await DB.getInteractions(id);
  } catch (e) {
    log = null;
  }
  if (!log || log.length === 0) {
    box.innerHTML = '<em style="color:var(--faint)">No interactions logged yet.</em>';
    return;
  }
  box.innerHTML = log.map(function (i) {
    return '<div class="log-row"><span>' + esc(i.note) + '</span><span class="when">' + esc(i.created_at) + '</span></div>';
  }).join('');
}

// ---- Business details and export -------------------------------------------

function prefillBiz() {
  document.getElementById('bizName').value = text(bizData && bizData.name);
  document.getElementById('bizEmail').value = text(bizData && bizData.email);
  document.getElementById('bizPhone').value = text(bizData && bizData.phone);
}

function openBizModal() {
  openDialog(document.getElementById('bizModal'), closeBizModal);
}

function closeBizModal() {
  closeDialog(document.getElementById('bizModal'));
}

async function saveBiz() {
  const business = {
    name: document.getElementById('bizName').value,
    email: document.getElementById('bizEmail').value,
    phone: document.getElementById('bizPhone').value
  };
  try {
    await DB.saveBusiness(business);
  } catch (e) {
    showToast('Save failed');
    return;
  }
  bizData.name = business.name;
  bizData.email = business.email;
  bizData.phone = business.phone;
  closeBizModal();
  showToast('Saved');
}

function exportCSV() {
  DB.exportCsv().then(function (path) {
    if (path) showToast('Saved: ' + path);
    else showToast('Export cancelled');
  }, function () {
    showToast('Export failed');
  });
}

// ---- Import, backup and restore --------------------------------------------

let importPreview = null;

// Everything the page shows, fetched again after the store changed as a
// whole (an import, its undo, a restore). An open contact that is gone
// gives way to the placeholder.
async function reloadEverything() {
  try {
    const b = await DB.getBusiness();
    if (b !== null && b !== undefined) bizData = b;
  } catch (e) {
    console.error(e);
  }
  prefillBiz();
  await loadList();
  await loadToday();
  if (currentId === null) return;
  try {
    renderForm(await DB.getContact(currentId));
  } catch (e) {
    currentId = null;
    document.getElementById('mainArea').innerHTML = placeholder('Select a contact or add a new one');
  }
}

function plural(n, one, many) {
  return n + ' ' + (n === 1 ? one : many);
}

async function importContacts() {
  let p;
  try {
    p = await DB.importPreview();
  } catch (e) {
    showToast('Import failed: ' + e, 10000);
    return;
  }
  if (p === null || p === undefined) return;
  importPreview = p;
  renderImportPreview(p);
  const go = document.getElementById('importGo');
  openDialog(document.getElementById('importModal'), closeImportModal, go.disabled ? null : go);
}

function renderImportPreview(p) {
  document.getElementById('importFile').textContent = p.file + ' (' + (p.format === 'vcard' ? 'vCard' : 'CSV') + ')';
  const parts = [plural(p.new, 'new', 'new')];
  if (p.duplicates > 0) parts.push(plural(p.duplicates, 'duplicate', 'duplicates'));
  if (p.invalid > 0) parts.push(plural(p.invalid, 'without a name, e-mail or phone', 'without a name, e-mail or phone'));
  document.getElementById('importCounts').textContent =
    plural(p.total, 'contact', 'contacts') + ' in the file: ' + parts.join(', ') + '.';

  const columns = [['name', 'Name'], ['company', 'Company'], ['email', 'Email'], ['phone', 'Phone'],
    ['address', 'Address'], ['tags', 'Tags'], ['notes', 'Notes']];
  const sample = p.sample || [];
  document.getElementById('importSample').innerHTML = sample.length === 0 ? '' :
    '<table class="import-table"><caption>' + (sample.length < p.total - p.invalid ? 'The first ' + sample.length +
    ' contacts, as they will be stored' : 'As they will be stored') + '</caption><thead><tr>' +
    columns.map(function (c) { return '<th>' + c[1] + '</th>'; }).join('') + '</tr></thead><tbody>' +
    sample.map(function (r) {
      return '<tr>' + columns.map(function (c) {
        const v = text(r[c[0]]);
        return '<td title="' + esc(v) + '">' + esc(v) + '</td>';
      }).join('') + '</tr>';
    }).join('') + '</tbody></table>';

  const problems = p.problems || [];
  document.getElementById('importProblems').innerHTML = problems.length === 0 ? '' :
    '<div class="import-problems-head">' + (problems.length >= 50 ? 'The first 50 problems' : 'Problems') + '</div><ul>' +
    problems.map(function (q) { return '<li>Line ' + esc(q.line) + ': ' + esc(q.message) + '</li>'; }).join('') + '</ul>';

  document.getElementById('importDups').style.display = p.duplicates > 0 ? '' : 'none';
  document.querySelector('input[name="importDups"][value="skip"]').checked = true;
  updateImportButton();
}

function importCount() {
  const p = importPreview;
  if (p === null) return 0;
  const all = document.querySelector('input[name="importDups"][value="import"]').checked;
  return p.new + (all ? p.duplicates : 0);
}

function updateImportButton() {
  const n = importCount();
  const go = document.getElementById('importGo');
  go.disabled = n === 0;
  go.textContent = n === 0 ? 'Nothing to import' : 'Import ' + plural(n, 'contact', 'contacts');
}

function closeImportModal() {
  importPreview = null;
  closeDialog(document.getElementById('importModal'));
}

async function commitImport() {
  const p = importPreview;
  if (p === null) return;
  const go = document.getElementById('importGo');
  if (go.disabled) return;
  go.disabled = true;
  const duplicates = document.querySelector('input[name="importDups"]:checked').value;
  let r;
  try {
    r = await DB.importCommit(p.token, duplicates);
  } catch (e) {
    closeImportModal();
    showToast('Import failed: ' + e, 10000);
    return;
  }
  closeImportModal();
  await reloadEverything();
  showToast('Imported ' + plural(r.added, 'contact', 'contacts'), 15000,
    { label: 'Undo', run: function () { undoImport(r.batch); } });
}

async function undoImport(batch) {
  let r;
  try {
    r = await DB.undoImport(batch);
  } catch (e) {
    showToast('Undo failed: ' + e, 10000);
    return;
  }
  await reloadEverything();
  showToast('Import undone: ' + plural(r.removed, 'contact', 'contacts') + ' removed');
}

function openBackupModal() {
  openDialog(document.getElementById('backupModal'), closeBackupModal, document.getElementById('backupGo'));
}

function closeBackupModal() {
  closeDialog(document.getElementById('backupModal'));
}

async function makeBackup() {
  closeBackupModal();
  let path;
  try {
    path = await DB.backupDatabase();
  } catch (e) {
    showToast('Backup failed: ' + e, 10000);
    return;
  }
  if (path) showToast('Backup saved: ' + path, 6000);
  else showToast('Backup cancelled');
}

async function restoreBackup() {
  closeBackupModal();
  let r;
  try {
    r = await DB.restoreDatabase();
  } catch (e) {
    showToast('Restore failed: ' + e, 12000);
    return;
  }
  if (r === null || r === undefined) return;
  await reloadEverything();
  showToast('Restored ' + plural(r.contacts, 'contact', 'contacts') + '. The data from before is in ' + r.safety_copy, 15000);
}

// ---- Dialogs ---------------------------------------------------------------

// Every in-page dialog is a `.modal-bg` backdrop holding its `.modal`, opened
// with openDialog and closed with closeDialog. While one is open it keeps the
// focus: it starts on its first field, Tab cycles inside it, Escape and a
// click on the backdrop call its cancel function, and closing gives the focus
// back to the control that had it before.
const openDialogs = [];

function focusablesIn(root) {
  return Array.prototype.filter.call(
    root.querySelectorAll('button, input, select, textarea, a[href], [tabindex]'),
    function (el) { return el.tabIndex >= 0 && !el.disabled && el.getClientRects().length > 0; });
}

function topDialog() {
  return openDialogs.length === 0 ? null : openDialogs[openDialogs.length - 1];
}

// cancel: what Escape and a click outside do, usually the dialog's own Cancel.
// first: the element to focus, when it is not the dialog's first control.
function openDialog(bg, cancel, first) {
  if (openDialogs.some(function (d) { return d.bg === bg; })) return;
  openDialogs.push({ bg: bg, cancel: cancel, opener: document.activeElement });
  bg.classList.add('open');
  const target = first || focusablesIn(bg)[0];
  if (target) target.focus();
}

function closeDialog(bg) {
  bg.classList.remove('open');
  const i = openDialogs.findIndex(function (d) { return d.bg === bg; });
  if (i < 0) return;
  const opener = openDialogs.splice(i, 1)[0].opener;
  const next = topDialog();
  if (next !== null && !next.bg.contains(opener)) {
    const first = focusablesIn(next.bg)[0];
    if (first) first.focus();
  } else if (opener && opener !== document.body && opener.isConnected && typeof opener.focus === 'function') {
    opener.focus();
  }
}

// Tab and Shift+Tab wrap around inside the open dialog.
function trapTab(e, d) {
  const items = focusablesIn(d.bg);
  if (items.length === 0) {
    e.preventDefault();
    return;
  }
  const at = items.indexOf(document.activeElement);
  if (e.shiftKey && at <= 0) {
    e.preventDefault();
    items[items.length - 1].focus();
  } else if (!e.shiftKey && (at < 0 || at === items.length - 1)) {
    e.preventDefault();
    items[0].focus();
  }
}

// A press and release both on the backdrop: a drag that starts in a field and
// ends outside the dialog does not close it.
let pressedOnBackdrop = null;
document.addEventListener('mousedown', function (e) {
  const d = topDialog();
  pressedOnBackdrop = d !== null && e.target === d.bg ? d.bg : null;
});
document.addEventListener('click', function (e) {
  const d = topDialog();
  if (d !== null && e.target === d.bg && pressedOnBackdrop === d.bg) d.cancel();
  pressedOnBackdrop = null;
});
// Focus that leaves the open dialog (a click on the page behind it through
// script, a row redrawn under it) is taken back.
document.addEventListener('focusin', function (e) {
  const d = topDialog();
  if (d !== null && !d.bg.contains(e.target)) {
    const first = focusablesIn(d.bg)[0];
    if (first) first.focus();
  }
});

function openKeysModal() {
  openDialog(document.getElementById('keysModal'), closeKeysModal);
}

function closeKeysModal() {
  closeDialog(document.getElementById('keysModal'));
}

// ---- Keyboard ----------------------------------------------------------------

function focusSearch() {
  if (currentView !== 'contacts') showView('contacts');
  const sidebar = document.getElementById('sidebar');
  if (window.innerWidth <= 768 && !sidebar.classList.contains('open')) toggleSidebar();
  const box = document.getElementById('searchInput');
  box.focus();
  box.select();
}

// The list keeps one row in the Tab order (the open contact's, else the
// first); the arrow keys move between rows and Enter opens one.
function listRows() {
  return document.getElementById('contactList').querySelectorAll('.item');
}

function keepRowInTabOrder() {
  const rows = listRows();
  if (rows.length === 0) return;
  const box = document.getElementById('contactList');
  const current = box.querySelector('.item[tabindex="0"]');
  if (current !== null) return;
  (box.querySelector('.item.active') || rows[0]).tabIndex = 0;
}

function focusRow(row) {
  const box = document.getElementById('contactList');
  box.querySelectorAll('.item[tabindex="0"]').forEach(function (r) { r.tabIndex = -1; });
  row.tabIndex = 0;
  row.focus();
}

function onListKey(e) {
  const row = e.target.closest ? e.target.closest('.item') : null;
  if (row === null || e.ctrlKey || e.altKey || e.metaKey) return;
  let next = null;
  if (e.key === 'ArrowDown') {
    if (row.nextElementSibling === null) drawMoreRows();
    next = row.nextElementSibling;
  } else if (e.key === 'ArrowUp') {
    next = row.previousElementSibling;
  } else if (e.key === 'Home') {
    next = listRows()[0];
  } else if (e.key === 'End') {
    const rows = listRows();
    next = rows[rows.length - 1];
  } else if (e.key === 'Enter' || e.key === ' ') {
    e.preventDefault();
    row.click();
    return;
  } else {
    return;
  }
  e.preventDefault();
  if (next) focusRow(next);
}

// Today's rows: each name is a button in the Tab order; Up and Down move
// between the rows of both cards.
function onTodayKey(e) {
  const main = e.target.classList && e.target.classList.contains('trow__main') ? e.target : null;
  if (main === null || e.ctrlKey || e.altKey || e.metaKey) return;
  if (e.key === 'Enter' || e.key === ' ') {
    e.preventDefault();
    main.click();
    return;
  }
  if (e.key !== 'ArrowDown' && e.key !== 'ArrowUp') return;
  e.preventDefault();
  const all = Array.prototype.slice.call(document.querySelectorAll('#todayGrid .trow__main'));
  const next = all[all.indexOf(main) + (e.key === 'ArrowDown' ? 1 : -1)];
  if (next) next.focus();
}

// Enter in a one-line field saves the form it belongs to.
function isOneLineField(el) {
  return el.tagName === 'INPUT' && el.type !== 'button' && el.type !== 'checkbox';
}

function onPageKey(e) {
  if (e.isComposing) return;
  const d = topDialog();
  const key = e.key.length === 1 ? e.key.toLowerCase() : e.key;
  const ctrl = e.ctrlKey && !e.altKey && !e.metaKey;

  if (e.key === 'Escape') {
    if (d !== null) {
      e.preventDefault();
      d.cancel();
    } else if (document.getElementById('sidebar').classList.contains('open')) {
      e.preventDefault();
      toggleSidebar();
    }
    return;
  }
  // Shift+Tab arrives as ISO_Left_Tab, which the web view names "Unidentified".
  if ((e.key === 'Tab' || e.keyCode === 9) && !e.ctrlKey && !e.altKey && d !== null) {
    trapTab(e, d);
    return;
  }
  if (ctrl && (key === '?' || (e.shiftKey && e.code === 'Slash'))) {
    e.preventDefault();
    if (d === null) openKeysModal();
    return;
  }
  if (ctrl && key === 's') {
    e.preventDefault();
    if (d !== null && d.bg.id === 'bizModal') saveBiz();
    else if (d === null && document.getElementById('fName') !== null) saveContact();
    return;
  }
  if (ctrl && (key === 'n' || key === 'f')) {
    e.preventDefault();
    if (d !== null) return;
    if (key === 'n') newContact();
    else focusSearch();
    return;
  }
  if (e.key === 'Enter' && !e.ctrlKey && !e.altKey && !e.shiftKey && isOneLineField(e.target)) {
    if (d !== null && d.bg.id === 'bizModal') {
      e.preventDefault();
      saveBiz();
    } else if (d === null && e.target.id !== 'fNewNote' && document.getElementById('mainArea').contains(e.target)) {
      e.preventDefault();
      saveContact();
    }
    return;
  }
  onTodayKey(e);
}

document.addEventListener('keydown', onPageKey);

init();
