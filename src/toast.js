// The toast: one short message at the foot of the window, sometimes with a
// button that takes a step back (Undo).

let toastTimer = null;

// ms: how long it stays (2.4 s unless given). action: a button in the toast,
// { label, run }, for a step that can be taken back (an import's Undo).
export function showToast(m, ms, action) {
  const t = document.getElementById('toast');
  t.textContent = m;
  t.classList.toggle('has-action', Boolean(action));
  t.classList.toggle('wrap', Boolean(ms)); // the longer messages: paths and reasons
  if (action) {
    const b = document.createElement('button');
    b.className = 'toast-action';
    b.textContent = action.label;
    b.addEventListener('click', function () {
      t.classList.remove('show', 'has-action');
      action.run();
    });
    t.appendChild(b);
  }
  t.classList.add('show');
  clearTimeout(toastTimer);
  toastTimer = setTimeout(function () { t.classList.remove('show', 'has-action'); }, ms || 2400);
}

// How long a toast offers to take a quick action back.
export const UNDO_TOAST_MS = 8000;
