// The site shell shared by the app and the documentation: tells whether the
// page is served by the PC's own server or by the hosted site, and offers a
// small event hub the page scripts use to talk to each other.
(function () {
  "use strict";
  var listeners = {};
  var shell = {
    // Documentation pages carry data-local on the body; the app page is always
    // local unless the hosted site marks it otherwise.
    isLocal: function () {
      var body = document.body;
      if (!body) return true;
      return body.dataset.cloud !== "true";
    },
    on: function (name, fn) {
      (listeners[name] = listeners[name] || []).push(fn);
    },
    emit: function (name, detail) {
      (listeners[name] || []).forEach(function (fn) {
        try { fn(detail); } catch (e) { console.warn("shell listener failed", name, e); }
      });
    },
  };
  window.VelvaryShell = shell;
})();
