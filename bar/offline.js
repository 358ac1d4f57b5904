// The offline page: names the CRM host and retries the connection. A retry
// that reaches the CRM makes the shell navigate the CRM tab there, which
// replaces this page; nothing else happens here then.
(function () {
  'use strict';

  const host = document.getElementById('host');
  const retry = document.getElementById('retry');
  const status = document.getElementById('status');

  function errorText(error) {
    if (typeof error === 'string') return error;
    if (error && typeof error.message === 'string') return error.message;
    return String(error);
  }

  // A command call through the shell's bridge; without the bridge it fails.
  function invoke(cmd) {
    return new Promise(function (resolve) {
      resolve(window.__telvoIpc.invoke(cmd));
    });
  }

  invoke('crm_target').then(
      function (target) {
        if (typeof target === 'string' && target !== '') host.textContent = target;
      },
      function () {
        // The page keeps "CRM".
      });

  retry.addEventListener('click', function () {
    retry.disabled = true;
    status.textContent = 'Bağlantı deneniyor…';
    invoke('retry_connection').then(
        function (reachable) {
          if (reachable === true) return;
          status.textContent = 'Hâlâ ulaşılamıyor.';
          retry.disabled = false;
        },
        function (error) {
          status.textContent = 'Hata: ' + errorText(error);
          retry.disabled = false;
        });
  });
})();
