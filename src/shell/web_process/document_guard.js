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
//   natives.ticket(action, grant, address)  vouches for the request that
//                                  follows; for a link's or form's new
//                                  window, the address it will ask for
//                                  (else ''); the word's number, 0 when
//                                  the view did not take it
//   natives.end(word)  the guard is done with its word
//   natives.read()   what the clipboard holds: mime type to text ("text/plain",
//                    "text/html"; "image/png" in Base64), or null when it
//                    cannot be read; own documents only
//   natives.write(formats)  puts every format of such an object on the
//                    clipboard at once; whether the view took them; own
//                    documents only
//   natives.paste(begin)  the own document pastes through WebKit now (true)
//                    or is done (false): the view lets WebKit's request to
//                    read the clipboard through while the word stands
//
// The program's own documents copy and paste from script as their pages
// need, without a click, in every format: during a person's act WebKit does
// it (a paste under the document's word to the view), otherwise the guard
// does it through the natives, firing the copy, cut and paste events where a
// browser would, with the data a browser gives. Everything the guard defines
// in them stays writable and configurable, so their own scripts may replace
// it. It puts the same guard into each frame of their own origin that runs
// no script of its own (a sandboxed preview) once the frame has loaded, so
// that their scripts can use it there too. Any other document's realm keeps
// a browser's rule, and tighter: no paste and no clipboard read at all, a
// copy or cut only on its own document during its own window's activation,
// one print (print() and execCommand('print') alike) and one window.open per
// activation, and the word for a link's or form's new window only during its
// activation; what the guard defines there cannot be replaced.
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
  const readFormats = natives.read;
  const write = natives.write;
  const pasteWord = natives.paste;
  const MARK = '__telvoGuard';
  const guarded = new WeakSet();
  const has = uncurry(WeakSet.prototype.has);
  const add = uncurry(WeakSet.prototype.add);

  // Defines what the guard puts in place of a function: replaceable by the
  // program's own documents, as a browser's own function is; fixed in any
  // other.
  function fix(object, name, value) {
    define(object, name, {value: value, writable: own, enumerable: true, configurable: own});
  }
  // Defines what the guard puts in place of a function whose replacement
  // takes nothing but the document's own word from it: replaceable in any
  // document.
  function replaceable(object, name, value) {
    define(object, name, {value: value, writable: true, enumerable: true, configurable: true});
  }

  // The getter of `name` on `object`, callable on an instance; null when none.
  function getterOf(object, name) {
    const found = object ? getOwn(object, name) : undefined;
    return found && typeof found.get === 'function' ? uncurry(found.get) : null;
  }

  // Vouches for what `run` asks for while it runs; nothing runs when the
  // view did not take the word.
  function vouched(action, grant, run) {
    const word = ticket(action, grant, '');
    if (!word) return false;
    try {
      return run();
    } finally {
      end(word);
    }
  }

  // Whether `win` has a person's activation now, as a function.
  function activationOf(win) {
    const activation = win.navigator.userActivation;
    const isActive = getterOf(activation && protoOf(activation), 'isActive');
    return () => isActive !== null && isActive(activation) === true;
  }

  // Puts the guard into `win`: the window of this realm or, for the
  // program's own documents, a window of their origin that runs no script.
  function guard(win) {
    if (has(guarded, win)) return;
    // A window kept for its next document keeps its guard: another's is
    // fixed in place, the program's own document's is marked (its page may
    // take the mark away, and a second guard around the first is harmless).
    const present = getOwn(win, 'print');
    if (present && present.configurable === false) return;
    if (own && getOwn(win, MARK)) return;
    add(guarded, win);
    if (own) define(win, MARK, {value: true, writable: true, enumerable: false, configurable: true});

    const eventProto = win.EventTarget.prototype;
    const listen = uncurry(eventProto.addEventListener);
    const dispatch = uncurry(eventProto.dispatchEvent);
    const setTimer = uncurry(win.setTimeout);
    const hasActivation = activationOf(win);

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
        ticket(ACT, PERSON, '');
      };
      listen(win, 'mousedown', report, {capture: true});
      listen(win, 'keydown', report, {capture: true});
    }

    // --- printing -----------------------------------------------------------
    // A document of another origin: one print per activation of its own
    // window, used until the activation has run out.
    let used = false;
    // Runs `reset` once the window's activation has run out.
    const afterActivation = (reset) => {
      const check = () => (hasActivation() ? setTimer(win, check, 200) : reset());
      check();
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
        afterActivation(() => { used = false; });
      }
    }
    fix(win, 'print', {
      print() {
        print(win.document, () => nativePrint(win));
      }
    }.print);

    // --- the clipboard of the program's own documents -------------------------
    const TEXT = 'text/plain';
    const HTML = 'text/html';
    const PNG = 'image/png';
    const elementProto = win.Element.prototype;
    const nodeProto = win.Node.prototype;
    const rangeProto = win.Range.prototype;
    const selectionProto = win.Selection.prototype;
    const transferProto = DataTransferCtor.prototype;
    const editableOf = getterOf(win.HTMLElement.prototype, 'isContentEditable');
    const parentOf = getterOf(nodeProto, 'parentElement');
    const nodeTypeOf = getterOf(nodeProto, 'nodeType');
    const rangeCountOf = getterOf(selectionProto, 'rangeCount');
    const rangeAt = uncurry(selectionProto.getRangeAt);
    const startOf = getterOf(protoOf(rangeProto), 'startContainer');  // AbstractRange's
    const cloneContents = uncurry(rangeProto.cloneContents);
    const appendChild = uncurry(nodeProto.appendChild);
    const createElement = uncurry(docProto.createElement);
    const innerHTMLOf = getterOf(elementProto, 'innerHTML');
    const localNameOf = getterOf(elementProto, 'localName');
    const typesOf = getterOf(transferProto, 'types');
    const itemsOf = getterOf(transferProto, 'items');
    const addItem = uncurry(win.DataTransferItemList.prototype.add);
    const FileCtor = win.File;
    const Uint8ArrayCtor = win.Uint8Array;
    const fromCharCode = String.fromCharCode;
    const charCodeAt = uncurry(String.prototype.charCodeAt);
    const applyTo = uncurry(Function.prototype.apply);
    const subarray = uncurry(Uint8Array.prototype.subarray);
    const toBase64 = win.btoa;
    const fromBase64 = win.atob;

    function bytesOf(base64) {
      const binary = fromBase64(base64);
      const bytes = new Uint8ArrayCtor(binary.length);
      for (let i = 0; i < binary.length; i++) bytes[i] = charCodeAt(binary, i);
      return bytes;
    }
    function base64Of(bytes) {
      let binary = '';
      for (let i = 0; i < bytes.length; i += 0x8000) {
        binary += applyTo(fromCharCode, null, subarray(bytes, i, i + 0x8000));
      }
      return toBase64(binary);
    }

    // A text field of the document (one with a text selection of its own).
    function textControl(node) {
      try {
        return !!node && typeof node.value === 'string' && typeof node.selectionStart === 'number';
      } catch (error) {
        return false;  // a control without a text selection
      }
    }
    function editable(node) {
      try {
        return !!node && editableOf !== null && editableOf(node) === true;
      } catch (error) {
        return false;
      }
    }
    // The element at the start of the document's selection; null for none.
    function selectionStart(doc) {
      const selection = selectionOf(doc);
      if (!selection || rangeCountOf(selection) === 0) return null;
      const node = startOf(rangeAt(selection, 0));
      return nodeTypeOf(node) === 1 ? node : parentOf(node);
    }
    // The text of the document's selection ("" for none): a text field's
    // own selection is not part of it.
    function selectionText(doc) {
      const selection = selectionOf(doc);
      return selection ? StringCtor(selection) : '';
    }
    // Where a browser fires a copy, cut or paste: the focused text field
    // when the document's selection is in none of its text, else the element
    // at the start of the selection, else the focused editable element, else
    // the body.
    function targetOf(doc) {
      const active = activeOf(doc);
      if (textControl(active) && selectionText(doc) === '') return active;
      return selectionStart(doc) || (editable(active) ? active : null) || bodyOf(doc) ||
             rootOf(doc);
    }
    // What a copy takes by default: the document's selection as text and as
    // HTML, else the selected text of the focused text field.
    function selected(doc) {
      const text = selectionText(doc);
      const active = activeOf(doc);
      if (text === '') {
        if (!textControl(active)) return {[TEXT]: ''};
        return {[TEXT]: substring(active.value, active.selectionStart, active.selectionEnd)};
      }
      const selection = selectionOf(doc);
      const holder = createElement(doc, 'div');
      const count = rangeCountOf(selection);
      for (let i = 0; i < count; i++) appendChild(holder, cloneContents(rangeAt(selection, i)));
      const html = innerHTMLOf(holder);
      return html === '' ? {[TEXT]: text} : {[TEXT]: text, [HTML]: html};
    }
    // Every format the listeners put into `data`.
    function formatsOf(data) {
      const formats = {};
      for (const type of typesOf(data)) {
        if (type !== 'Files') formats[type] = getData(data, type);
      }
      return formats;
    }
    function clipboardEvent(type, data) {
      return new ClipboardEventCtor(type, {clipboardData: data, bubbles: true, cancelable: true,
                                           composed: true});
    }

    // Rich content pasted into an editable element of the program's own
    // document keeps its markup but runs nothing: no scripts, frames,
    // plug-ins, styles or document-wide elements, no event handlers, no
    // script addresses.
    const ParserCtor = win.DOMParser;
    const parse = uncurry(ParserCtor.prototype.parseFromString);
    const queryAll = uncurry(docProto.querySelectorAll);
    const attributesOf = getterOf(elementProto, 'attributes');
    const removeAttribute = uncurry(elementProto.removeAttribute);
    const removeNode = uncurry(elementProto.remove);
    const dropped = ['script', 'iframe', 'frame', 'frameset', 'object', 'embed', 'applet', 'base',
                     'meta', 'link', 'style', 'template', 'noscript', 'portal', 'set', 'animate',
                     'animatemotion', 'animatetransform', 'use', 'foreignobject'];
    const scriptAddress = /^(javascript|vbscript|data:(?!image\/))/i;
    const blanks = /[\u0000-\u0020]+/g;
    const replaceAll = uncurry(String.prototype.replace);
    function harmless(html) {
      const parsed = parse(new ParserCtor(), html, 'text/html');
      for (const element of queryAll(parsed, '*')) {
        if (includes(dropped, lower(localNameOf(element)))) {
          removeNode(element);
          continue;
        }
        const names = [];
        for (const attribute of attributesOf(element)) {
          const value = replaceAll(attribute.value, blanks, '');
          if (startsWith(lower(attribute.name), 'on') || test(scriptAddress, value)) {
            names.push(attribute.name);
          }
        }
        for (const name of names) removeAttribute(element, name);
      }
      const body = bodyOf(parsed);
      return body ? innerHTMLOf(body) : '';
    }

    // What a paste no listener cancelled puts into the focused field or
    // editable element: text into a text field; HTML (made harmless), else
    // text, else the image into an editable element.
    function insert(doc, formats) {
      const text = formats[TEXT];
      if (textControl(activeOf(doc))) {
        if (text) exec(doc, 'insertText', false, text);
        return;
      }
      const html = formats[HTML] ? harmless(formats[HTML]) : '';
      if (html !== '') {
        exec(doc, 'insertHTML', false, html);
      } else if (text) {
        exec(doc, 'insertText', false, text);
      } else if (formats[PNG]) {
        exec(doc, 'insertHTML', false, '<img src="data:image/png;base64,' + formats[PNG] + '">');
      }
    }

    // The guard's own paste: the event carries every format the clipboard
    // has (a plain paste, text alone); the image as a PNG file.
    function pasteInto(doc, plain) {
      const target = windowOf(doc) ? targetOf(doc) : null;
      if (!target) return false;
      const read = readFormats();
      if (read === null) return false;
      const formats = plain ? {[TEXT]: read[TEXT]} : read;
      const data = new DataTransferCtor();
      if (typeof formats[TEXT] === 'string') setData(data, TEXT, formats[TEXT]);
      if (typeof formats[HTML] === 'string') setData(data, HTML, formats[HTML]);
      if (typeof formats[PNG] === 'string') {
        addItem(itemsOf(data), new FileCtor([bytesOf(formats[PNG])], 'image.png', {type: PNG}));
      }
      if (dispatch(target, clipboardEvent('paste', data))) insert(doc, formats);
      return true;
    }
    // A paste: WebKit's own while a person's act lets it (the view lets its
    // request through on the document's word), else the guard's.
    function paste(doc, name, showUI, value) {
      if (pasteWord(true) === true) {
        try {
          const done = native(doc, 'paste', name, showUI, value);
          if (done !== null) return done;
        } finally {
          pasteWord(false);
        }
      }
      return pasteInto(doc, lower(name) !== 'paste');
    }
    // What WebKit's own command `name` gave, or null when WebKit did not run
    // it: it said no without firing its event (`type`). When it fired the
    // event, the guard does not fire it again.
    const unlisten = uncurry(eventProto.removeEventListener);
    function native(doc, type, name, showUI, value) {
      const where = windowOf(doc) || doc;
      let fired = false;
      const seen = () => {
        fired = true;
      };
      listen(where, type, seen, true);
      try {
        const done = exec(doc, name, showUI, value);
        return done || fired ? done : null;
      } finally {
        unlisten(where, type, seen, true);
      }
    }

    // The guard's own copy or cut: what the listeners put there when one
    // cancelled the event, else the selection; false when the clipboard did
    // not take it.
    function copyFrom(doc, cut) {
      const target = windowOf(doc) ? targetOf(doc) : null;
      if (!target) return false;
      const data = new DataTransferCtor();
      if (!dispatch(target, clipboardEvent(cut ? 'cut' : 'copy', data))) {
        return write(formatsOf(data)) === true;
      }
      const formats = selected(doc);
      if (formats[TEXT] === '' && !formats[HTML]) return true;
      if (write(formats) !== true) return false;
      if (cut) exec(doc, 'delete', false, null);
      return true;
    }
    // A copy or cut: WebKit's own while a person's act lets it, else the
    // guard's.
    function copy(doc, name, showUI, value) {
      const cut = lower(name) === 'cut';
      const done = native(doc, cut ? 'cut' : 'copy', name, showUI, value);
      return done !== null ? done : copyFrom(doc, cut);
    }

    fix(docProto, 'execCommand', {
      execCommand(command, showUI, value) {
        if (arguments.length === 0) return exec(this);  // WebKit's own TypeError
        const name = StringCtor(command);
        const key = lower(name);
        if (key === 'print') return print(this, () => exec(this, name, showUI, value)) === true;
        if (startsWith(key, 'paste')) return own ? paste(this, name, showUI, value) : false;
        if (key === 'copy' || key === 'cut') {
          if (own) return copy(this, name, showUI, value);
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
        const TypeErrorCtor = win.TypeError;
        const failed = (message, name) => new DOMExceptionCtor(message, name);
        const unwritten = () => failed('The clipboard did not take the data', 'NotAllowedError');
        const signature = [0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a];
        const isPng = (bytes) => bytes.length > 8 && signature.every((byte, i) => bytes[i] === byte);
        methods = {
          readText() {
            const formats = readFormats();
            if (formats === null) return refused();
            return resolved(typeof formats[TEXT] === 'string' ? formats[TEXT] : '');
          },
          read() {
            const formats = readFormats();
            if (formats === null) return refused();
            const parts = {};
            let any = false;
            for (const type of [TEXT, HTML]) {
              if (typeof formats[type] !== 'string') continue;
              parts[type] = new BlobCtor([formats[type]], {type: type});
              any = true;
            }
            if (typeof formats[PNG] === 'string') {
              parts[PNG] = new BlobCtor([bytesOf(formats[PNG])], {type: PNG});
              any = true;
            }
            if (!any || typeof ItemCtor !== 'function') return resolved([]);
            return resolved([new ItemCtor(parts)]);
          },
          writeText(data) {
            if (arguments.length === 0) {
              return rejected(new TypeErrorCtor('Not enough arguments'));
            }
            return write({[TEXT]: StringCtor(data)}) === true ? resolved(undefined)
                                                              : rejected(unwritten());
          },
          async write(items) {
            const list = [...items];
            if (list.length > 1) {
              throw failed('Only one clipboard item is written at a time', 'NotAllowedError');
            }
            const formats = {};
            for (const item of list) {
              for (const type of item.types) {
                if (type !== TEXT && type !== HTML && type !== PNG) {
                  throw failed('Type ' + type + ' is not written to the clipboard',
                               'NotAllowedError');
                }
                const blob = await item.getType(type);
                if (type !== PNG) {
                  formats[type] = await blob.text();
                  continue;
                }
                const bytes = new Uint8ArrayCtor(await blob.arrayBuffer());
                if (!isPng(bytes)) throw failed('The image is not a PNG image', 'DataError');
                formats[type] = base64Of(bytes);
              }
            }
            if (write(formats) !== true) throw unwritten();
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
    replaceable(win, 'open', {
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
        const word = ticket(OPEN, PERSON, '');
        try {
          return run();
        } finally {
          if (word) end(word);
          afterActivation(() => { opening = false; });
        }
      }
    }.open);

    // The page's code clicks, dispatches a click to or submits a link or
    // form that opens a new window: its word (vouchWindow) stands from then
    // on; in a document of another origin, only during its own window's
    // activation.
    const mayVouch = () => own || hasActivation();
    const htmlProto = win.HTMLElement.prototype;
    const formProto = win.HTMLFormElement.prototype;
    const nativeClick = uncurry(htmlProto.click);
    const nativeSubmit = uncurry(formProto.submit);
    const nativeRequestSubmit =
        typeof formProto.requestSubmit === 'function' ? uncurry(formProto.requestSubmit) : null;
    const eventTypeOf = getterOf(win.Event.prototype, 'type');
    replaceable(htmlProto, 'click', {
      click() {
        const address = () => windowAddress(this);
        if (mayVouch() && address()) vouchWindow(this, 'click', address);
        return nativeClick(this);
      }
    }.click);
    replaceable(eventProto, 'dispatchEvent', {
      dispatchEvent(event) {
        const address = () => windowAddress(this);
        let click = false;
        try {
          click = eventTypeOf !== null && eventTypeOf(event) === 'click' && mayVouch() &&
                  address() !== '';
        } catch (error) {
          // not an event: the native call throws WebKit's own error
        }
        if (click) vouchWindow(this, 'click', address);
        return dispatch(this, event);
      }
    }.dispatchEvent);
    replaceable(formProto, 'submit', {
      submit() {
        const address = () => formWindowAddress(this, null);
        if (mayVouch() && address()) vouchWindow(this, null, address);
        return nativeSubmit(this);
      }
    }.submit);
    if (nativeRequestSubmit !== null) {
      replaceable(formProto, 'requestSubmit', {
        requestSubmit(submitter) {
          const given = arguments.length > 0;
          const address = () => formWindowAddress(this, given ? submitter : null);
          if (mayVouch() && address()) vouchWindow(this, 'submit', address);
          return given ? nativeRequestSubmit(this, submitter) : nativeRequestSubmit(this);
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
  const indexOf = uncurry(String.prototype.indexOf);
  // The getter of `name` of whichever prototype of `list` has one for `node`
  // (a form's own fields may shadow the property on the form itself).
  function property(node, list, name) {
    for (const proto of list) {
      const get = getterOf(proto, name);
      try {
        if (get !== null) return StringCtor(get(node));
      } catch (error) {
        // another kind of element
      }
    }
    return '';
  }
  function before(text, mark) {
    const at = indexOf(text, mark);
    return at < 0 ? text : substring(text, 0, at);
  }
  const links = [HTMLAnchorElement.prototype, HTMLAreaElement.prototype];
  const submitters = [HTMLButtonElement.prototype, HTMLInputElement.prototype];
  const forms = [HTMLFormElement.prototype];
  // The address of a link whose target is a new window (its own, or its
  // document's base target), without its fragment; '' for any other node.
  function linkWindowAddress(node) {
    const name = node && node.localName;
    if ((name !== 'a' && name !== 'area') || !node.hasAttribute('href')) return '';
    if (!newWindow(attributeOf(node, 'target') || baseTarget(node))) return '';
    return before(property(node, links, 'href'), '#');
  }
  // The address at which a form asks for its new window: its submitter's
  // action, else its own, without its fragment. A form sent with GET puts
  // its data in the query: its address ends where the query starts, at the
  // '?'. '' when the form opens no new window.
  function formWindowAddress(form, submitter) {
    if (!form || form.localName !== 'form') return '';
    if (!newWindow(attributeOf(submitter, 'formtarget') || attributeOf(form, 'target') ||
                   baseTarget(form))) {
      return '';
    }
    const given = (attribute) => !!submitter && submitter.hasAttribute(attribute);
    const action = before(given('formaction') ? property(submitter, submitters, 'formAction')
                                            : property(form, forms, 'action'), '#');
    const method = given('formmethod') ? property(submitter, submitters, 'formMethod')
                                     : property(form, forms, 'method');
    return lower(method) === 'get' ? before(action, '?') + '?' : action;
  }
  // The address of the new window that activating `node` asks for: a link
  // as above, or a submit button of a form that opens one; '' for none.
  function windowAddress(node) {
    try {
      const link = linkWindowAddress(node);
      if (link) return link;
      const type = node && typeof node.type === 'string' ? lower(node.type) : '';
      if ((node.localName === 'button' || node.localName === 'input') &&
          (type === 'submit' || type === 'image')) {
        return formWindowAddress(node.form, node);
      }
    } catch (error) {
      // not an element
    }
    return '';
  }

  // --- links and forms that open a new window ----------------------------------
  const listen = uncurry(EventTarget.prototype.addEventListener);
  const unlisten = uncurry(EventTarget.prototype.removeEventListener);
  const composedPath = uncurry(Event.prototype.composedPath);
  const timeout = uncurry(setTimeout);
  const setTimer = (run) => timeout(window, run, 0);
  const defaultPreventedOf = getterOf(Event.prototype, 'defaultPrevented');
  const watched = new WeakSet();
  const active = activationOf(window);

  // A link or form asks for a new window only after its activation's
  // listeners have run, and a form later still: WebKit asks the view about
  // the window then, and the view takes the window as the one the document
  // whose word names its address asked for (the word stands for that one
  // window): the program's own document's opens with the program's
  // standing, another origin's on the person's act in it, however its
  // request names it (a link with no referrer names none). The word for
  // the window that activating `node` asks for, at the address addressOf()
  // reads, stands from now until two turns of the event loop later, or
  // until the returned function ends it. The node's own listeners for the
  // activation's event (`type`; none when no event comes) may change the
  // address on the event's way: a listener of the node's, added after
  // theirs, names the address again once they have run.
  function vouchWindow(node, type, addressOf) {
    const words = [];
    let address = addressOf();
    const begin = () => {
      const word = ticket(OPEN, own ? OWN : PERSON, address);
      if (word) words[words.length] = word;
    };
    const follow = () => {
      const now = addressOf();
      if (now === '' || now === address) return;
      address = now;
      begin();
    };
    begin();
    if (type) listen(node, type, follow, {once: true});
    let ended = false;
    const over = () => {
      if (ended) return;
      ended = true;
      if (type) unlisten(node, type, follow);
      for (let i = 0; i < words.length; i++) end(words[i]);
    };
    setTimer(() => setTimer(over));
    return over;
  }

  // A person's click on a link, or submit of a form, of the document that
  // opens a new window vouches for it (vouchWindow) until a listener cancels
  // it; in a document of another origin, only during its window's
  // activation (a submit its script asks for is no person's). Frames of the
  // program's own origin that run no script get the guard from here once
  // they have loaded; they are out of reach of any other origin's script.
  function watch(doc) {
    if (has(watched, doc)) return;
    add(watched, doc);
    // The link or form whose new window the event asks for, and how to read
    // its address; null for none.
    const opening = (event) => {
      try {
        if (event.type === 'submit') {
          const form = event.target;
          const submitter = event.submitter || null;
          return [form, () => formWindowAddress(form, submitter)];
        }
        for (const node of composedPath(event)) {
          const name = node.localName;
          if (name === 'a' || name === 'area') return [node, () => linkWindowAddress(node)];
          if (name === 'button' || name === 'input') return [node, () => windowAddress(node)];
        }
      } catch (error) {
        // not an element
      }
      return null;
    };
    for (const type of ['click', 'submit']) {
      let over = null;
      listen(doc, type, (event) => {
        const found = event.isTrusted === true && (own || active()) ? opening(event) : null;
        if (found === null || found[1]() === '') return;
        over = vouchWindow(found[0], type, found[1]);
      }, true);
      listen(doc, type, (event) => {
        if (over !== null && defaultPreventedOf !== null && defaultPreventedOf(event) === true) {
          over();
        }
        over = null;
      }, false);
    }
    if (!own) return;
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
  watch(document);
})
