// The page side of the shell's IPC bridge, run at the start of every
// top-level document of every web view the shell makes:
//
//   window.__telvoIpc.invoke('tab_close', {id: 'tab-1'})  // -> Promise
//
// The promise resolves with the command's JSON value or is rejected with the
// error text (a string). Each call carries the run's bridge key, which the
// shell put into `__telvoIpcKey` just before this script; it is taken out of
// the page here, before any page script runs, and kept only in this closure.
// The message handler is reachable from frames inside the page too, but only
// this frame knows the key, so calls from those frames are refused.
(function () {
  'use strict';
  const KEY_PROPERTY = '__telvoIpcKey';
  const key = window[KEY_PROPERTY];
  delete window[KEY_PROPERTY];

  const handlers = window.webkit && window.webkit.messageHandlers;
  const handler = handlers && handlers.telvoIpc;
  if (typeof key !== 'string' || !handler || typeof handler.postMessage !== 'function') return;
  // Bound now, so later page scripts cannot step between a call and the
  // message handler.
  const post = handler.postMessage.bind(handler);

  function errorText(error) {
    if (typeof error === 'string') return error;
    if (error && typeof error.message === 'string') return error.message;
    return String(error);
  }

  function invoke(cmd, args) {
    return new Promise(function (resolve, reject) {
      try {
        post({cmd: cmd, args: args === undefined ? {} : args, key: key}).then(resolve,
            function (error) {
              reject(errorText(error));
            });
      } catch (error) {
        // Arguments that cannot be sent (functions, DOM nodes, ...).
        reject(errorText(error));
      }
    });
  }

  Object.defineProperty(window, '__telvoIpc', {
    value: Object.freeze({invoke: invoke}),
    configurable: true,
    enumerable: false,
    writable: false,
  });
})();
