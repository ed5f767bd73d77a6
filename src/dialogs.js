// Every in-page dialog is a `.modal-bg` backdrop holding its `.modal`, opened
// with openDialog and closed with closeDialog. While one is open it keeps the
// focus: it starts on its first field, Tab cycles inside it, Escape and a
// click on the backdrop call its cancel function, and closing gives the focus
// back to the control that had it before.
import { esc } from './helpers.js';

const openDialogs = [];

function focusablesIn(root) {
  return Array.prototype.filter.call(
    root.querySelectorAll('button, input, select, textarea, a[href], [tabindex]'),
    function (el) { return el.tabIndex >= 0 && !el.disabled && el.getClientRects().length > 0; });
}

function focusFirstIn(root) {
  const first = focusablesIn(root)[0];
  if (first) first.focus();
}

export function topDialog() {
  return openDialogs.length === 0 ? null : openDialogs[openDialogs.length - 1];
}

// cancel: what Escape and a click outside do, usually the dialog's own Cancel.
// first: the element to focus, when it is not the dialog's first control.
export function openDialog(bg, cancel, first) {
  if (openDialogs.some(function (d) { return d.bg === bg; })) return;
  openDialogs.push({ bg: bg, cancel: cancel, opener: document.activeElement });
  bg.classList.add('open');
  if (first) first.focus();
  else focusFirstIn(bg);
}

export function closeDialog(bg) {
  bg.classList.remove('open');
  const i = openDialogs.findIndex(function (d) { return d.bg === bg; });
  if (i < 0) return;
  const opener = openDialogs.splice(i, 1)[0].opener;
  const next = topDialog();
  if (next !== null && !next.bg.contains(opener)) {
    focusFirstIn(next.bg);
  } else if (opener && opener !== document.body && opener.isConnected && typeof opener.focus === 'function') {
    opener.focus();
  }
}

// Tab and Shift+Tab wrap around inside the open dialog.
export function trapTab(e, d) {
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
  if (d !== null && !d.bg.contains(e.target)) focusFirstIn(d.bg);
});

// ---- In-page question ------------------------------------------------------

// One question at a time, answered by one of its buttons; it is a dialog
// like the others (focus kept inside, Escape and a click outside cancel).
// The default button has the focus, so Enter picks it. A new question
// answers an open one with its cancel answer first.
let question = null;

// buttons: [{label, value, cls}]; cancel: the answer for Escape; focus: the default answer.
export function askUser(title, message, buttons, cancel, focus) {
  if (question !== null) answerQuestion(question.cancel);
  return new Promise(function (resolve) {
    const bg = document.createElement('div');
    bg.className = 'modal-bg';
    bg.id = 'askModal';
    bg.innerHTML = '<div class="modal ask" role="alertdialog" aria-modal="true" aria-labelledby="askTitle"' +
      ' aria-describedby="askText"><h2 id="askTitle">' + esc(title) + '</h2><p id="askText">' + esc(message) + '</p>' +
      '<div class="modal-actions">' + buttons.map(function (b, i) {
        return '<button class="btn ' + b.cls + '" data-answer="' + i + '">' + esc(b.label) + '</button>';
      }).join('') + '</div></div>';
    bg.addEventListener('click', function (e) {
      const button = e.target.closest('[data-answer]');
      if (button !== null && question !== null && question.bg === bg) answerQuestion(Number(button.dataset.answer), true);
    });
    document.body.appendChild(bg);
    question = { bg: bg, buttons: buttons, cancel: cancel, resolve: resolve };
    const first = Math.max(0, buttons.findIndex(function (b) { return b.value === focus; }));
    openDialog(bg, function () { answerQuestion(cancel); }, bg.querySelector('[data-answer="' + first + '"]'));
  });
}

// byIndex: answer is the index of a button; else it is the answer itself.
function answerQuestion(answer, byIndex) {
  const q = question;
  if (q === null) return;
  question = null;
  closeDialog(q.bg);
  q.bg.remove();
  q.resolve(byIndex ? q.buttons[answer].value : answer);
}

// The question about typing not yet saved: 'keep' (the default), 'discard' or 'save'.
export function askUnsaved(message) {
  return askUser('Unsaved changes', message, [
    { label: 'Keep editing', value: 'keep', cls: 'btn-secondary' },
    { label: 'Discard', value: 'discard', cls: 'btn-secondary' },
    { label: 'Save and continue', value: 'save', cls: 'btn-primary' }
  ], 'keep', 'keep');
}
