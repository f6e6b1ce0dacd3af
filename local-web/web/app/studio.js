// The player page: the profile with its pixel character, joining the room by
// code, the room view, the playlist, the session link and the account panel.
(function () {
  "use strict";
  var S = window.VelvaryStorage;
  var SIZE = 48; // avatar canvas, pixels per side
  var CELL = 7; // editor pixels per avatar pixel
  var HEAD = { x: 24, y: 28, r: 12 }; // the head circle drawn under every avatar
  var CODE_RE = /^[A-HJ-NP-Z2-9]{6}$/;
  var COLOURS = ["#ef4444", "#f97316", "#eab308", "#22c55e", "#14b8a6", "#3b82f6", "#6366f1", "#a855f7", "#ec4899", "#f8fafc"];
  var SKINS = ["#f5e9be", "#f1c27d", "#e0ac69", "#c68642", "#8d5524", "#5c3a21"];
  var PAINT = ["#000000", "#ffffff", "#30231d", "#6b3926", "#c07832", "#efd078", "#dce3ef", "#d64c64",
               "#437bd1", "#7552b8", "#36a69a", "#22c55e", "#f97316", "#ec4899", "#64748b", "#fde047"];
  var UNDO_LIMIT = 50;

  var $ = function (id) { return document.getElementById(id); };
  var profile = S.loadProfile() || { id: S.newId(), username: "", avatar: "", skin_color: SKINS[0], preferred_color: null };
  var pixels = decodeAvatar(profile.avatar);
  var undo = [];
  var tool = "pencil";
  var paint = PAINT[2];
  var room = S.loadRoom();

  // ---------------------------------------------------------------- avatar
  function decodeAvatar(text) {
    var px = new Array(SIZE * SIZE).fill(null);
    try {
      var a = JSON.parse(text);
      if (a && a.w === SIZE && a.h === SIZE && Array.isArray(a.px)) {
        for (var i = 0; i < px.length && i < a.px.length; i++) {
          if (typeof a.px[i] === "string" && /^#[0-9a-f]{6}$/i.test(a.px[i])) px[i] = a.px[i].toLowerCase();
        }
      }
    } catch (e) { /* no avatar yet */ }
    return px;
  }
  function encodeAvatar(px) {
    return JSON.stringify({ v: 1, w: SIZE, h: SIZE, px: px });
  }
  function drawFace(canvas, px, skin, cell) {
    var ctx = canvas.getContext("2d");
    ctx.clearRect(0, 0, canvas.width, canvas.height);
    ctx.fillStyle = skin;
    for (var y = 0; y < SIZE; y++) for (var x = 0; x < SIZE; x++) {
      var dx = x + 0.5 - HEAD.x, dy = y + 0.5 - HEAD.y;
      if (dx * dx + dy * dy <= HEAD.r * HEAD.r) ctx.fillRect(x * cell, y * cell, cell, cell);
    }
    for (var i = 0; i < px.length; i++) {
      if (!px[i]) continue;
      ctx.fillStyle = px[i];
      ctx.fillRect((i % SIZE) * cell, Math.floor(i / SIZE) * cell, cell, cell);
    }
  }
  function refreshFaces() {
    drawFace($("pixel-canvas"), pixels, profile.skin_color, CELL);
    drawFace($("chip-avatar"), pixels, profile.skin_color, 1);
    drawFace($("room-avatar"), pixels, profile.skin_color, 1);
    $("chip-name").textContent = profile.username || "New player";
  }
  function remember() {
    undo.push(pixels.slice());
    if (undo.length > UNDO_LIMIT) undo.shift();
    $("undo").disabled = false;
  }
  function floodFill(start, colour) {
    var from = pixels[start];
    if (from === colour) return;
    var stack = [start];
    while (stack.length) {
      var i = stack.pop();
      if (pixels[i] !== from) continue;
      pixels[i] = colour;
      var x = i % SIZE, y = Math.floor(i / SIZE);
      if (x > 0) stack.push(i - 1);
      if (x < SIZE - 1) stack.push(i + 1);
      if (y > 0) stack.push(i - SIZE);
      if (y < SIZE - 1) stack.push(i + SIZE);
    }
  }
  function setupEditor() {
    var canvas = $("pixel-canvas");
    var drawing = false;
    function cellAt(ev) {
      var r = canvas.getBoundingClientRect();
      var x = Math.floor(((ev.clientX - r.left) / r.width) * SIZE);
      var y = Math.floor(((ev.clientY - r.top) / r.height) * SIZE);
      if (x < 0 || y < 0 || x >= SIZE || y >= SIZE) return -1;
      return y * SIZE + x;
    }
    function apply(ev) {
      var i = cellAt(ev);
      if (i < 0) return;
      if (tool === "fill") floodFill(i, paint);
      else pixels[i] = tool === "eraser" ? null : paint;
      refreshFaces();
    }
    canvas.addEventListener("pointerdown", function (ev) {
      remember();
      drawing = tool !== "fill";
      canvas.setPointerCapture(ev.pointerId);
      apply(ev);
    });
    canvas.addEventListener("pointermove", function (ev) { if (drawing) apply(ev); });
    canvas.addEventListener("pointerup", function () { drawing = false; });
    canvas.addEventListener("pointercancel", function () { drawing = false; });
    document.querySelectorAll("[data-tool]").forEach(function (b) {
      b.addEventListener("click", function () {
        tool = b.dataset.tool;
        document.querySelectorAll("[data-tool]").forEach(function (o) { o.setAttribute("aria-pressed", o === b ? "true" : "false"); });
      });
    });
    $("undo").addEventListener("click", function () {
      if (!undo.length) return;
      pixels = undo.pop();
      $("undo").disabled = undo.length === 0;
      refreshFaces();
    });
    var palette = $("palette");
    PAINT.forEach(function (c) {
      var b = document.createElement("button");
      b.type = "button";
      b.style.background = c;
      b.setAttribute("role", "radio");
      b.setAttribute("aria-label", "Paint " + c);
      b.setAttribute("aria-checked", c === paint ? "true" : "false");
      b.addEventListener("click", function () {
        paint = c;
        palette.querySelectorAll("button").forEach(function (o) { o.setAttribute("aria-checked", o === b ? "true" : "false"); });
        if (tool === "eraser") document.querySelector('[data-tool="pencil"]').click();
      });
      palette.appendChild(b);
    });
  }

  function swatches(container, list, current, onPick) {
    list.forEach(function (c) {
      var b = document.createElement("button");
      b.type = "button";
      b.className = "swatch";
      b.style.background = c;
      b.setAttribute("role", "radio");
      b.setAttribute("aria-label", c);
      b.setAttribute("aria-checked", c === current ? "true" : "false");
      b.addEventListener("click", function () {
        container.querySelectorAll(".swatch").forEach(function (o) { o.setAttribute("aria-checked", o === b ? "true" : "false"); });
        onPick(c);
      });
      container.appendChild(b);
    });
  }

  function renderGallery() {
    var g = $("gallery");
    g.textContent = "";
    S.loadGallery().forEach(function (text) {
      var b = document.createElement("button");
      b.type = "button";
      b.setAttribute("aria-label", "Use this drawing");
      var c = document.createElement("canvas");
      c.width = SIZE;
      c.height = SIZE;
      drawFace(c, decodeAvatar(text), profile.skin_color, 1);
      b.appendChild(c);
      b.addEventListener("click", function () { remember(); pixels = decodeAvatar(text); refreshFaces(); });
      g.appendChild(b);
    });
  }

  function status(id, text, kind) {
    var node = $(id);
    node.textContent = text;
    node.className = "status" + (kind ? " " + kind : "");
  }

  function saveProfile() {
    profile.username = $("profile-name").value.trim() || $("join-name").value.trim();
    profile.avatar = encodeAvatar(pixels);
    $("profile-name").value = profile.username;
    $("join-name").value = profile.username;
    if (!S.saveProfileLocally(profile)) {
      status("profile-status", "This browser does not keep data; your character lasts until you close the page.", "error");
    }
    refreshFaces();
    return profile;
  }

  function backupText() {
    return JSON.stringify({ velvary_backup: 1, profile: saveProfile(), gallery: S.loadGallery() });
  }
  function restore(text) {
    try {
      var b = JSON.parse(text);
      if (!b || b.velvary_backup !== 1 || !b.profile || typeof b.profile.username !== "string") throw new Error("shape");
      profile.username = b.profile.username.slice(0, 24);
      profile.skin_color = typeof b.profile.skin_color === "string" ? b.profile.skin_color : profile.skin_color;
      profile.preferred_color = typeof b.profile.preferred_color === "string" ? b.profile.preferred_color : null;
      remember();
      pixels = decodeAvatar(typeof b.profile.avatar === "string" ? b.profile.avatar : "");
      (Array.isArray(b.gallery) ? b.gallery : []).forEach(function (a) { if (typeof a === "string") S.addToGallery(a); });
      $("profile-name").value = profile.username;
      saveProfile();
      renderGallery();
      status("profile-status", "Character restored.", "ok");
    } catch (e) {
      status("profile-status", "That is not a Velvary backup.", "error");
    }
  }

  function setupCharacter() {
    $("profile-name").value = profile.username;
    $("join-name").value = profile.username;
    swatches($("colour-swatches"), COLOURS, profile.preferred_color, function (c) { profile.preferred_color = c; });
    swatches($("skin-swatches"), SKINS, profile.skin_color, function (c) { profile.skin_color = c; refreshFaces(); renderGallery(); });
    setupEditor();
    $("profile-save").addEventListener("click", function () {
      saveProfile();
      if (room && room.joined) S.pushProfile(profile);
      status("profile-status", "Saved on this phone.", "ok");
    });
    $("gallery-add").addEventListener("click", function () { S.addToGallery(encodeAvatar(pixels)); renderGallery(); });
    $("backup-file").addEventListener("click", function () {
      var a = document.createElement("a");
      a.href = URL.createObjectURL(new Blob([backupText()], { type: "application/json" }));
      a.download = "velvary-character.json";
      a.click();
      setTimeout(function () { URL.revokeObjectURL(a.href); }, 1000);
    });
    $("restore-file").addEventListener("change", function (ev) {
      var f = ev.target.files && ev.target.files[0];
      if (f) f.text().then(restore);
      ev.target.value = "";
    });
    $("backup-copy").addEventListener("click", function () { $("backup-text").value = backupText(); $("backup-text").select(); });
    $("restore-text").addEventListener("click", function () { restore($("backup-text").value); });
    $("profile-chip").addEventListener("click", function () { selectTab("character"); $("panel-character").scrollIntoView({ behavior: "smooth" }); });
    renderGallery();
  }

  // ---------------------------------------------------------------- room
  var JOIN_ERRORS = {
    0: "Could not reach the room. Is this phone on the same Wi-Fi as the TV?",
    400: "That code does not look right.",
    404: "No room is open with that code.",
    409: "That room is not taking players right now.",
    422: "That code does not look right.",
    429: "Too many tries. Wait a moment and try again.",
  };
  function showRoom() {
    var joined = room && room.joined;
    var pending = room && room.pending && !joined;
    $("room-view").hidden = !joined;
    $("join-view").hidden = !!joined;
    $("room-form").hidden = !!pending;
    $("join-pending").hidden = !pending;
    if (joined) {
      $("room-player-name").textContent = profile.username || "Player";
      $("room-seat").textContent = room.seat !== undefined && room.seat !== null ? "Seat " + (room.seat + 1) : "";
    }
    $("playlist-empty").textContent = joined ? "Nothing queued yet." : "Join the room to see and steer what plays next.";
  }
  var SEAT_ERRORS = {
    0: "Could not reach the room. Is this phone on the same Wi-Fi as the TV?",
    409: "That seat is taken. Try again.",
    410: "Your join ran out. Type the room code again.",
    502: "The room is not answering. Try again.",
    504: "The room is slow to answer. Try again.",
  };
  // Where this profile sits, from the room's own view of it.
  function refreshSeat() {
    S.sessionStatus(profile.id).then(function (a) {
      if (!a.ok || !a.data || !room || !room.joined) return;
      room.seat = typeof a.data.seat === "number" ? a.data.seat : null;
      room.player_id = a.data.player_id || null;
      S.saveRoom(room);
      showRoom();
    });
  }
  // After a reload the server's copy of the profile is read back; a server
  // that lost it (restarted) is given it again.
  function restoreProfile() {
    if (!room) return;
    S.fetchProfile(profile.id).then(function (a) {
      if (a.status === 404) return S.pushProfile(profile);
      if (!a.ok || !a.data || a.data.id !== profile.id) return;
      document.body.dataset.serverProfile = a.data.id;
      if (typeof a.data.username === "string" && a.data.username) $("room-player-name").textContent = a.data.username;
    });
  }
  function setupJoin() {
    var params = new URLSearchParams(location.search);
    var code = (params.get("r") || "").toUpperCase();
    if (CODE_RE.test(code)) $("room-code").value = code;
    $("room-code").addEventListener("input", function (ev) {
      ev.target.value = ev.target.value.toUpperCase().replace(/[^A-Z0-9]/g, "").slice(0, 6);
    });
    $("room-form").addEventListener("submit", function (ev) {
      ev.preventDefault();
      var c = $("room-code").value.trim().toUpperCase();
      var name = $("join-name").value.trim();
      if (!CODE_RE.test(c)) return status("join-status", "A room code has six letters and digits, like ABC234.", "error");
      // The name is optional: a nameless player keeps the room's name for it.
      if (name) $("profile-name").value = name;
      saveProfile();
      $("join-button").disabled = true;
      status("join-status", "Joining…");
      // The server needs the profile before the profile can join.
      S.pushProfile(profile).then(function (stored) {
        if (!stored.ok) return stored;
        return S.joinRoom(c, profile.id, $("join-remember").checked);
      }).then(function (answer) {
        $("join-button").disabled = false;
        if (!answer.ok) return status("join-status", JOIN_ERRORS[answer.status] || "The room said no (" + answer.status + ").", "error");
        room = { code: c, pending: true, joined: false, seat: null };
        S.saveRoom(room);
        status("join-status", "");
        showRoom();
      });
    });
    $("phone-seat").addEventListener("click", function () {
      $("phone-seat").disabled = true;
      status("seat-status", "Taking a seat…");
      S.takePhoneSeat(profile.id).then(function (answer) {
        $("phone-seat").disabled = false;
        if (!answer.ok) return status("seat-status", SEAT_ERRORS[answer.status] || "The room said no (" + answer.status + ").", "error");
        status("seat-status", "");
        room = { code: room ? room.code : "", pending: false, joined: true, seat: null };
        S.saveRoom(room);
        showRoom();
        refreshSeat();
      });
    });
    $("join-cancel").addEventListener("click", function () {
      if (room && room.pending) S.cancelJoin(profile.id);
      room = null;
      S.saveRoom(null);
      showRoom();
    });
    $("room-leave").addEventListener("click", function () { room = null; S.saveRoom(null); showRoom(); });
    $("main-player").addEventListener("change", function (ev) { S.setMainPlayer(profile.id, ev.target.checked); });
  }

  // ---------------------------------------------------------------- tabs
  var loaders = {
    playlist: function () {
      if (!room || !room.joined) return;
      S.playlist().then(function (a) {
        var list = $("playlist");
        list.textContent = "";
        var entries = a.ok && a.data && Array.isArray(a.data.entries) ? a.data.entries : [];
        entries.forEach(function (e) {
          var li = document.createElement("li");
          var b = document.createElement("button");
          b.type = "button";
          b.textContent = e.title || e.game || "Game";
          b.addEventListener("click", function () { $("game-title").textContent = b.textContent; $("game-dialog").showModal(); });
          li.appendChild(b);
          list.appendChild(li);
        });
        $("playlist-empty").hidden = entries.length > 0;
      });
    },
    session: function () {
      if (!room || !room.joined) return;
      S.sessionStatus(profile.id).then(function (a) {
        if (!a.ok || !a.data) return;
        $("session-link").textContent = a.data.linked ? "Linked" : "Not linked";
        $("session-players").textContent = String(a.data.players);
        $("session-current").textContent = a.data.current ? a.data.current.title : "–";
        $("session-next").textContent = a.data.next || "–";
      });
    },
  };
  function selectTab(name) {
    ["playlist", "character", "session", "account"].forEach(function (t) {
      $("tab-" + t).setAttribute("aria-selected", t === name ? "true" : "false");
      $("panel-" + t).hidden = t !== name;
    });
    if (loaders[name]) loaders[name]();
  }
  function setupTabs() {
    ["playlist", "character", "session", "account"].forEach(function (t) {
      $("tab-" + t).addEventListener("click", function () { selectTab(t); });
    });
    document.querySelectorAll("[data-game-action]").forEach(function (b) {
      b.addEventListener("click", function () { $("game-dialog").close(); });
    });
    selectTab("playlist");
  }
  function setupAccount() {
    window.VelvaryAccount.setup($("account-panel"), profile, {
      disconnect: function () { room = null; S.saveRoom(null); showRoom(); },
      signOut: function () { S.forgetProfile(); location.reload(); },
      remove: function () { S.forgetProfile(); try { localStorage.removeItem("velvary.gallery"); } catch (e) { /* storage off */ } location.reload(); },
    });
  }

  function start() {
    setupCharacter();
    setupJoin();
    setupTabs();
    setupAccount();
    refreshFaces();
    showRoom();
    restoreProfile();
    if (room && room.joined) refreshSeat();
  }
  if (document.readyState === "loading") document.addEventListener("DOMContentLoaded", start);
  else start();
})();
