// The window bar: navigation buttons, the tab strip with its colour strip,
// the test badge and update button, and the window controls. The shell
// answers `bar_ready` with the start state and then pushes whole snapshots
// through window.__telvoApply(kind, payload); everything else is a command
// sent over the IPC bridge.
'use strict';

// Every command goes through here. A command without arguments is sent an
// empty object; without the bridge a call fails at once.
function invoke(cmd, args) {
  const ipc = window.__telvoIpc;
  if (!ipc || typeof ipc.invoke !== 'function') return Promise.reject(new Error('IPC yok'));
  try {
    return Promise.resolve(ipc.invoke(cmd, args || {}));
  } catch (error) {
    return Promise.reject(error);
  }
}

(function () {
  const SVG_NS = 'http://www.w3.org/2000/svg';
  const HEX_COLOR = /^#[0-9a-fA-F]{6}$/;
  // The attribute that marks window-drag handles: "deep" makes an element and
  // everything in it a handle, "false" takes an element (and its content)
  // out again.
  const DRAG_ATTRIBUTE = 'data-telvo-drag-region';
  const DRAG_COMMAND = 'plugin:window|start_dragging';
  // Pressing these never drags the window.
  const NOT_DRAGGABLE = 'button, input, select, textarea, label, a[href], [role="tab"]';

  // 16 x 16 outline drawings, stroked in the current text colour.
  const ICONS = {
    back: ['M13 8H3.5', 'M7.5 4 3.5 8l4 4'],
    forward: ['M3 8h9.5', 'M8.5 4l4 4-4 4'],
    reload: ['M13 8a5 5 0 1 1-1.46-3.54', 'M11.8 1.6v3h-3'],
    home: ['M2.5 7.5 8 3l5.5 4.5', 'M4 6.5V13h3v-3.5h2V13h3V6.5'],
    plus: ['M8 3.5v9', 'M3.5 8h9'],
    close: ['M4.5 4.5l7 7', 'M11.5 4.5l-7 7'],
    upload: ['M8 10.5V3', 'M4.75 6.25 8 3l3.25 3.25', 'M3.5 13h9'],
    minimize: ['M3.5 8h9'],
    maximize: ['M4.5 3.5h7a1 1 0 0 1 1 1v7a1 1 0 0 1-1 1h-7a1 1 0 0 1-1-1v-7a1 1 0 0 1 1-1z'],
    // Two overlapping squares: the window goes back to its earlier size.
    restore: [
      'M4.5 5.5h5a1 1 0 0 1 1 1v5a1 1 0 0 1-1 1h-5a1 1 0 0 1-1-1v-5a1 1 0 0 1 1-1z',
      'M5.5 5.5v-1a1 1 0 0 1 1-1h5a1 1 0 0 1 1 1v5a1 1 0 0 1-1 1h-1',
    ],
    chat: [
      'M3.5 3h9A1.5 1.5 0 0 1 14 4.5v5a1.5 1.5 0 0 1-1.5 1.5H7.5L4.5 13.5V11h-1A1.5 1.5 0 0 1 2 9.5v-5A1.5 1.5 0 0 1 3.5 3z',
    ],
    mail: [
      'M3 3.5h10a1 1 0 0 1 1 1v7a1 1 0 0 1-1 1H3a1 1 0 0 1-1-1v-7a1 1 0 0 1 1-1z',
      'M2.5 4.75 8 8.75l5.5-4',
    ],
  };
  // The tab payload's icon names that the bar draws.
  const TAB_ICONS = new Set(['chat', 'mail']);

  const PALETTE_COLORS = [
    '#10b981', '#3b82f6', '#f59e0b', '#ef4444', '#8b5cf6', '#ec4899', '#06b6d4', '#9ca3af',
  ];

  const THEME_COLORS = {
    bg: '--bar-bg',
    panel: '--bar-panel',
    border: '--bar-border',
    text: '--bar-text',
    text_muted: '--bar-text-muted',
    textMuted: '--bar-text-muted',
    accent: '--bar-accent',
    accent_text: '--bar-accent-text',
    accentText: '--bar-accent-text',
  };

  const root = document.documentElement;
  const tabArea = document.getElementById('tab-area');
  const tabStrip = document.getElementById('tabs');
  const palette = document.getElementById('palette');
  const palettePreview = document.getElementById('palette-preview');
  const paletteSwatches = document.getElementById('palette-swatches');
  const paletteInput = document.getElementById('palette-input');
  const envBadge = document.getElementById('env-badge');
  const updatePill = document.getElementById('update-pill');
  const updateText = document.getElementById('update-text');
  const controls = document.getElementById('controls');
  const maximizeButton = document.getElementById('maximize');

  // The last tab payload, to find a tab by id.
  let lastTabs = null;
  // The id of the tab whose colour is being chosen; null while the strip is
  // closed.
  let paletteFor = null;

  function icon(name) {
    const svg = document.createElementNS(SVG_NS, 'svg');
    svg.setAttribute('class', 'icon');
    svg.setAttribute('viewBox', '0 0 16 16');
    svg.setAttribute('width', '16');
    svg.setAttribute('height', '16');
    svg.setAttribute('aria-hidden', 'true');
    svg.setAttribute('focusable', 'false');
    for (const d of ICONS[name] || []) {
      const path = document.createElementNS(SVG_NS, 'path');
      path.setAttribute('d', d);
      svg.appendChild(path);
    }
    return svg;
  }

  function isHexColor(value) {
    return typeof value === 'string' && HEX_COLOR.test(value);
  }

  function text(value) {
    return typeof value === 'string' ? value : '';
  }

  // Test mode draws the chat and mail icons on a chip (bar.css): a colour
  // the user chose could vanish into the test bar's dark orange. The chip is
  // light or dark, whichever stands out more from the icon's colour; one of
  // the two always reaches more than 4:1.
  const CHIP_LIGHT = '#fff7ed';
  const CHIP_DARK = '#1c0a00';

  // Relative luminance of a "#rrggbb" colour (WCAG 2).
  function luminance(hex) {
    const linear = [1, 3, 5].map((at) => {
      const channel = parseInt(hex.slice(at, at + 2), 16) / 255;
      return channel <= 0.04045 ? channel / 12.92 : Math.pow((channel + 0.055) / 1.055, 2.4);
    });
    return 0.2126 * linear[0] + 0.7152 * linear[1] + 0.0722 * linear[2];
  }

  function contrast(a, b) {
    const [light, dark] = [luminance(a), luminance(b)].sort((x, y) => y - x);
    return (light + 0.05) / (dark + 0.05);
  }

  function chipFor(color) {
    return contrast(color, CHIP_LIGHT) >= contrast(color, CHIP_DARK) ? CHIP_LIGHT : CHIP_DARK;
  }

  // Sets the icon colour and its chip on `element`; no colour leaves both to
  // the style sheet.
  function setIconColor(element, color) {
    if (color) {
      element.style.setProperty('--tab-color', color);
      element.style.setProperty('--tab-chip', chipFor(color));
    } else {
      element.style.removeProperty('--tab-color');
      element.style.removeProperty('--tab-chip');
      if (element.getAttribute('style') === '') element.removeAttribute('style');
    }
  }

  // Theme

  function applyTheme(theme) {
    if (!theme || typeof theme !== 'object') return;
    for (const key of Object.keys(theme)) {
      const property = THEME_COLORS[key];
      if (property && isHexColor(theme[key])) root.style.setProperty(property, theme[key]);
    }
    if (typeof theme.font_family === 'string' && theme.font_family.length > 0) {
      root.style.setProperty('--bar-font', theme.font_family);
    }
    const size = theme.font_size_px;
    if (typeof size === 'number' && Number.isFinite(size)) {
      root.style.setProperty('--bar-font-size', Math.round(size) + 'px');
    }
    root.dataset.scheme = theme.scheme === 'light' ? 'light' : 'dark';
    root.dataset.themeSource = theme.source == null ? '' : String(theme.source);
  }

  // Tabs

  // Sets an attribute only when its value changes (null removes it): a push
  // that changes one tab writes only what changed in it.
  function setAttribute(element, name, value) {
    if (value === null) {
      if (element.hasAttribute(name)) element.removeAttribute(name);
    } else if (element.getAttribute(name) !== value) {
      element.setAttribute(name, value);
    }
  }

  function setText(element, value) {
    if (element.textContent !== value) element.textContent = value;
  }

  // What a tab element is made of; a tab whose shape changes is built anew.
  const shapes = new WeakMap();
  function tabShape(tab) {
    const iconName = TAB_ICONS.has(tab.icon) ? tab.icon : '';
    return iconName + '|' + (tab.closable === true ? 'closable' : 'pinned');
  }

  function newTabElement(tab) {
    const iconName = TAB_ICONS.has(tab.icon) ? tab.icon : null;
    const element = document.createElement('div');
    element.setAttribute('role', 'tab');
    element.setAttribute(DRAG_ATTRIBUTE, 'false');
    shapes.set(element, tabShape(tab));
    if (iconName) {
      element.appendChild(icon(iconName));
    } else {
      const label = document.createElement('span');
      label.className = 'tab__title';
      element.appendChild(label);
    }
    if (tab.closable === true) {
      const close = document.createElement('button');
      close.type = 'button';
      close.className = 'tab__close';
      close.title = 'Sekmeyi kapat';
      close.appendChild(icon('close'));
      element.appendChild(close);
    }
    return element;
  }

  // Brings a tab element to the tab's state, writing only what differs.
  function updateTabElement(element, tab, active) {
    const title = text(tab.title);
    const iconName = TAB_ICONS.has(tab.icon) ? tab.icon : null;
    const unread = typeof tab.unread === 'number' && tab.unread > 0 ? tab.unread : 0;
    let className = 'tab';
    if (tab.closable !== true) className += ' tab--pinned';
    if (iconName) className += ' tab--icon';
    setAttribute(element, 'class', className);
    setAttribute(element, 'aria-selected', active ? 'true' : 'false');
    setAttribute(element, 'data-tab-id', text(tab.id));
    setAttribute(element, 'title', iconName ? title + ' — renk için sağ tıklayın' : title);

    let name = iconName ? title : null;
    if (unread > 0) name = title + ', ' + tab.unread + ' okunmamış';
    setAttribute(element, 'aria-label', name);

    const color = iconName && isHexColor(tab.color) ? tab.color : '';
    if (element.style.getPropertyValue('--tab-color') !== color) setIconColor(element, color);

    if (!iconName) setText(element.querySelector(':scope > .tab__title'), title);

    let badge = element.querySelector(':scope > .tab__badge');
    if (unread > 0) {
      if (!badge) {
        badge = document.createElement('span');
        badge.className = 'tab__badge';
        badge.setAttribute('aria-hidden', 'true');
        element.insertBefore(badge, element.querySelector(':scope > .tab__close'));
      }
      setText(badge, unread > 99 ? '99+' : String(unread));
    } else if (badge) {
      badge.remove();
    }

    const close = element.querySelector(':scope > .tab__close');
    if (close) {
      setAttribute(close, 'data-close-tab', text(tab.id));
      setAttribute(close, 'aria-label', title + ' sekmesini kapat');
    }
  }

  // Whether the element shows whole inside the tab strip.
  function inView(element) {
    const strip = tabStrip.getBoundingClientRect();
    const box = element.getBoundingClientRect();
    return box.left >= strip.left && box.right <= strip.right && box.top >= strip.top &&
        box.bottom <= strip.bottom;
  }

  // The active tab of the last apply, to scroll only when it changes.
  let shownActive = null;
  // A newly active tab to bring into view before the next frame is drawn.
  // Whether it shows is read then, when the strip is laid out for drawing
  // anyway, not during the apply, which would have to lay it out at once.
  let scrollTarget = null;

  function scrollToActive() {
    const element = scrollTarget;
    scrollTarget = null;
    if (element && element.isConnected && element.getAttribute('aria-selected') === 'true' &&
        !inView(element)) {
      element.scrollIntoView({block: 'nearest', inline: 'nearest'});
    }
  }

  // What a tab element was last brought to: an element whose tab and
  // selection are unchanged is not looked at again.
  const applied = new WeakMap();
  function tabState(tab, active) {
    return JSON.stringify([tab.id, tab.title, tab.closable, tab.icon, tab.color, tab.unread,
                           active]);
  }

  // Applies a tab list by difference: tab elements are kept by tab id, only
  // what changed is written, and the strip scrolls only to a newly active
  // tab that is out of view.
  function applyTabs(payload) {
    if (!payload || !Array.isArray(payload.tabs)) return;
    lastTabs = payload;
    const existing = new Map();
    for (const element of tabStrip.children) {
      const id = element.dataset.tabId;
      if (id !== undefined && !existing.has(id)) existing.set(id, element);
    }
    const wanted = [];
    let activeElement = null;
    for (const tab of payload.tabs) {
      if (!tab || typeof tab !== 'object') continue;
      const id = text(tab.id);
      const active = typeof tab.id === 'string' && tab.id === payload.active;
      let element = existing.get(id);
      // Each element serves one tab; a tab of another shape gets a new one.
      existing.delete(id);
      if (!element || shapes.get(element) !== tabShape(tab)) element = newTabElement(tab);
      const state = tabState(tab, active);
      if (applied.get(element) !== state) {
        updateTabElement(element, tab, active);
        applied.set(element, state);
      }
      if (active) activeElement = element;
      wanted.push(element);
    }
    // Order: an element moves only when it is not in its place already.
    const keep = new Set(wanted);
    for (const element of [...tabStrip.children]) {
      if (!keep.has(element)) element.remove();
    }
    let at = tabStrip.firstElementChild;
    for (const element of wanted) {
      if (element === at) {
        at = at.nextElementSibling;
      } else {
        tabStrip.insertBefore(element, at);
      }
    }
    const activeId = typeof payload.active === 'string' ? payload.active : null;
    if (activeElement && activeId !== shownActive) {
      if (scrollTarget === null) requestAnimationFrame(scrollToActive);
      scrollTarget = activeElement;
    }
    shownActive = activeElement ? activeId : null;
  }

  // Update button

  function applyUpdate(status) {
    if (!status || typeof status !== 'object') return;
    const phase = status.phase;
    const shown = phase === 'available' || phase === 'downloading' || phase === 'ready';
    updatePill.hidden = !shown;
    if (phase === 'downloading') {
      updateText.textContent = 'İndiriliyor…';
      updatePill.disabled = true;
      delete updatePill.dataset.manual;
      updatePill.removeAttribute('title');
    } else if (phase === 'ready') {
      updateText.textContent = 'Yeniden başlatılıyor…';
      updatePill.disabled = true;
      delete updatePill.dataset.manual;
    } else if (phase === 'available') {
      const version =
          typeof status.newVersion === 'string' && status.newVersion !== ''
              ? 'v' + status.newVersion
              : 'Yeni sürüm';
      if (status.selfInstallable === true) {
        updateText.textContent = version + ' — güncelle';
        updatePill.disabled = false;
        delete updatePill.dataset.manual;
        updatePill.title = 'Tıklayın: indirilip kurulacak ve uygulama yeniden başlayacak';
      } else {
        updateText.textContent = version + ' hazır';
        updatePill.disabled = true;
        updatePill.dataset.manual = '1';
        const hint =
            typeof status.manualHint === 'string' && status.manualHint !== ''
                ? status.manualHint
                : 'paket yöneticinizi kullanın';
        updatePill.title = 'Güncellemek için: ' + hint;
      }
    }
  }

  // Maximise button

  function refreshMaximizeState() {
    invoke('win_is_maximized').then(
        (maximized) => {
          const label = maximized === true ? 'Önceki boyut' : 'Büyüt';
          const drawing = maximized === true ? 'restore' : 'maximize';
          maximizeButton.title = label;
          maximizeButton.setAttribute('aria-label', label);
          maximizeButton.dataset.maximized = maximized === true ? '1' : '0';
          if (maximizeButton.dataset.icon !== drawing) {
            maximizeButton.dataset.icon = drawing;
            maximizeButton.replaceChildren(icon(drawing));
          }
        },
        () => {});
  }

  function toggleMaximize() {
    return invoke('win_toggle_maximize').then(() => refreshMaximizeState());
  }

  // Colour strip

  function buildSwatches() {
    for (const color of PALETTE_COLORS) {
      const swatch = document.createElement('button');
      swatch.type = 'button';
      swatch.className = 'palette__swatch';
      swatch.dataset.color = color;
      swatch.style.setProperty('--swatch', color);
      swatch.title = color;
      swatch.setAttribute('aria-label', color);
      swatch.setAttribute('aria-pressed', 'false');
      paletteSwatches.appendChild(swatch);
    }
  }

  function findTab(id) {
    if (!lastTabs) return null;
    return lastTabs.tabs.find((tab) => tab && typeof tab === 'object' && tab.id === id) || null;
  }

  function openPalette(id) {
    const tab = findTab(id);
    if (!tab || !TAB_ICONS.has(tab.icon)) return;
    paletteFor = id;
    const current = isHexColor(tab.color) ? tab.color.toLowerCase() : '#ffffff';
    palettePreview.replaceChildren(icon(tab.icon));
    palettePreview.style.color = current;
    palettePreview.style.setProperty('--tab-chip', chipFor(current));
    paletteInput.value = current;
    let pressed = null;
    for (const swatch of paletteSwatches.children) {
      const on = swatch.dataset.color === current;
      swatch.setAttribute('aria-pressed', on ? 'true' : 'false');
      if (on) pressed = swatch;
    }
    palette.setAttribute('aria-label', text(tab.title) + ' sekmesinin rengi');
    tabArea.classList.add('is-editing');
    palette.hidden = false;
    (pressed || paletteSwatches.firstElementChild).focus();
  }

  function closePalette() {
    paletteFor = null;
    palette.hidden = true;
    tabArea.classList.remove('is-editing');
  }

  function setTabColor(color) {
    const id = paletteFor;
    paletteFor = null;
    closePalette();
    if (id === null) return;
    invoke('tab_set_color', {id, color}).catch((error) => {
      console.warn('[bar] sekme rengi kaydedilemedi:', error);
    });
  }

  // Events

  function targetElement(event) {
    const target = event.target;
    if (target instanceof Element) return target;
    return target && target.parentElement ? target.parentElement : null;
  }

  function runCommand(cmd) {
    invoke(cmd).then(
        () => {
          if (cmd === 'win_toggle_maximize') refreshMaximizeState();
        },
        (error) => {
          console.warn('[bar] komut başarısız:', cmd, error);
        });
  }

  function onClick(event) {
    const target = targetElement(event);
    if (!target) return;

    if (!palette.hidden) {
      if (palette.contains(target)) {
        const swatch = target.closest('[data-color]');
        const action = target.closest('[data-palette]');
        if (swatch) {
          setTabColor(swatch.dataset.color);
        } else if (action && action.dataset.palette === 'reset') {
          setTabColor(null);
        } else if (action && action.dataset.palette === 'close') {
          closePalette();
        }
        return;
      }
      closePalette();
    }

    const close = target.closest('[data-close-tab]');
    if (close) {
      invoke('tab_close', {id: close.dataset.closeTab}).catch((error) => {
        console.warn('[bar] sekme kapatılamadı:', error);
      });
      return;
    }

    const tab = target.closest('.tab[data-tab-id]');
    if (tab) {
      invoke('tab_activate', {id: tab.dataset.tabId}).catch(() => {});
      return;
    }

    const button = target.closest('[data-cmd]');
    if (button && !button.disabled) runCommand(button.dataset.cmd);
  }

  function onContextMenu(event) {
    const target = targetElement(event);
    const tab = target && target.closest('.tab--icon[data-tab-id]');
    if (!tab) return;
    event.preventDefault();
    openPalette(tab.dataset.tabId);
  }

  // The first matching row wins.
  const SHORTCUTS = [
    [(e) => e.altKey && e.key === 'ArrowLeft', 'nav_back'],
    [(e) => e.altKey && e.key === 'ArrowRight', 'nav_forward'],
    [(e) => e.key === 'F5', 'nav_reload'],
    [(e) => (e.ctrlKey || e.metaKey) && (e.key === 'r' || e.key === 'R'), 'nav_reload'],
    [(e) => e.ctrlKey && e.key === 'F6', 'focus_next_webview'],
    [(e) => e.key === 'F12', 'open_devtools'],
  ];

  function onKeyDown(event) {
    if (event.key === 'Escape' && !palette.hidden) {
      event.preventDefault();
      closePalette();
      return;
    }
    for (const [matches, cmd] of SHORTCUTS) {
      if (matches(event)) {
        event.preventDefault();
        invoke(cmd).catch(() => {});
        return;
      }
    }
  }

  // Pressing the primary button on a drag handle moves the window; a double
  // press there maximises or restores it.
  function onMouseDown(event) {
    if (event.button !== 0) return;
    const target = targetElement(event);
    if (!target) return;
    const region = target.closest('[' + DRAG_ATTRIBUTE + ']');
    if (!region || region.getAttribute(DRAG_ATTRIBUTE) !== 'deep') return;
    if (target.closest(NOT_DRAGGABLE)) return;
    event.preventDefault();
    if (event.detail === 2) {
      toggleMaximize().catch(() => {});
    } else if (event.detail <= 1) {
      invoke(DRAG_COMMAND).catch(() => {});
    }
  }

  // Start

  // Pushes that arrive while the start payload is on its way are newer than
  // it or followed by newer ones: the payload must not undo them.
  const pushedBeforeBoot = new Set();
  let booted = false;

  function applyBoot(boot) {
    if (!boot || typeof boot !== 'object') boot = {};
    booted = true;
    if (!pushedBeforeBoot.has('theme')) applyTheme(boot.theme);
    if (!pushedBeforeBoot.has('tabs')) applyTabs(boot.tabs);
    root.dataset.platform = typeof boot.platform === 'string' ? boot.platform : '';
    if (boot.test === true) {
      root.dataset.env = 'test';
      envBadge.hidden = false;
      invoke('crm_target').then(
          (host) => {
            if (typeof host === 'string' && host !== '') envBadge.title = 'Test sürümü: ' + host;
          },
          () => {});
    }
    const inset = typeof boot.leftInset === 'number' && Number.isFinite(boot.leftInset)
                      ? boot.leftInset
                      : 0;
    root.style.setProperty('--bar-left-inset', inset + 'px');
    if (boot.customControls === false) controls.hidden = true;
    refreshMaximizeState();
    if (!pushedBeforeBoot.has('update')) applyUpdate(boot.update);
  }

  window.__telvoApply = function (kind, payload) {
    if (!booted) pushedBeforeBoot.add(kind);
    if (kind === 'theme') applyTheme(payload);
    else if (kind === 'tabs') applyTabs(payload);
    else if (kind === 'update') applyUpdate(payload);
  };

  for (const slot of document.querySelectorAll('[data-icon]')) {
    slot.replaceChildren(icon(slot.dataset.icon));
  }
  buildSwatches();

  document.addEventListener('click', onClick);
  document.addEventListener('contextmenu', onContextMenu);
  document.addEventListener('mousedown', onMouseDown);
  window.addEventListener('keydown', onKeyDown);
  window.addEventListener('resize', refreshMaximizeState);
  paletteInput.addEventListener('input', () => {
    if (paletteFor === null || !isHexColor(paletteInput.value)) return;
    palettePreview.style.color = paletteInput.value;
    palettePreview.style.setProperty('--tab-chip', chipFor(paletteInput.value));
  });
  paletteInput.addEventListener('change', () => {
    if (paletteFor !== null && isHexColor(paletteInput.value)) {
      setTabColor(paletteInput.value.toLowerCase());
    }
  });

  invoke('bar_ready').then(applyBoot, (error) => {
    console.error('[bar] açılış başarısız:', error);
  });
})();
