// Loaded by a game's phone page: one global, Velvary, whose connect() keeps a
// link to the game through this web server, coming back by itself when the
// game or the host restarts.
(function () {
  "use strict";
  var params = new URLSearchParams(window.location.search);
  var profile = params.get("profile") || "";
  var game = params.get("game");
  if (!game) {
    // A page under /play/<game>/ names its game in the path.
    var segments = window.location.pathname.split("/");
    game = segments.length > 2 ? decodeURIComponent(segments[2]) : "";
  }

  function connect(onMessage, onStatus) {
    var socket = null;
    var closed = false;
    var delay = 500;
    var queue = [];
    var status = typeof onStatus === "function" ? onStatus : function () {};

    function open() {
      var scheme = window.location.protocol === "https:" ? "wss:" : "ws:";
      var url = scheme + "//" + window.location.host + "/api/companion/ws?profile=" +
        encodeURIComponent(profile) + "&game=" + encodeURIComponent(game);
      var current = new WebSocket(url);
      socket = current;
      current.onopen = function () {
        delay = 500;
        status("connected");
        while (queue.length > 0) current.send(queue.shift());
      };
      current.onmessage = function (event) {
        var value;
        try {
          value = JSON.parse(event.data);
        } catch (e) {
          return;
        }
        onMessage(value);
      };
      current.onclose = function () {
        if (closed || socket !== current) return;
        status("reconnecting");
        var wait = delay;
        delay = Math.min(delay * 2, 5000);
        setTimeout(function () {
          if (!closed) open();
        }, wait);
      };
    }

    open();
    return {
      send: function (data) {
        var text = JSON.stringify(data);
        if (socket && socket.readyState === WebSocket.OPEN) socket.send(text);
        else if (queue.length < 32) queue.push(text);
      },
      close: function () {
        closed = true;
        if (socket) socket.close();
      },
    };
  }

  window.Velvary = { profile: profile, game: game, connect: connect };
})();
