// The contact form's markup: its cards of fields, the follow-up, the notes,
// the log's frame and the buttons, built from the contact shown. No state and
// no listeners: form.js holds the behaviour (the details' rows are drawn by
// details.js, the log's by log.js).
import { FIELDS, FORM_KEYS } from './contract.js';
import { datePartsField, datePartsFirstId } from './date_parts.js';
import { repeatField, rhythmField } from './followup_fields.js';
import { esc } from './helpers.js';

// Where no form is shown: what the main area says instead.
export function placeholder(message) {
  return '<div class="placeholder"><div class="placeholder__icon">🤝</div>' +
    '<div class="placeholder__text">' + message + '</div></div>';
}

// One labelled input of the form; `opts` may give type, placeholder and class.
function field(id, label, value, opts) {
  const o = opts || {};
  return '<div' + (o.cls ? ' class="' + o.cls + '"' : '') + '><label for="' + id + '">' + label + '</label>' +
    '<input id="' + id + '"' + (o.type ? ' type="' + o.type + '"' : '') +
    (o.placeholder ? ' placeholder="' + o.placeholder + '"' : '') + ' value="' + esc(value) + '"></div>';
}

// A labelled text area of the form, for text of a few lines.
function areaField(id, label, value, opts) {
  const o = opts || {};
  // The parser drops one newline right after <textarea>, so one is given to it
  // and text that starts with a line break keeps it.
  return '<div' + (o.cls ? ' class="' + o.cls + '"' : '') + '><label for="' + id + '">' + label + '</label>' +
    '<textarea id="' + id + '" rows="1" data-fit="lines">\n' + esc(value) + '</textarea></div>';
}

// The fields with a card of their own below; every other field of the table is
// in the Contact card, those of one line two to a row, in table order.
const OWN_CARD = ['next_action', 'next_action_note', 'notes'];
const FORM_ID = Object.fromEntries(Object.entries(FORM_KEYS).map(function (e) { return [e[1], e[0]]; }));

function contactCard(c) {
  const fields = FIELDS.filter(function (f) { return OWN_CARD.indexOf(f.key) < 0; });
  const wide = function (f) { return f.kind === 'lines' || f.kind === 'tags'; };
  const oneLine = fields.filter(function (f) { return !wide(f); }).map(function (f) {
    return field(FORM_ID[f.key], f.label, c[f.key], { type: f.kind === 'email' || f.kind === 'date' ? f.kind : '' });
  });
  const wideFields = fields.filter(wide).map(function (f) {
    if (f.kind === 'lines') return areaField(FORM_ID[f.key], f.label, c[f.key], { cls: 'form-gap' });
    return field(FORM_ID[f.key], f.label + ' <span class="label-hint">(comma-separated)</span>', c[f.key],
      { cls: 'form-gap', placeholder: 'e.g. lead, vip, repeat' });
  });
  return '<div class="form-card"><h2>Contact</h2><div class="grid2">' + oneLine.join('') + '</div>' +
    wideFields.join('') + '</div>';
}

// The form for contact c; savedId: its id once stored (it then has a log and
// more buttons), else null.
export function contactForm(c, savedId) {
  const saved = savedId !== null;
  const html = [
    contactCard(c),
    '<div class="form-card"><h2>Follow-up reminder</h2><div class="grid2">',
    '<div><label for="' + datePartsFirstId('fNextAction') + '">Next action date</label><div class="date-row">' +
      datePartsField('fNextAction', 'Next action date', c.next_action) +
      '<button type="button" class="btn btn-secondary btn-sm" title="Remove the follow-up date" data-action="clear-date">Clear</button>' +
      '</div></div>',
    field('fNextActionNote', 'What to do', c.next_action_note, { placeholder: 'e.g. call about renewal' }),
    repeatField(c), rhythmField(c),
    '</div></div>',
    // The parser drops one newline right after <textarea>, so one is given
    // to it and notes that start with a line break keep it.
    '<div class="form-card"><h2>Notes</h2><textarea id="fNotes" placeholder="Anything worth remembering about this contact…">\n',
    esc(c.notes),
    '</textarea></div>'
  ];
  if (saved) {
    html.push('<div class="form-card"><h2>Interaction log</h2>' +
      '<div class="log-add">' +
      '<input id="fNewNote" placeholder="Log a call, email, or note…">' +
      '<button class="btn btn-secondary btn-sm" data-action="log-add">Log</button></div>' +
      '<div id="intBox" class="log-box">Loading…</div></div>');
  }
  html.push('<div class="form-actions"><button class="btn btn-primary" data-action="save-contact">Save Contact</button>');
  if (saved) {
    html.push('<button class="btn btn-secondary" data-action="email">Email</button>' +
      '<button class="btn btn-secondary" data-action="call">Call</button>' +
      '<button class="btn btn-secondary" data-action="merge-contact" data-id="' + Number(savedId) + '">Merge with…</button>' +
      '<button class="btn btn-danger btn-sm form-actions__end" data-action="delete-contact" data-id="' +
      Number(savedId) + '">Delete</button>');
  }
  html.push('</div>');
  return html.join('');
}
