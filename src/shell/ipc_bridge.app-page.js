// The page side of the shell's IPC bridge, run at the start of every
// top-level document of every web view the shell makes:
//
//   window.__telvoIpc.invoke('tab_close', {id: 'tab-1'})  // -> Promise
//
// The promise resolves with the command's JSON value or is rejected with the
// error text (a string). Arguments and answers travel as JSON text: the
// command sees what JSON.stringify makes of the arguments (functions and
// undefined members left out); arguments without a JSON form (cycles, BigInt)
// fail the call at once.
//
// Each call carries the run's bridge key, which the shell put into
// `__telvoIpcKey` just before this script; it is taken out of the page here,
// before any page script runs, and kept only in this closure. The message
// handler is reachable from frames inside the page too, but only this frame
// knows the key, so calls from those frames are refused.
(function () {
  'use strict';
  const KEY_PROPERTY = '__telvoIpcKey';
  const key = window[KEY_PROPERTY];
  delete window[KEY_PROPERTY];

  const handlers = window.webkit && window.webkit.messageHandlers;
  const handler = handlers && handlers.telvoIpc;
  if (typeof key !== 'string' || !handler || typeof handler.postMessage !== 'function') return;
  // Taken now, so later page scripts cannot step between a call and the
  // message handler.
  const post = handler.postMessage.bind(handler);
  const stringify = JSON.stringify;
  const parse = JSON.parse;

  function errorText(error) {
    if (typeof error === 'string') return error;
    if (error && typeof error.message === 'string') return error.message;
    return String(error);
  }

  function invoke(cmd, args) {
    return new Promise(function (resolve, reject) {
      try {
        const text = stringify(args === undefined ? {} : args);
        post({cmd: cmd, args: text === undefined ? 'null' : text, key: key}).then(
            function (answer) {
              try {
                resolve(parse(answer));
              } catch (error) {
                reject(errorText(error));
              }
            },
            function (error) {
              reject(errorText(error));
            });
      } catch (error) {
        // Arguments without a JSON form (cycles, BigInt, ...).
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
