// Today's markup: the two cards, their rows and the first steps of an empty
// store, built from what today.js hands over (the rows' parts come from
// today_rows.js). No state and no listeners: today.js holds the behaviour.
import { QUIET_DAYS } from './contract.js';
import { FIRST_STEPS, esc, shownName, text } from './helpers.js';
import { dueLine, notNowLine, quietLine, reachLine, snoozeLine } from './today_rows.js';

// The colour emoji font draws 📞 dark grey: the dark palette lightens it (styles.css).
const PHONE_GLYPH = '<span class="glyph-phone">📞</span>';

// A follow-up's row (clear) or a quiet contact's; how: {off, held, picking}: its ✓ is
// waiting for its answer, it was answered and stays greyed, its Pick a date field is open.
export function todayRow(item, clear, how) {
  const id = Number(item.id);
  const name = shownName(item);
  const off = how.off ? ' disabled' : '';
  let acts = '';
  if (text(item.email) !== '') {
    acts += '<button class="tbtn" title="Email"' + off + ' data-action="email">✉</button>';
  }
  if (text(item.phone) !== '') {
    acts += '<button class="tbtn" title="Call"' + off + ' data-action="call">' + PHONE_GLYPH + '</button>';
  }
  acts += '<button class="tbtn" title="Log that you reached out"' + off + ' data-action="log">✓</button>';
  if (how.held) acts = '<span class="trow__done">Logged</span>';
  return '<div class="trow' + (how.held ? ' trow--logged' : '') + '" data-id="' + id + '"' +
    (clear ? ' data-clear="1"' : '') +
    '><div class="trow__main" tabindex="0" role="button" data-action="open">' +
    '<div class="trow__nm">' + (name === '' ? '(no name)' : esc(name)) + '</div>' +
    '<div class="trow__sub">' + (clear ? dueLine(item) : quietLine(item)) + '</div></div>' +
    '<div class="trow__acts">' + acts + '</div><div class="trow__more">' + reachLine(item) +
    (how.held ? '' : clear ? snoozeLine(how.picking, how.off) : notNowLine(how.off)) + '</div></div>';
}

// more: the card's rows and how many there are in all, when the card lists only some.
function todayCard(cls, icon, title, subtitle, count, body, more) {
  return '<div class="oc ' + cls + '"><div class="oc__h"><div class="oc__ic">' + icon + '</div>' +
    '<div class="oc__t">' + title + '<small>' + subtitle + '</small></div>' +
    '<div class="oc__n">' + count + '</div></div><div class="oc__body">' + body + '</div>' +
    (more === null ? '' : '<button class="oc__more" data-action="' + more.action + '">' + more.shown + ' of ' +
      more.total + ' — show all</button>') + '</div>';
}

// Both cards with the rows given (markup), each with its count; more: {due, quiet} as todayCard's.
export function todayCards(dueCount, dueRows, quietCount, quietRows, more) {
  return todayCard('oc--call', PHONE_GLYPH, 'Follow-ups due', 'Reminders you set, due today or overdue', dueCount,
    dueRows.length ? dueRows.join('') : '<div class="oc__empty">No follow-ups due. Nice and clear.</div>', more.due) +
    todayCard('oc--cold', '💤', 'Gone quiet', 'Past their keep-in-touch rhythm — worth a check-in', quietCount,
      quietRows.length ? quietRows.join('') : '<div class="oc__empty">Everyone\'s been contacted recently.</div>',
      more.quiet);
}

// With nobody stored at all, the first step instead of two empty cards.
export function firstStart() {
  return '<div class="first-start"><h2>Nobody to reach out to yet</h2>' +
    '<p>People show up here when a follow-up date you set comes due, or when ' + QUIET_DAYS +
    ' days pass without contact.</p>' +
    '<div class="first-steps">' + FIRST_STEPS + '</div></div>';
}
