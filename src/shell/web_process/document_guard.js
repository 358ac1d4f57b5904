// The guard of one document's realm, run by the web-process extension
// (document_guard.cc) before any script of the document. It stands between
// the document and what only a person or the program may ask for: the
// clipboard, print dialogs and new windows.
//
// The views leave script access to the clipboard off, so WebKit holds every
// realm of every frame to a browser's rule by itself (no paste from script;
// a copy only while a person's click or key press is being handled), frames
// that run no script among them. Print dialogs and new windows reach the
// view, which lets through only what a guard vouched for (a "ticket", sent
// just before the request and ended just after it, which the request uses
// up) or, for a new window, what a person's fresh act in a document of
// another origin pays for: the guard of such a document tells the view of
// each press of a mouse button or a key in it.
//
// This file is one function expression; the extension calls it with its
// native functions and whether the document is one of the program's own
// (its origin and that of every frame around it are the program's):
//
//   natives.ticket(action, grant)  vouches for the request that follows;
//                                  the word's number, 0 when the view did
//                                  not take it
//   natives.end(word)  the guard is done with its word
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
// own document during its own window's activation, and one print
// (print() and execCommand('print') alike) and one window.open per
// activation.
(function (natives, own) {
  'use strict';
  const PRINT = 1;
  const OPEN = 2;
  const ACT = 3;
  const OWN = 1;
  const PERSON = 2;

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
  const end = natives.end;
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
    const word = ticket(action, grant);
    if (!word) return false;
    try {
      return run();
    } finally {
      end(word);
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

    // --- a person's acts -------------------------------------------------------
    // A document of another origin tells the view of each press in it (a
    // key held down repeats its presses: one act).
    if (!own) {
      const repeatOf = getterOf(win.KeyboardEvent.prototype, 'repeat');
      const report = (event) => {
        if (event.isTrusted !== true) return;
        if (event.type === 'keydown' && repeatOf !== null && repeatOf(event) === true) return;
        ticket(ACT, PERSON);
      };
      listen(win, 'mousedown', report, {capture: true});
      listen(win, 'keydown', report, {capture: true});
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

    // --- new windows -------------------------------------------------------------
    // The program's own documents open what they like. A document of another
    // origin opens one window per activation of its own window.
    const nativeOpen = win.open;
    const applyOf = uncurry(Function.prototype.apply);
    let opening = false;
    const watchOpening = () => {
      if (hasActivation()) {
        setTimer(win, watchOpening, 200);
      } else {
        opening = false;
      }
    };
    define(win, 'open', {
      value: {
        open() {
          const args = arguments;
          const run = () => applyOf(nativeOpen, win, args);
          if (own) {
            const opened = vouched(OPEN, OWN, run);
            return opened === false ? null : opened;
          }
          if (opening || !hasActivation()) return null;
          opening = true;
          // A view that did not take the word judges the request as it
          // judges one no guard vouched for.
          const word = ticket(OPEN, PERSON);
          try {
            return run();
          } finally {
            if (word) end(word);
            watchOpening();
          }
        }
      }.open,
      writable: true, enumerable: true, configurable: true,
    });

    if (!own) return;

    // A link or form of the program's own document asks for a new window
    // only after its activation's listeners have run, and a form later
    // still: WebKit asks the view about the window then, and the view gives
    // the window the program's standing when this word stands (it stands
    // for that one window). The word stands while the program's code
    // clicks, dispatches a click to or submits such a link or form, and,
    // for a person's click or submit, from the event's start until two
    // turns of the event loop later, or until a listener cancels it.
    const later = (run) => setTimer(win, run, 0);
    function span(run) {
      const word = ticket(OPEN, OWN);
      try {
        return run();
      } finally {
        if (word) later(() => later(() => end(word)));
      }
    }
    const elementProto = win.HTMLElement.prototype;
    const formProto = win.HTMLFormElement.prototype;
    const nativeClick = uncurry(elementProto.click);
    const nativeSubmit = uncurry(formProto.submit);
    const nativeRequestSubmit =
        typeof formProto.requestSubmit === 'function' ? uncurry(formProto.requestSubmit) : null;
    const eventTypeOf = getterOf(win.Event.prototype, 'type');
    const replace = (object, name, value) =>
        define(object, name, {value: value, writable: true, enumerable: true, configurable: true});
    replace(elementProto, 'click', {
      click() {
        return opensWindow(this) ? span(() => nativeClick(this)) : nativeClick(this);
      }
    }.click);
    replace(eventProto, 'dispatchEvent', {
      dispatchEvent(event) {
        let click = false;
        try {
          click = eventTypeOf !== null && eventTypeOf(event) === 'click' && opensWindow(this);
        } catch (error) {
          // not an event: the native call throws WebKit's own error
        }
        return click ? span(() => dispatch(this, event)) : dispatch(this, event);
      }
    }.dispatchEvent);
    replace(formProto, 'submit', {
      submit() {
        return formOpensWindow(this, null) ? span(() => nativeSubmit(this))
                                           : nativeSubmit(this);
      }
    }.submit);
    if (nativeRequestSubmit !== null) {
      replace(formProto, 'requestSubmit', {
        requestSubmit(submitter) {
          const args = arguments;
          const run = () => args.length ? nativeRequestSubmit(this, submitter)
                                        : nativeRequestSubmit(this);
          return formOpensWindow(this, args.length ? submitter : null) ? span(run) : run();
        }
      }.requestSubmit);
    }
  }

  // --- what opens a new window ---------------------------------------------------
  const newWindowTarget = /^(?!_(self|parent|top)$)./i;
  const querySelector = uncurry(Document.prototype.querySelector);

  function attributeOf(node, name) {
    try {
      return node && node.hasAttribute(name) ? StringCtor(node.getAttribute(name)) : '';
    } catch (error) {
      return '';
    }
  }
  function baseTarget(node) {
    try {
      const base = querySelector(node.ownerDocument, 'base[target]');
      return base ? StringCtor(base.getAttribute('target')) : '';
    } catch (error) {
      return '';
    }
  }
  function newWindow(target) {
    return target !== '' && test(newWindowTarget, target);
  }
  // A link with an address whose target is a new window (its own, or its
  // document's base target).
  function linkOpensWindow(node) {
    const name = node && node.localName;
    if ((name !== 'a' && name !== 'area') || !node.hasAttribute('href')) return false;
    return newWindow(attributeOf(node, 'target') || baseTarget(node));
  }
  function formOpensWindow(form, submitter) {
    if (!form || form.localName !== 'form') return false;
    return newWindow(attributeOf(submitter, 'formtarget') || attributeOf(form, 'target') ||
                     baseTarget(form));
  }
  // Whether activating `node` may open a new window: a link as above, or a
  // submit button of a form that does.
  function opensWindow(node) {
    try {
      if (linkOpensWindow(node)) return true;
      const type = node && typeof node.type === 'string' ? lower(node.type) : '';
      if ((node.localName === 'button' || node.localName === 'input') &&
          (type === 'submit' || type === 'image')) {
        return formOpensWindow(node.form, node);
      }
    } catch (error) {
      // not an element
    }
    return false;
  }

  // --- what the program's own documents do beyond their window ---------------
  const listen = uncurry(EventTarget.prototype.addEventListener);
  const composedPath = uncurry(Event.prototype.composedPath);
  const timeout = uncurry(setTimeout);
  const setTimer = (run) => timeout(window, run, 0);
  const defaultPreventedOf = getterOf(Event.prototype, 'defaultPrevented');
  const watched = new WeakSet();

  // A person's click on a link, or submit of a form, of the document that
  // opens a new window vouches for it (span above) until a listener cancels
  // it. Frames of the document's own origin that run no script get the
  // guard from here once they have loaded; they are out of reach of any
  // other origin's script.
  function watch(doc) {
    if (has(watched, doc)) return;
    add(watched, doc);
    const opening = (event) => {
      if (event.type === 'submit') return formOpensWindow(event.target, event.submitter || null);
      for (const node of composedPath(event)) {
        const name = node.localName;
        if (name === 'a' || name === 'area') return linkOpensWindow(node);
        if (name === 'button' || name === 'input') return opensWindow(node);
      }
      return false;
    };
    for (const type of ['click', 'submit']) {
      let word = 0;
      const over = (mine) => {
        end(mine);
        if (word === mine) word = 0;
      };
      listen(doc, type, (event) => {
        if (event.isTrusted !== true || !opening(event)) return;
        const mine = word = ticket(OPEN, OWN);
        if (mine) setTimer(() => setTimer(() => over(mine)));
      }, true);
      listen(doc, type, (event) => {
        if (word && defaultPreventedOf !== null && defaultPreventedOf(event) === true) over(word);
      }, false);
    }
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
