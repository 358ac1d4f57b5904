// The guard of one document's realm, run by the web-process extension
// (document_guard.cc) before any script of the document. It stands between
// the document and what only a person or the program may ask for: the
// clipboard, print dialogs and, for the program's own documents, new
// windows.
//
// The views leave script access to the clipboard off, so WebKit holds every
// realm of every frame to a browser's rule by itself (no paste from script;
// a copy only while a person's click or key press is being handled), frames
// that run no script among them. Print dialogs and new windows reach the
// view, which lets through only what a guard vouched for (a "ticket", sent
// just before the request and ended just after it) or, for a new window,
// what a person's fresh act on the view pays for.
//
// This file is one function expression; the extension calls it with its
// native functions and whether the document is one of the program's own
// (its origin and that of every frame around it are the program's):
//
//   natives.ticket(action, grant, address)  vouches for the request that
//                                           follows (grant 0 ends it);
//                                           whether the view took the word
//   natives.read()   the clipboard's text ("" for none), or null when it
//                    cannot be read; own documents only
//   natives.write(text)  puts text on the clipboard; own documents only
//
// The program's own documents copy and paste from script as their pages
// need, without a click: the guard does it for them through the natives,
// firing the copy, cut and paste events a browser would. It puts the same
// guard into each frame of their own origin that runs no script of its own
// (a sandboxed preview) once the frame has loaded, so that their scripts can
// use it there too. Any other document's realm keeps a browser's rule, and
// tighter: no paste and no clipboard read at all, a copy or cut only on its
// own document during its own window's activation, and one print per
// activation (print() and execCommand('print') alike).
(function (natives, own) {
  'use strict';
  const PRINT = 1;
  const OPEN = 2;
  const END = 0;
  const OWN = 1;
  const PERSON = 2;
  const OWN_LINK = 3;

  const callOf = Function.prototype.call;
  const uncurry = (fn) => callOf.bind(fn);
  const getOwn = Object.getOwnPropertyDescriptor;
  const define = Object.defineProperty;
  const protoOf = Object.getPrototypeOf;
  const StringCtor = String;
  const lower = uncurry(String.prototype.toLowerCase);
  const startsWith = uncurry(String.prototype.startsWith);
  const substring = uncurry(String.prototype.substring);
  const includes = uncurry(Array.prototype.includes);
  const test = uncurry(RegExp.prototype.test);
  const ticket = natives.ticket;
  const read = natives.read;
  const write = natives.write;
  const guarded = new WeakSet();
  const has = uncurry(WeakSet.prototype.has);
  const add = uncurry(WeakSet.prototype.add);

  function fix(object, name, value) {
    define(object, name, {value: value, writable: false, enumerable: true, configurable: false});
  }

  // The getter of `name` on `object`, callable on an instance; null when none.
  function getterOf(object, name) {
    const found = object ? getOwn(object, name) : undefined;
    return found && typeof found.get === 'function' ? uncurry(found.get) : null;
  }

  // Vouches for what `run` asks for while it runs; nothing runs when the
  // view did not take the word.
  function vouched(action, grant, run) {
    if (ticket(action, grant, '') !== true) return false;
    try {
      return run();
    } finally {
      ticket(action, END, '');
    }
  }

  // Puts the guard into `win`: the window of this realm or, for the
  // program's own documents, a window of their origin that runs no script.
  function guard(win) {
    if (has(guarded, win)) return;
    const present = getOwn(win, 'print');
    if (present && present.configurable === false) return;  // a window kept for its next document
    add(guarded, win);

    const eventProto = win.EventTarget.prototype;
    const listen = uncurry(eventProto.addEventListener);
    const dispatch = uncurry(eventProto.dispatchEvent);
    const setTimer = uncurry(win.setTimeout);
    const activation = win.navigator.userActivation;
    const isActive = getterOf(activation && protoOf(activation), 'isActive');
    const hasActivation = () => isActive !== null && isActive(activation) === true;

    const docProto = win.Document.prototype;
    const exec = uncurry(docProto.execCommand);
    const viewOf = getterOf(docProto, 'defaultView');
    const readyStateOf = getterOf(docProto, 'readyState');
    const activeOf = getterOf(docProto, 'activeElement');
    const bodyOf = getterOf(docProto, 'body');
    const rootOf = getterOf(docProto, 'documentElement');
    const selectionOf = uncurry(docProto.getSelection);
    const nativePrint = uncurry(win.print);
    const DataTransferCtor = win.DataTransfer;
    const ClipboardEventCtor = win.ClipboardEvent;
    const setData = uncurry(DataTransferCtor.prototype.setData);
    const getData = uncurry(DataTransferCtor.prototype.getData);

    // The window showing `doc`; null for what is not a document of a window.
    function windowOf(doc) {
      try {
        return viewOf === null ? null : viewOf(doc);
      } catch (error) {
        return null;
      }
    }

    // --- printing -----------------------------------------------------------
    // A document of another origin: one print per activation of its own
    // window, used until the activation has run out.
    let used = false;
    const watch = () => {
      if (hasActivation()) {
        setTimer(win, watch, 200);
      } else {
        used = false;
      }
    };
    // The program's own document: printed at once when its load has ended,
    // else once right after that (WebKit would hold a print asked for while
    // the document loads, its load event included, and show it later, where
    // no guard vouches for it).
    function loadEnded(doc) {
      if (readyStateOf(doc) !== 'complete') return false;
      try {
        const entries = windowOf(doc).performance.getEntriesByType('navigation');
        return entries.length === 0 || entries[0].loadEventEnd > 0;
      } catch (error) {
        return true;
      }
    }
    let held = false;
    function printOwn(doc, run) {
      if (loadEnded(doc)) return vouched(PRINT, OWN, run);
      if (held) return false;
      held = true;
      const print = () => setTimer(win, () => {
        held = false;
        vouched(PRINT, OWN, run);
      }, 0);
      if (readyStateOf(doc) === 'complete') {
        print();
      } else {
        listen(windowOf(doc) || win, 'load', print, {once: true});
      }
      return false;
    }
    // `run` prints the frame of `doc`.
    function print(doc, run) {
      if (own) return printOwn(doc, run);
      if (windowOf(doc) !== win || used || !hasActivation()) return false;
      used = true;
      try {
        return vouched(PRINT, PERSON, run);
      } finally {
        watch();
      }
    }
    fix(win, 'print', {
      print() {
        print(win.document, () => nativePrint(win));
      }
    }.print);

    // --- the clipboard of the program's own documents -------------------------
    function targetOf(doc) {
      return activeOf(doc) || bodyOf(doc) || rootOf(doc);
    }
    // What a copy takes: the document's selection, or the selected text of
    // its focused text field (which a document's selection does not show).
    function selectedText(doc) {
      const selection = selectionOf(doc);
      const text = selection ? StringCtor(selection) : '';
      if (text !== '') return text;
      const active = activeOf(doc);
      try {
        if (active && typeof active.value === 'string' &&
            typeof active.selectionStart === 'number') {
          return substring(active.value, active.selectionStart, active.selectionEnd);
        }
      } catch (error) {
        // a control without a text selection
      }
      return '';
    }
    function clipboardEvent(type, data) {
      return new ClipboardEventCtor(type, {clipboardData: data, bubbles: true, cancelable: true,
                                           composed: true});
    }
    function pasteInto(doc) {
      const target = windowOf(doc) ? targetOf(doc) : null;
      if (!target) return false;
      const text = read();
      if (typeof text !== 'string') return false;
      const data = new DataTransferCtor();
      if (text !== '') setData(data, 'text/plain', text);
      if (dispatch(target, clipboardEvent('paste', data)) && text !== '') {
        exec(doc, 'insertText', false, text);
      }
      return true;
    }
    function copyFrom(doc, cut) {
      const target = windowOf(doc) ? targetOf(doc) : null;
      if (!target) return false;
      const data = new DataTransferCtor();
      if (!dispatch(target, clipboardEvent(cut ? 'cut' : 'copy', data))) {
        write(getData(data, 'text/plain'));  // what the page's own listener put there
        return true;
      }
      const text = selectedText(doc);
      if (text === '') return true;
      write(text);
      if (cut) exec(doc, 'delete', false, null);
      return true;
    }

    fix(docProto, 'execCommand', {
      execCommand(command, showUI, value) {
        if (arguments.length === 0) return exec(this);  // WebKit's own TypeError
        const name = StringCtor(command);
        const key = lower(name);
        if (key === 'print') return print(this, () => exec(this, name, showUI, value)) === true;
        if (startsWith(key, 'paste')) return own ? pasteInto(this) : false;
        if (key === 'copy' || key === 'cut') {
          if (own) return copyFrom(this, key === 'cut');
          if (windowOf(this) !== win || !hasActivation()) return false;
        }
        return exec(this, name, showUI, value);
      }
    }.execCommand);

    const ClipboardCtor = win.Clipboard;
    if (typeof ClipboardCtor === 'function') {
      const clipProto = ClipboardCtor.prototype;
      const mine = win.navigator.clipboard;
      const PromiseCtor = win.Promise;
      const resolved = PromiseCtor.resolve.bind(PromiseCtor);
      const rejected = PromiseCtor.reject.bind(PromiseCtor);
      const DOMExceptionCtor = win.DOMException;
      const refused = () => rejected(new DOMExceptionCtor(
          'Clipboard access is not allowed without a user activation', 'NotAllowedError'));
      let methods;
      if (own) {
        const BlobCtor = win.Blob;
        const ItemCtor = win.ClipboardItem;
        methods = {
          readText() {
            const text = read();
            return typeof text === 'string' ? resolved(text) : refused();
          },
          read() {
            const text = read();
            if (typeof text !== 'string') return refused();
            if (text === '' || typeof ItemCtor !== 'function') return resolved([]);
            const blob = new BlobCtor([text], {type: 'text/plain'});
            return resolved([new ItemCtor({'text/plain': blob})]);
          },
          writeText(data) {
            write(StringCtor(data));
            return resolved(undefined);
          },
          async write(items) {
            for (const item of items) {
              if (!includes(item.types, 'text/plain')) continue;
              write(await (await item.getType('text/plain')).text());
              return;
            }
          },
        };
      } else {
        methods = {
          read() { return refused(); },
          readText() { return refused(); },
        };
        for (const name of ['write', 'writeText']) {
          if (typeof clipProto[name] !== 'function') continue;
          const native = uncurry(clipProto[name]);
          methods[name] = {
            [name](data) {
              if (this !== mine || !hasActivation()) return refused();
              return native(this, data);
            }
          }[name];
        }
      }
      for (const name of ['read', 'readText', 'write', 'writeText']) {
        if (typeof clipProto[name] === 'function' && methods[name]) {
          fix(clipProto, name, methods[name]);
        }
      }
    }

    if (!own) return;

    // --- new windows of the program's own documents -----------------------------
    const nativeOpen = win.open;
    const applyOf = uncurry(Function.prototype.apply);
    define(win, 'open', {
      value: {
        open() {
          const args = arguments;
          const opened = vouched(OPEN, OWN, () => applyOf(nativeOpen, win, args));
          return opened === false ? null : opened;
        }
      }.open,
      writable: true, enumerable: true, configurable: true,
    });
  }

  // --- what the program's own documents do beyond their window ---------------
  const listen = uncurry(EventTarget.prototype.addEventListener);
  const composedPath = uncurry(Event.prototype.composedPath);
  const querySelector = uncurry(Document.prototype.querySelector);
  const newWindowTarget = /^(?!_(self|parent|top)$)./i;
  const watched = new WeakSet();

  // A click on a link of the document that opens a new window vouches for
  // the link's address until the view has opened it (WebKit asks the view
  // about the new window first, so the request comes later than the click).
  // Frames of the document's own origin that run no script get the guard
  // from here once they have loaded; they are out of reach of any other
  // origin's script.
  function watch(doc) {
    if (has(watched, doc)) return;
    add(watched, doc);
    listen(doc, 'click', (event) => {
      for (const node of composedPath(event)) {
        const name = node.localName;
        if ((name !== 'a' && name !== 'area') || !node.hasAttribute('href')) continue;
        const base = querySelector(node.ownerDocument, 'base[target]');
        const target = node.getAttribute('target') || (base ? base.getAttribute('target') : '');
        if (target && test(newWindowTarget, target)) ticket(OPEN, OWN_LINK, node.href);
        return;
      }
    }, true);
    listen(doc, 'load', (event) => {
      let inner = null;
      try {
        inner = event.target.contentWindow;
        if (!inner || !inner.document) return;
      } catch (error) {
        return;  // another origin's frame
      }
      guard(inner);
      watch(inner.document);
    }, true);
  }

  guard(window);
  if (own) watch(document);
})
