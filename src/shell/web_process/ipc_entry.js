// The page side of the shell's IPC bridge, run by the web-process extension
// (web_extension.cc) in the main frame of every page, before any script of
// the page:
//
//   window.__telvoIpc.invoke('tab_close', {id: 'tab-1'})  // -> Promise
//
// This file is one function expression; the extension calls it with `post`,
// its native function that sends a call to the page's own view and settles
// the promise with the answer, and the bridge's bounds: the longest command
// name in bytes and the largest argument JSON in bytes, each with the text a
// call over it is rejected with. A call over a bound is rejected here, before
// anything is sent (a string's length in UTF-16 units is at most its length
// in UTF-8 bytes; the native half checks the bytes). The promise resolves
// with the command's JSON value or is rejected with the error text (a
// string). Arguments and answers travel as JSON text: the command sees what
// JSON.stringify makes of the arguments (functions and undefined members
// left out); arguments without a JSON form (cycles, BigInt) fail the call at
// once.
//
// Each entry point belongs to the document it was made for. A function kept
// by another window (an opener holding a popup's invoke) stops working once
// this window shows another document: it throws at once (a promise made in a
// page that is gone may never settle), so an old handle never speaks for the
// page that replaced its own.
(function (post, maxName, nameTooLong, maxArgs, argsTooLarge) {
  'use strict';
  const doc = document;
  const win = window;
  const stringify = JSON.stringify;
  const PromiseCtor = Promise;
  const StringCtor = String;

  function errorText(error) {
    if (typeof error === 'string') return error;
    if (error && typeof error.message === 'string') return error.message;
    return StringCtor(error);
  }

  function current() {
    try {
      return win.document === doc;
    } catch (error) {
      return false;  // the window shows a document of another origin now
    }
  }

  function invoke(cmd, args) {
    if (!current()) throw 'the page that made this IPC entry point is gone';
    return new PromiseCtor(function (resolve, reject) {
      if (typeof cmd !== 'string') {
        reject('invalid IPC call: the command name must be a string');
        return;
      }
      if (cmd.length > maxName) {
        reject(nameTooLong);
        return;
      }
      let text;
      try {
        text = stringify(args === undefined ? {} : args);
      } catch (error) {
        reject(errorText(error));  // arguments without a JSON form
        return;
      }
      if (text !== undefined && text.length > maxArgs) {
        reject(argsTooLarge);
        return;
      }
      // The native half settles the promise itself: the answer's JSON is
      // parsed there, the error text passed on as it came.
      post(cmd, text === undefined ? 'null' : text, resolve, reject);
    });
  }

  Object.defineProperty(win, '__telvoIpc', {
    value: Object.freeze({invoke: invoke}),
    configurable: true,
    enumerable: false,
    writable: false,
  });
})
