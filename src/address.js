// Addresses the page hands to the desktop: e-mail, phone and web pages, each
// opened by the program the desktop has for it.
import { copyText } from './copy.js';
import { DB } from './db.js';
import { errorText, text } from './helpers.js';
import { UNDO_TOAST_MS, showToast } from './toast.js';

// What the user is told when an address cannot be opened; the system's own
// words follow only when it is not the usual missing program.
const OPEN_WHAT = [
  ['mailto:', 'No app is set up to open e-mail addresses', 'Could not open the e-mail app'],
  ['tel:', 'No app is set up to make phone calls', 'Could not open the phone app'],
  ['', 'No web browser is set up to open web pages', 'Could not open the web page']
];

function openFailure(url, error) {
  const reason = errorText(error);
  const kind = OPEN_WHAT.find(function (k) { return url.toLowerCase().startsWith(k[0]); });
  if (/not supported|no (default )?app|no application/i.test(reason)) return kind[1];
  return kind[2] + (reason === '' ? '' : ': ' + reason);
}

// Every address the page opens goes through here, so a failure is always told.
// copy: { label, value, what } for a toast button that copies the address instead.
export function openAddress(url, copy) {
  return DB.openUrl(url).then(function () { return true; }, function (e) {
    if (copy) {
      showToast(openFailure(url, e), UNDO_TOAST_MS, { label: copy.label, run: function () { copyText(copy.value, copy.what); } });
    } else {
      showToast(openFailure(url, e));
    }
    return false;
  });
}

// A mail link carries the address alone: every character that could start a
// query (?cc=, &bcc=, &attach=) or stand for something else is percent-encoded,
// the at sign apart. A line break the mail program would decode into its
// headers, so an address holding one is not opened at all.
const CONTROL_CHAR = /[\u0000-\u001f\u007f]/;

export function mailTo(a) {
  const addr = text(a).trim();
  if (!addr) {
    showToast('No email on file');
    return;
  }
  let encoded = null;
  try {
    encoded = CONTROL_CHAR.test(addr) ? null : encodeURIComponent(addr).replace(/%40/g, '@');
  } catch (e) { // a lone surrogate has no UTF-8 form
    encoded = null;
  }
  if (encoded === null) showToast('This e-mail address holds a line break or another control character: correct it first');
  else openAddress('mailto:' + encoded, { label: 'Copy address', value: addr, what: 'Address' });
}

export function callTo(p) {
  const digits = text(p).replace(/[^0-9+]/g, '');
  if (digits) openAddress('tel:' + digits, { label: 'Copy number', value: text(p).trim(), what: 'Number' });
  else showToast('No phone on file');
}
