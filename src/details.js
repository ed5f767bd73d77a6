// The contact's details beyond one e-mail, phone and address: every other
// value of each kind with its label, the label of the preferred one (which is
// the form's own Email, Phone or Address field) and the birthday; and the
// choice of which value ✉ and 📞 use when there are several. form.js draws
// the form and calls in here; what is drawn here lives beside its fields.
import { callTo, mailTo } from './address.js';
import { esc, text } from './helpers.js';

// Each kind: its list in a contact's details, the form's field holding the
// preferred value, and how it is named.
const KINDS = [
  { key: 'emails', field: 'fEmail', noun: 'e-mail', type: 'email' },
  { key: 'phones', field: 'fPhone', noun: 'phone', type: 'tel' },
  { key: 'addresses', field: 'fAddress', noun: 'address', lines: true }
];
const KIND = Object.fromEntries(KINDS.map(function (k) { return [k.key, k]; }));
// The labels offered; any other text is the user's own label.
const LABELS = ['work', 'home', 'mobile', 'other'];

// What the details part of the form showed when drawn, as detailsValue reads it.
let loaded = null;

function labelInput(label, what) {
  return '<input class="detail-label" list="detailLabels" placeholder="label" aria-label="' + esc(what) +
    '" value="' + esc(label) + '">';
}

function extraRow(kind, detail) {
  const value = kind.lines
    ? '<textarea class="detail-value" rows="2" aria-label="Another ' + kind.noun + '">\n' + esc(detail.value) + '</textarea>'
    : '<input class="detail-value"' + (kind.type ? ' type="' + kind.type + '"' : '') + ' aria-label="Another ' +
      kind.noun + '" value="' + esc(detail.value) + '">';
  return '<div class="detail-row">' + value + labelInput(detail.label, 'Label of this ' + kind.noun) +
    '<button type="button" class="btn btn-secondary btn-sm" title="Make this the preferred ' + kind.noun +
    '" data-action="detail-prefer">★</button>' +
    '<button type="button" class="btn btn-secondary btn-sm" title="Remove this ' + kind.noun +
    '" data-action="detail-remove">×</button></div>';
}

// The stored birthday as the field shows it: "1980-03-07", or "03-07" without a year.
function shownBirthday(b) {
  const t = text(b);
  return t.startsWith('--') ? t.slice(2) : t;
}

// The typed birthday as stored ("YYYY-MM-DD" or "--MM-DD"), "" for none, null when it is no date.
export function birthdayValue(typed) {
  const t = text(typed).trim();
  if (t === '') return '';
  const two = function (n) { return n.padStart(2, '0'); };
  // A day the calendar has: 29 February in any year when the year is left out.
  const real = function (year, month, day) {
    const d = new Date(Date.UTC(year, month - 1, day));
    return month >= 1 && month <= 12 && day >= 1 && d.getUTCMonth() === month - 1 && d.getUTCDate() === day;
  };
  let m = /^(\d{4})-(\d{1,2})-(\d{1,2})$/.exec(t);
  if (m && Number(m[1]) >= 1 && real(Number(m[1]), Number(m[2]), Number(m[3]))) return m[1] + '-' + two(m[2]) + '-' + two(m[3]);
  m = /^(?:--)?(\d{1,2})-(\d{1,2})$/.exec(t);
  if (m && real(2000, Number(m[1]), Number(m[2]))) return '--' + two(m[1]) + '-' + two(m[2]);
  return null;
}

function ensureLabelList() {
  if (document.getElementById('detailLabels') !== null) return;
  const list = document.createElement('datalist');
  list.id = 'detailLabels';
  list.innerHTML = LABELS.map(function (l) { return '<option value="' + l + '">'; }).join('');
  document.body.appendChild(list);
}

// Draws the details into the form just drawn: beside each of its Email, Phone
// and Address fields the preferred value's label, the other values and
// "+ e-mail"; the birthday after the tags.
export function renderDetails(form, details) {
  ensureLabelList();
  const d = details || {};
  for (const kind of KINDS) {
    const input = form.querySelector('#' + kind.field);
    if (input === null) continue;
    const list = Array.isArray(d[kind.key]) ? d[kind.key] : [];
    const preferred = list.find(function (x) { return x.preferred; }) || { label: '' };
    const line = document.createElement('div');
    line.className = 'detail-row detail-row--preferred';
    input.replaceWith(line);
    line.appendChild(input);
    line.insertAdjacentHTML('beforeend', labelInput(text(preferred.label), 'Label of the preferred ' + kind.noun));
    const extras = list.filter(function (x) { return !x.preferred; })
      .map(function (x) { return extraRow(kind, { label: text(x.label), value: text(x.value) }); });
    line.insertAdjacentHTML('afterend', '<div class="detail-extras" data-kind="' + kind.key + '">' + extras.join('') + '</div>');
    // "+ e-mail" on the field's label line, so that a contact with one of each is no taller.
    const label = form.querySelector('label[for="' + kind.field + '"]');
    if (label !== null) {
      const head = document.createElement('div');
      head.className = 'detail-head';
      label.replaceWith(head);
      head.appendChild(label);
      head.insertAdjacentHTML('beforeend', '<button type="button" class="detail-add" data-action="detail-add" ' +
        'data-kind="' + kind.key + '">+ ' + kind.noun + '</button>');
    }
  }
  // The birthday beside the tags.
  const tags = form.querySelector('#fTags');
  if (tags !== null) {
    const cell = tags.parentElement;
    const pair = document.createElement('div');
    pair.className = 'grid2 ' + cell.className;
    cell.className = '';
    cell.replaceWith(pair);
    pair.appendChild(cell);
    pair.insertAdjacentHTML('beforeend', '<div><label for="fBirthday">Birthday</label>' +
      '<input id="fBirthday" placeholder="1980-03-07, or 03-07" value="' + esc(shownBirthday(d.birthday)) + '"></div>');
  }
  loaded = JSON.stringify(readDetails());
}

function kindOf(el) {
  const extras = el.closest('.detail-extras');
  return extras === null ? null : KIND[extras.dataset.kind];
}

// The labels and values as typed, without the preferred values (the form sends those).
function readDetails() {
  const out = {};
  for (const kind of KINDS) {
    const input = document.getElementById(kind.field);
    const line = input === null ? null : input.closest('.detail-row');
    const rows = document.querySelectorAll('.detail-extras[data-kind="' + kind.key + '"] .detail-row');
    out[kind.key] = {
      label: line === null ? '' : line.querySelector('.detail-label').value,
      extras: Array.prototype.map.call(rows, function (r) {
        return { label: r.querySelector('.detail-label').value, value: r.querySelector('.detail-value').value };
      })
    };
  }
  const b = document.getElementById('fBirthday');
  out.birthday = b === null ? '' : b.value;
  return out;
}

export function detailsChanged() {
  return loaded !== null && document.getElementById('fBirthday') !== null && JSON.stringify(readDetails()) !== loaded;
}

export function detailsSaved() {
  loaded = JSON.stringify(readDetails());
}

// The details a save sends, given the preferred values it sends in the fields
// ({ email, phone, address }); { problem } when the birthday is no date.
export function detailsValue(preferred) {
  const r = readDetails();
  const birthday = birthdayValue(r.birthday);
  if (birthday === null) return { problem: 'Birthday is not a date: write it 1980-03-07, or 03-07 without the year' };
  const out = { birthday: birthday };
  const fields = { emails: 'email', phones: 'phone', addresses: 'address' };
  for (const kind of KINDS) {
    const list = [{ label: r[kind.key].label.trim(), value: text(preferred[fields[kind.key]]), preferred: true }];
    for (const x of r[kind.key].extras) {
      if (x.value.trim() !== '') list.push({ label: x.label.trim(), value: x.value, preferred: false });
    }
    out[kind.key] = list;
  }
  return { details: out };
}

// The values of a kind the form shows now, the preferred first: [{ label, value }].
function formValues(key) {
  const kind = KIND[key];
  const main = document.getElementById(kind.field);
  const r = readDetails()[key];
  const all = [{ label: r.label, value: main === null ? '' : main.value }].concat(r.extras);
  return all.filter(function (x) { return x.value.trim() !== ''; });
}

// ---- Editing -------------------------------------------------------------------

function addRow(button) {
  const kind = KIND[button.dataset.kind];
  const extras = document.querySelector('.detail-extras[data-kind="' + kind.key + '"]');
  extras.insertAdjacentHTML('beforeend', extraRow(kind, { label: '', value: '' }));
  extras.lastElementChild.querySelector('.detail-value').focus();
}

// The row's value and label change places with the preferred ones.
function prefer(row) {
  const kind = kindOf(row);
  const main = document.getElementById(kind.field);
  const mainLabel = main.closest('.detail-row').querySelector('.detail-label');
  const value = row.querySelector('.detail-value');
  const label = row.querySelector('.detail-label');
  const v = value.value;
  const l = label.value;
  value.value = main.value;
  label.value = mainLabel.value;
  main.value = v;
  mainLabel.value = l;
  main.dispatchEvent(new Event('input', { bubbles: true }));
  main.focus();
}

function removeRow(row) {
  const next = row.nextElementSibling || row.parentElement.nextElementSibling;
  row.remove();
  if (next !== null) (next.querySelector('.detail-value') || next).focus();
}

// Handles a click on a details control of the form; false for any other.
export function detailsClick(el) {
  const action = el.dataset.action;
  if (action === 'detail-add') addRow(el);
  else if (action === 'detail-prefer') prefer(el.closest('.detail-row'));
  else if (action === 'detail-remove') removeRow(el.closest('.detail-row'));
  else return false;
  return true;
}

// ---- Choosing which value ✉ and 📞 use ------------------------------------------

let menu = null;

function closeMenu(refocus) {
  if (menu === null) return;
  const m = menu;
  menu = null;
  m.el.remove();
  document.removeEventListener('mousedown', m.outside, true);
  document.removeEventListener('scroll', m.place, true);
  window.removeEventListener('resize', m.place);
  if (refocus && m.anchor.isConnected) m.anchor.focus();
}

// Opens the one value at once; offers a menu beside the anchor when there are several.
export function chooseAndOpen(key, values, anchor) {
  const open = key === 'phones' ? callTo : mailTo;
  const found = values.filter(function (x) { return text(x.value).trim() !== ''; });
  if (found.length <= 1) {
    open(found.length ? found[0].value : '');
    return;
  }
  closeMenu(false);
  const el = document.createElement('div');
  el.className = 'choice-menu';
  el.setAttribute('role', 'menu');
  el.setAttribute('aria-label', key === 'phones' ? 'Call which number' : 'E-mail which address');
  el.innerHTML = found.map(function (x, i) {
    return '<button type="button" role="menuitem" class="choice-menu__item" data-i="' + i + '">' +
      (text(x.label).trim() !== '' ? '<span class="choice-menu__label">' + esc(x.label) + '</span> ' : '') +
      esc(x.value) + '</button>';
  }).join('');
  document.body.appendChild(el);
  // Below the button, or above it where the window ends, kept inside the window;
  // it follows the button when the page scrolls.
  const place = function () {
    const box = anchor.getBoundingClientRect();
    const width = document.documentElement.clientWidth;
    const height = document.documentElement.clientHeight;
    const left = Math.max(4, Math.min(box.left, width - el.offsetWidth - 4));
    const below = box.bottom + 4 + el.offsetHeight <= height - 4;
    el.style.left = Math.round(left) + 'px';
    el.style.top = Math.round(below ? box.bottom + 4 : Math.max(4, box.top - 4 - el.offsetHeight)) + 'px';
  };
  place();
  const outside = function (e) { if (!el.contains(e.target)) closeMenu(false); };
  menu = { el: el, anchor: anchor, outside: outside, place: place };
  document.addEventListener('mousedown', outside, true);
  document.addEventListener('scroll', place, true);
  window.addEventListener('resize', place);
  el.addEventListener('click', function (e) {
    const item = e.target.closest('.choice-menu__item');
    if (item === null) return;
    closeMenu(true);
    open(found[Number(item.dataset.i)].value);
  });
  el.addEventListener('keydown', function (e) {
    const items = Array.prototype.slice.call(el.querySelectorAll('.choice-menu__item'));
    const at = items.indexOf(document.activeElement);
    if (e.key === 'Escape' || e.key === 'Tab') {
      e.preventDefault();
      e.stopPropagation();
      closeMenu(true);
    } else if (e.key === 'ArrowDown' || e.key === 'ArrowUp') {
      e.preventDefault();
      const next = items[(at + (e.key === 'ArrowDown' ? 1 : items.length - 1)) % items.length];
      next.focus();
    }
  });
  el.querySelector('.choice-menu__item').focus();
}

// ✉ or 📞 in the form: the values it shows now.
export function chooseFromForm(key, anchor) {
  chooseAndOpen(key, formValues(key), anchor);
}

// The values of a kind in a contact's answer, the preferred first.
export function contactValues(contact, key) {
  const list = contact && contact.details && Array.isArray(contact.details[key]) ? contact.details[key] : [];
  const sorted = list.filter(function (x) { return x.preferred; }).concat(list.filter(function (x) { return !x.preferred; }));
  return sorted.map(function (x) { return { label: text(x.label), value: text(x.value) }; });
}

// What an import keeps beyond the fields shown: the other values with their
// labels, and the birthday, as one line of text ("" for nothing more).
export function keptDetails(details) {
  if (!details) return '';
  const parts = [];
  for (const kind of KINDS) {
    const list = Array.isArray(details[kind.key]) ? details[kind.key] : [];
    for (const x of list) {
      if (x.preferred) continue;
      const label = text(x.label).trim();
      parts.push(text(x.value).replace(/\s*\n\s*/g, ', ') + (label !== '' ? ' (' + label + ')' : ''));
    }
  }
  if (text(details.birthday) !== '') parts.push('birthday ' + shownBirthday(details.birthday));
  return parts.join('; ');
}
