// Text put on the desktop's clipboard (a phone number, an e-mail address),
// told in the toast.
import { errorText, text } from './helpers.js';
import { showToast } from './toast.js';

// The older way, for a view whose clipboard API refuses: a selected hidden text area copied.
function copyBySelection(value) {
  const area = document.createElement('textarea');
  area.value = value;
  area.setAttribute('readonly', '');
  area.className = 'copy-source';
  document.body.appendChild(area);
  area.select();
  try {
    return document.execCommand('copy');
  } finally {
    area.remove();
  }
}

// what: "Number" or "Address", as the toast names it.
export async function copyText(value, what) {
  const t = text(value).trim();
  if (t === '') {
    showToast('Nothing to copy');
    return false;
  }
  try {
    if (navigator.clipboard && navigator.clipboard.writeText) await navigator.clipboard.writeText(t);
    else if (!copyBySelection(t)) throw new Error('the clipboard refused');
  } catch (e) {
    if (!copyBySelection(t)) {
      showToast('Could not copy: ' + errorText(e), 10000);
      return false;
    }
  }
  showToast(what + ' copied: ' + t);
  return true;
}
