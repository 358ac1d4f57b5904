// The page bridge: the shell's only code inside the CRM's pages. Every tab
// web view runs it at the start of each top-level document, as a user script
// outside the page's content-security policy, with the four constants below
// filled in. It
//
//   - reports the page's title, address and colour theme (report_page_state),
//     so that the window bar can follow the CRM's look;
//   - bridges pasting clipboard images and dropping files, which WebKitGTK
//     does not deliver to pages (clipboard_image, dropped_files);
//   - forwards the CRM's unread counts and sign-in changes to the shell and
//     asks the CRM for a recount ("telvo:unread", "telvo:auth",
//     "telvo:request-unread");
//   - obtains a device token through the page's own signed-in connection
//     (main tab only);
//   - catches the window bar's keyboard shortcuts while the focus is in the
//     page;
//   - announces the desktop shell through window.__telvoDesktop.
//
// It never changes the page's document: it adds no element and writes no
// style; it reads, listens, calls the shell and dispatches events (its own
// synthetic ones among them). The one thing of the page's it replaces is
// Notification.requestPermission in the CRM tab, which answers "granted"
// while the shell's grant holds. All it puts on window starts with "__telvo".
//
// The shell's IPC entry point (window.__telvoIpc.invoke(cmd, args), a
// promise) is looked up afresh at every use; without it, each action that
// needs it is skipped and the page goes on as in an ordinary browser.
(function () {
  'use strict';

  // Filled in by the shell for each tab.
  const ORIGIN = '__TELVO_ORIGIN__';
  // Always false in this program: the script has no diagnostic behaviour here.
  const DIAGNOSTICS = __TELVO_DIAG__;
  // "main", "chat", "mail" or "extra".
  const TAB = '__TELVO_TAB__';
  const PLATFORM = '__TELVO_PLATFORM__';

  // Only the CRM's own documents; another origin in a tab (the offline app
  // page, a page the CRM opened elsewhere) gets nothing. The document's
  // origin, not its address's: a window the CRM page opens blank and writes
  // itself is at "about:blank" and has the CRM's origin.
  try {
    if (self.origin !== ORIGIN) return;
  } catch (error) {
    return;
  }
  // The shell runs this script once for each top-level document (the
  // web-process extension keeps the document it ran for, where the page
  // cannot reach it). A window may outlive its document: a new window's
  // first, empty document hands its Window to the same-origin document that
  // replaces it, with every listener an earlier run put on it. Each listener
  // and timer of this run therefore acts only while the window still shows
  // this run's document; nothing the page sets decides that.
  const win = window;
  const runDocument = document;
  function current() {
    return win.document === runDocument;
  }
  // On window and on each of its events below: `listener` runs only while
  // this run's document is the one shown.
  function listen(type, listener, capture) {
    win.addEventListener(type, function (event) {
      if (current()) return listener.call(this, event);
    }, capture === true);
  }
  function later(callback, delay) {
    win.setTimeout(function () {
      if (current()) callback();
    }, delay);
  }
  function every(callback, period) {
    win.setInterval(function () {
      if (current()) callback();
    }, period);
  }
  window.__telvoDesktopProbe = true;

  const MAX_ERRORS = 50;
  const MAX_ERROR_DETAIL = 300;
  const REPORT_DELAY_MS = 80;
  const REPORT_REPEAT_MS = 5000;
  const RECOUNT_DELAY_MS = 1500;
  const TOKEN_FIRST_MS = 3000;
  const TOKEN_REPEAT_MS = 60000;
  const TOKEN_PATH = '/api/user/security/tokens';
  const TOKEN_NAME = 'Masaüstü';
  const XSRF_COOKIE = 'XSRF-TOKEN';

  // Report key of `colors` -> the CRM's custom property, in report order.
  const THEME_VARIABLES = [
    ['bg', '--color-bg'],
    ['panel', '--color-panel'],
    ['border', '--color-border'],
    ['text', '--color-text'],
    ['text_muted', '--color-text-muted'],
    ['accent', '--color-accent'],
    ['success', '--color-success'],
    ['danger', '--color-danger'],
  ];
  // The root element's attributes that a report depends on.
  const OBSERVED_ATTRIBUTES = ['class', 'style', 'data-general-theme', 'data-grid-palette'];

  function noop() {}

  // ---------------------------------------------------------------------------
  // Calling the shell
  // ---------------------------------------------------------------------------

  // The shell's IPC entry point, or null outside the desktop shell.
  function ipc() {
    const bridge = window.__telvoIpc;
    if (!bridge || typeof bridge.invoke !== 'function') return null;
    return bridge;
  }

  // Calls a command whose answer is used: the command's promise, or a
  // rejected one when the call itself throws. A command without arguments
  // is called with the name alone.
  function call(bridge, cmd, args) {
    try {
      return Promise.resolve(args === undefined ? bridge.invoke(cmd) : bridge.invoke(cmd, args));
    } catch (error) {
      return Promise.reject(error);
    }
  }

  // Calls a command whose answer nobody needs: the result is ignored, a
  // rejection and a thrown error are swallowed. Nothing happens without the
  // entry point.
  function send(cmd, args) {
    const bridge = ipc();
    if (bridge) call(bridge, cmd, args).catch(noop);
  }

  function errorText(error) {
    if (typeof error === 'string') return error;
    if (error && typeof error.message === 'string') return error.message;
    return String(error);
  }

  // ---------------------------------------------------------------------------
  // Page errors, kept for a look from the inspector; never sent anywhere
  // ---------------------------------------------------------------------------

  const errors = [];
  window.__telvoErrors = errors;

  function recordError(kind, detail) {
    if (errors.length >= MAX_ERRORS) return;
    try {
      errors.push(kind + ': ' + String(detail).slice(0, MAX_ERROR_DETAIL));
    } catch (error) {
      // A detail without a text form is not kept.
    }
  }

  listen('error', function (event) {
    recordError('error', (event.message || '') + ' @ ' + (event.filename || '') + ':' +
        (event.lineno || 0));
  });
  listen('unhandledrejection', function (event) {
    const reason = event.reason;
    let detail = reason;
    if (reason && reason.stack) {
      detail = reason.stack;
    } else if (reason && reason.message) {
      detail = reason.message;
    }
    recordError('reject', detail);
  });

  // ---------------------------------------------------------------------------
  // Shared by the paste and drop bridges
  // ---------------------------------------------------------------------------

  function typeList(transfer) {
    if (!transfer || !transfer.types) return [];
    return Array.from(transfer.types);
  }

  function fileCount(transfer) {
    return transfer && transfer.files ? transfer.files.length : 0;
  }

  function tagName(target) {
    return (target && target.tagName) || '?';
  }

  // Base64 text -> bytes; throws on text that is not Base64.
  function decodeBase64(text) {
    const binary = window.atob(text);
    const bytes = new Uint8Array(binary.length);
    for (let i = 0; i < binary.length; i++) bytes[i] = binary.charCodeAt(i);
    return bytes;
  }

  // A data-transfer object holding `files`.
  function transferOf(files) {
    const transfer = new DataTransfer();
    for (const file of files) transfer.items.add(file);
    return transfer;
  }

  // Whether `event` (null when its constructor failed) kept the data
  // transfer it was built with under `property`; an engine may ignore it.
  function carries(event, property, transfer) {
    const held = event && event[property];
    return Boolean(held) && fileCount(held) === fileCount(transfer);
  }

  // A plain event standing in for one whose constructor ignored its data:
  // the data and the rest are set as the event's own properties.
  function plainEvent(type, properties) {
    const event = new Event(type, {bubbles: true, cancelable: true});
    for (const name of Object.keys(properties)) {
      Object.defineProperty(event, name, {value: properties[name], enumerable: true});
    }
    return event;
  }

  // ---------------------------------------------------------------------------
  // Paste bridge: a paste from a clipboard that holds only an image reaches
  // the page without it; the shell reads the image and the bridge pastes it
  // again as a PNG file.
  // ---------------------------------------------------------------------------

  let syntheticPaste = false;

  function clipboardCarriesImage(data) {
    const items = data.items ? Array.from(data.items) : [];
    if (items.some((item) => item.kind === 'file' && String(item.type).startsWith('image/'))) {
      return true;
    }
    const files = data.files ? Array.from(data.files) : [];
    return files.some((file) => String(file.type).startsWith('image/'));
  }

  function writePasteRecord(event) {
    const data = event.clipboardData || null;
    window.__telvoLastPaste = {
      at: Date.now(),
      synthetic: syntheticPaste,
      types: data ? typeList(data) : null,
      items: data && data.items ? Array.from(data.items, (item) => item.kind + ':' + item.type)
                                : null,
      files: fileCount(data),
      target: tagName(event.target),
    };
  }

  function pasteEvent(transfer) {
    let event = null;
    try {
      event = new ClipboardEvent('paste', {
        bubbles: true,
        cancelable: true,
        clipboardData: transfer,
      });
    } catch (error) {
      event = null;
    }
    if (!carries(event, 'clipboardData', transfer)) {
      event = plainEvent('paste', {clipboardData: transfer});
    }
    return event;
  }

  // Pastes the PNG image (Base64) as a file into `target`.
  function pasteImage(base64, target) {
    const file = new File([decodeBase64(base64)], 'pano-' + Date.now() + '.png',
                          {type: 'image/png'});
    const event = pasteEvent(transferOf([file]));
    const to = target || document.activeElement || document.body;
    syntheticPaste = true;
    try {
      to.dispatchEvent(event);
    } finally {
      syntheticPaste = false;
    }
  }

  function onPaste(event) {
    writePasteRecord(event);
    if (syntheticPaste) return;
    const data = event.clipboardData;
    if (data && clipboardCarriesImage(data)) return;
    const types = typeList(data);
    // An ordinary text paste.
    if (types.length > 0 && !types.includes('Files')) return;
    const bridge = ipc();
    if (!bridge) return;

    // The user's paste goes on as it is; the image follows as a paste of
    // its own.
    const target = event.target;
    call(bridge, 'clipboard_image')
        .then(function (base64) {
          if (!current() || typeof base64 !== 'string' || base64 === '') return;
          pasteImage(base64, target);
        })
        .catch(function (error) {
          window.__telvoLastPaste = {error: 'clipboard_image: ' + errorText(error)};
        });
  }

  listen('paste', onPaste, true);

  // ---------------------------------------------------------------------------
  // Drop bridge: a file dropped from the desktop reaches the page as a URI
  // list without files; the bridge cancels that drop, asks the shell for
  // what it saw dropped and drops those files again. Drags inside the page
  // (a card moved between columns) are never touched.
  // ---------------------------------------------------------------------------

  let syntheticDrop = false;

  function isExternalFileDrop(transfer) {
    if (!transfer) return false;
    const types = typeList(transfer);
    if (types.includes('Files')) return true;
    if (!types.includes('text/uri-list')) return false;
    let list = '';
    try {
      list = transfer.getData('text/uri-list') || '';
    } catch (error) {
      list = '';
    }
    // WebKitGTK hides the list until the drop is taken.
    if (list === '') return true;
    return list.includes('file://');
  }

  function writeDropRecord(event) {
    const transfer = event.dataTransfer || null;
    window.__telvoLastDrop = {
      at: Date.now(),
      type: event.type,
      synthetic: syntheticDrop,
      types: transfer ? typeList(transfer) : null,
      files: fileCount(transfer),
      external: isExternalFileDrop(transfer),
      target: tagName(event.target),
    };
  }

  function dragEvent(type, files, x, y) {
    const transfer = transferOf(files);
    let event = null;
    try {
      event = new DragEvent(type, {
        bubbles: true,
        cancelable: true,
        dataTransfer: transfer,
        clientX: x,
        clientY: y,
      });
    } catch (error) {
      event = null;
    }
    if (!carries(event, 'dataTransfer', transfer)) {
      event = plainEvent(type, {dataTransfer: transfer, clientX: x, clientY: y});
    }
    return event;
  }

  // Drops the shell's files where the user dropped. The delivery record is
  // written last, so that it is what stays after the bridge's own events
  // have written theirs.
  function deliverDrop(entries, target, x, y) {
    const files = [];
    for (const entry of Array.isArray(entries) ? entries : []) {
      if (!entry || typeof entry.data !== 'string') continue;
      const bytes = decodeBase64(entry.data);
      files.push(new File([bytes], String(entry.name), {type: String(entry.mime)}));
    }
    if (files.length > 0) {
      const to = target || document.elementFromPoint(x, y) || document.body;
      syntheticDrop = true;
      try {
        for (const type of ['dragenter', 'dragover', 'drop']) {
          to.dispatchEvent(dragEvent(type, files, x, y));
        }
      } finally {
        syntheticDrop = false;
      }
    }
    window.__telvoLastDrop = {
      at: Date.now(),
      type: 'bridge',
      delivered: files.length,
      names: files.map((file) => file.name + ' (' + file.type + ')'),
    };
  }

  function onDrag(event) {
    writeDropRecord(event);
    if (event.type !== 'drop') return;
    if (syntheticDrop) return;
    const transfer = event.dataTransfer;
    if (fileCount(transfer) > 0) return;
    if (!isExternalFileDrop(transfer)) return;
    const bridge = ipc();
    if (!bridge) return;

    event.preventDefault();
    event.stopPropagation();
    const target = event.target;
    const x = event.clientX;
    const y = event.clientY;
    // The page never names a path: the shell delivers what it saw dropped.
    call(bridge, 'dropped_files')
        .then(function (entries) {
          if (current()) deliverDrop(entries, target, x, y);
        })
        .catch(function (error) {
          window.__telvoLastDrop = {error: 'dropped_files: ' + errorText(error)};
        });
  }

  for (const type of ['dragenter', 'dragover', 'drop']) listen(type, onDrag, true);

  // ---------------------------------------------------------------------------
  // The desktop shell as the CRM sees it
  // ---------------------------------------------------------------------------

  // Opens a page of the CRM in a new tab of the window.
  function openTab(options) {
    const url = options ? options.url : undefined;
    if (typeof url !== 'string' || url === '') {
      return Promise.reject(new Error('openTab: url gerekli'));
    }
    const title = typeof options.title === 'string' ? options.title : null;
    const bridge = ipc();
    if (!bridge) return Promise.reject(new Error('openTab: IPC yok'));
    return call(bridge, 'open_tab', {url: url, title: title});
  }

  window.__telvoDesktop = {platform: PLATFORM, tab: TAB, openTab: openTab};

  // ---------------------------------------------------------------------------
  // Notification permission of the CRM tab
  // ---------------------------------------------------------------------------

  // The shell grants the CRM's origins the notification permission before the
  // page loads (Notification.permission is "granted"), yet WebKitGTK answers a
  // requestPermission() made without a click of the user's "denied" without
  // asking the shell. While the permission holds, the CRM tab answers the
  // request itself, in both the promise and the older callback form.
  function answerNotificationRequests() {
    const api = window.Notification;
    if (TAB !== 'main' || typeof api !== 'function' || api.permission !== 'granted') return;
    const ask = api.requestPermission;
    if (typeof ask !== 'function') return;
    const requestPermission = function requestPermission(callback) {
      if (api.permission !== 'granted') return ask.call(api, callback);
      if (typeof callback === 'function') {
        Promise.resolve('granted').then(callback);
      }
      return Promise.resolve('granted');
    };
    try {
      Object.defineProperty(api, 'requestPermission',
                            {value: requestPermission, writable: true, configurable: true});
    } catch (error) {
      // The page has fixed it: it keeps WebKit's answer.
    }
  }

  answerNotificationRequests();

  // ---------------------------------------------------------------------------
  // Unread counts and sign-in changes from the CRM
  // ---------------------------------------------------------------------------

  // The count of a "telvo:unread" event as a whole number, or null when the
  // event carries no usable count.
  function unreadCount(event) {
    const detail = event.detail;
    const count = detail ? detail.count : undefined;
    if (typeof count !== 'number' || !Number.isFinite(count) || count < 0) return null;
    return Math.floor(count);
  }

  function askForRecount() {
    later(function () {
      window.dispatchEvent(new CustomEvent('telvo:request-unread'));
    }, RECOUNT_DELAY_MS);
  }

  if (TAB === 'main') {
    // The CRM tab feeds the launcher badge and the tray.
    let lastUnreadSent = null;
    listen('telvo:unread', function (event) {
      const count = unreadCount(event);
      if (count === null || count === lastUnreadSent) return;
      const bridge = ipc();
      if (!bridge) return;
      lastUnreadSent = count;
      call(bridge, 'report_live_status', {unread: count}).catch(noop);
    });
    listen('telvo:auth', function (event) {
      const detail = event.detail;
      const authenticated = detail ? detail.authenticated : undefined;
      if (typeof authenticated !== 'boolean') return;
      send('report_auth_change', {authenticated: authenticated});
    });
    askForRecount();
  } else if (TAB === 'chat' || TAB === 'mail') {
    // The chat and mail tabs show their count in the bar only.
    let lastUnreadSeen = null;
    listen('telvo:unread', function (event) {
      const count = unreadCount(event);
      if (count === null || count === lastUnreadSeen) return;
      lastUnreadSeen = count;
      send('report_tab_unread', {count: count});
    });
    askForRecount();
  }
  // Extra tabs neither listen nor ask.

  // ---------------------------------------------------------------------------
  // Keyboard shortcuts of the window bar, caught before the page sees them
  // ---------------------------------------------------------------------------

  // The command of a shortcut, or null; the first matching row wins.
  function shortcutCommand(event) {
    const key = event.key;
    const alt = event.altKey;
    const ctrl = event.ctrlKey;
    const meta = event.metaKey;
    if (alt && !ctrl && !meta && key === 'ArrowLeft') return 'nav_back';
    if (alt && !ctrl && !meta && key === 'ArrowRight') return 'nav_forward';
    if (key === 'F5' && !ctrl && !alt) return 'nav_reload';
    if ((ctrl || meta) && (key === 'r' || key === 'R') && !event.shiftKey) return 'nav_reload';
    if (ctrl && key === 'F6') return 'focus_next_webview';
    return null;
  }

  listen('keydown', function (event) {
    const command = shortcutCommand(event);
    // Outside the shell the keys are the page's.
    if (!command || !ipc()) return;
    event.preventDefault();
    event.stopPropagation();
    send(command);
  }, true);

  // ---------------------------------------------------------------------------
  // Theme and title reports
  // ---------------------------------------------------------------------------

  // Whether a computed background colour paints anything.
  function isOpaque(color) {
    return Boolean(color) && color !== 'transparent' && !color.startsWith('rgba(0, 0, 0, 0)');
  }

  // The report, or null when there is nothing to report.
  function collectReport() {
    const root = document.documentElement;
    if (!root) return null;
    const style = window.getComputedStyle(root);
    const variable = (name) => String(style.getPropertyValue(name) || '').trim();

    const colors = {};
    for (const [key, property] of THEME_VARIABLES) {
      const value = variable(property);
      if (value !== '') colors[key] = value;
    }
    // What the body paints wins over the variables: a page may colour its
    // body without them. The browser gives these in rgb() form.
    const body = document.body;
    if (body) {
      const bodyStyle = window.getComputedStyle(body);
      if (isOpaque(bodyStyle.backgroundColor)) colors.bg = bodyStyle.backgroundColor;
      if (bodyStyle.color) colors.text = bodyStyle.color;
    }

    return {
      title: document.title || '',
      url: String(window.location.href),
      scheme: root.classList.contains('theme-light') ? 'light' : 'dark',
      general_theme: root.getAttribute('data-general-theme') || null,
      grid_palette: root.getAttribute('data-grid-palette') || null,
      font_family: variable('--ui-font-family') || null,
      font_size: variable('--ui-font-size') || null,
      colors: colors,
    };
  }

  // The text of the last report sent; an unchanged report is not sent
  // again, also when its call failed.
  let lastReportText = null;
  let reportScheduled = false;

  function sendReport() {
    let report = null;
    try {
      report = collectReport();
    } catch (error) {
      report = null;
    }
    if (!report) return;
    let text;
    try {
      text = JSON.stringify(report);
    } catch (error) {
      return;
    }
    if (text === lastReportText || !ipc()) return;
    lastReportText = text;
    send('report_page_state', {report: report});
  }

  // A burst of changes gives one report, 80 ms after the first of them.
  function scheduleReport() {
    if (reportScheduled) return;
    reportScheduled = true;
    later(function () {
      reportScheduled = false;
      sendReport();
    }, REPORT_DELAY_MS);
  }

  function startReports() {
    sendReport();
    try {
      new MutationObserver(scheduleReport).observe(document.documentElement, {
        attributes: true,
        attributeFilter: OBSERVED_ATTRIBUTES,
      });
    } catch (error) {
      // Reports still follow the timer below.
    }
    try {
      // The title element and the style sheets live in the head.
      if (document.head) {
        new MutationObserver(scheduleReport).observe(document.head, {
          childList: true,
          subtree: true,
          characterData: true,
        });
      }
    } catch (error) {
      // As above.
    }
    listen('popstate', scheduleReport);
    listen('hashchange', scheduleReport);
    every(sendReport, REPORT_REPEAT_MS);

    if (TAB === 'main') {
      // Both clocks start here: the repetition does not wait for the first
      // attempt.
      later(tryDeviceToken, TOKEN_FIRST_MS);
      every(tryDeviceToken, TOKEN_REPEAT_MS);
    }
  }

  // ---------------------------------------------------------------------------
  // Device token: asked for by the page, which holds the user's sign-in
  // cookies; the route is behind the CRM's cross-site request check, which
  // the XSRF header satisfies.
  // ---------------------------------------------------------------------------

  // The decoded value of a cookie of the document, or null when it has none
  // (or more than one) of that name.
  function readCookie(name) {
    const parts = ('; ' + document.cookie).split('; ' + name + '=');
    if (parts.length !== 2) return null;
    return decodeURIComponent(parts[1].split(';')[0]);
  }

  async function requestDeviceToken() {
    const bridge = ipc();
    if (!bridge) return;
    const needed = await call(bridge, 'device_token_status');
    if (needed !== true) return;
    // Not signed in: a later attempt tries again.
    const xsrf = readCookie(XSRF_COOKIE);
    if (xsrf === null) return;

    const response = await window.fetch(TOKEN_PATH, {
      method: 'POST',
      credentials: 'include',
      headers: {
        'Content-Type': 'application/json',
        'Accept': 'application/json',
        'X-Requested-With': 'XMLHttpRequest',
        'X-XSRF-TOKEN': xsrf,
      },
      body: JSON.stringify({name: TOKEN_NAME}),
    });
    // 401 or 419: signed out, or the sign-in has expired.
    if (!response.ok) return;
    const answer = await response.json();
    if (!answer || answer.success !== true) return;
    const data = answer.data || {};
    const token = data.token;
    if (typeof token !== 'string' || token === '') return;
    const meta = data.token_meta || {};
    const id = typeof meta.id === 'number' ? meta.id : null;

    const store = ipc();
    if (!store) return;
    await call(store, 'store_device_token', {token: token, id: id});
  }

  function tryDeviceToken() {
    // Every failure on the way ends the attempt quietly.
    requestDeviceToken().catch(noop);
  }

  if (document.readyState === 'loading') {
    document.addEventListener('DOMContentLoaded', startReports, {once: true});
  } else {
    startReports();
  }
})();
