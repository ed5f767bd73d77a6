// The Desktop notification dialog: the morning notification of the follow-ups
// due, on or off and the time it comes at, as the desktop keeps it (a user
// timer, an autostart entry). It says what it does not do: nothing reaches
// the network, and it comes only while the computer is on.
import { DB } from './db.js';
import { closeDialog, openDialog } from './dialogs.js';
import { showToast } from './toast.js';

const modal = document.getElementById('noticeModal');
const onBox = document.getElementById('noticeOn');
const timeBox = document.getElementById('noticeTime');
const status = document.getElementById('noticeStatus');

function show(setting) {
  onBox.checked = setting.on;
  timeBox.value = setting.time;
  timeBox.disabled = !setting.on;
}

export async function openNoticeModal() {
  status.textContent = '';
  try {
    show(await DB.getDesktopNotice());
  } catch (e) {
    showToast('The desktop notification is not available: ' + e);
    return;
  }
  openDialog(modal, closeNoticeModal, onBox);
}

function closeNoticeModal() {
  closeDialog(modal);
}

async function saveNotice() {
  try {
    show(await DB.setDesktopNotice(onBox.checked, timeBox.value));
  } catch (e) {
    status.textContent = String(e);
    return;
  }
  closeNoticeModal();
  showToast(onBox.checked ? 'Desktop notification at ' + timeBox.value : 'Desktop notification off');
}

onBox.addEventListener('change', function () { timeBox.disabled = !onBox.checked; });

export const NOTICE_ACTIONS = {
  'notice': openNoticeModal,
  'notice-cancel': closeNoticeModal,
  'notice-save': saveNotice
};
