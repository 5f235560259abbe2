// The application's tray as the desktop's panel reaches it on the session bus: the
// StatusNotifierItem of its process and the menu it exports (com.canonical.dbusmenu), through
// `gdbus`.
import { execFileSync } from 'node:child_process';

const ITEM_PATH = '/org/ayatana/NotificationItem/murlowen_tray';

function call(dest, path, method, ...args) {
  return execFileSync(
    'gdbus',
    // A connection of the program that does not answer (not its tray's) must not hold the search;
    // "--" keeps negative numbers from reading as options.
    ['call', '--session', '--timeout', '3', '--dest', dest, '--object-path', path, '--method', method, '--', ...args],
    { encoding: 'utf8', timeout: 10_000, stdio: ['ignore', 'pipe', 'pipe'] },
  );
}

// The bus names of process `pid` that export the tray's menu: [{ name, menu }].
function trayOf(pid) {
  const names = call('org.freedesktop.DBus', '/org/freedesktop/DBus', 'org.freedesktop.DBus.ListNames')
    .match(/':[\d.]+'/g)
    .map((n) => n.slice(1, -1));
  const found = [];
  for (const name of names) {
    try {
      const owner = call('org.freedesktop.DBus', '/org/freedesktop/DBus',
        'org.freedesktop.DBus.GetConnectionUnixProcessID', `'${name}'`);
      if (Number(owner.match(/uint32 (\d+)/)[1]) !== pid) continue;
      const menu = call(name, ITEM_PATH, 'org.freedesktop.DBus.Properties.Get',
        "'org.kde.StatusNotifierItem'", "'Menu'").match(/'([^']+)'/)[1];
      found.push({ name, menu });
    } catch {
      // a name that went away, or a connection without the tray
    }
  }
  return found;
}

// The id of the menu item labelled `label`, or null.
function itemId(tray, label) {
  const layout = call(tray.name, tray.menu, 'com.canonical.dbusmenu.GetLayout', '0', '-1', '[]');
  const escaped = label.replace(/[.*+?^${}()|[\]\\]/g, '\\$&');
  const match = layout.match(new RegExp(`<\\((\\d+), \\{[^}]*'label': <'${escaped}'>`));
  return match ? Number(match[1]) : null;
}

// Chooses the item labelled `label` in the tray of process `pid`, as a click in the panel does;
// waits (up to `timeoutMs`) for the tray to be exported first.
export async function clickTrayItem(pid, label, timeoutMs = 30_000) {
  const deadline = Date.now() + timeoutMs;
  for (;;) {
    for (const tray of trayOf(pid)) {
      const id = itemId(tray, label);
      if (id !== null) {
        call(tray.name, tray.menu, 'com.canonical.dbusmenu.Event', String(id), "'clicked'", "<''>", '0');
        return;
      }
    }
    if (Date.now() > deadline) throw new Error(`no tray item "${label}" of process ${pid}`);
    await new Promise((r) => setTimeout(r, 100));
  }
}
