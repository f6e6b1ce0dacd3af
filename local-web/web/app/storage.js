// The player page's storage and request layer: the profile, gallery and room
// kept on the phone, and the calls to the server's /api/ routes (or to the
// hosted service's routes when the page is served by the cloud).
(function () {
  "use strict";
  var PROFILE_KEY = "velvary.profile";
  var GALLERY_KEY = "velvary.gallery";
  var ROOM_KEY = "velvary.room";
  var GALLERY_LIMIT = 12;
  var CLOUD_ORIGIN = "https://cloud.velvary.example";

  function read(key) {
    try {
      var text = window.localStorage.getItem(key);
      return text ? JSON.parse(text) : null;
    } catch (e) {
      return null; // storage off, or a value another version wrote
    }
  }
  function write(key, value) {
    try {
      if (value === null || value === undefined) window.localStorage.removeItem(key);
      else window.localStorage.setItem(key, JSON.stringify(value));
      return true;
    } catch (e) {
      return false;
    }
  }

  // A version 4 UUID; randomUUID needs a secure page, which a LAN address is not.
  function newId() {
    var b = new Uint8Array(16);
    window.crypto.getRandomValues(b);
    b[6] = (b[6] & 0x0f) | 0x40;
    b[8] = (b[8] & 0x3f) | 0x80;
    var hex = Array.prototype.map.call(b, function (x) { return (x + 0x100).toString(16).slice(1); }).join("");
    return hex.slice(0, 8) + "-" + hex.slice(8, 12) + "-" + hex.slice(12, 16) + "-" + hex.slice(16, 20) + "-" + hex.slice(20);
  }

  function apiBase() {
    return document.body && document.body.dataset.cloud === "true" ? CLOUD_ORIGIN : "";
  }

  // Resolves to {ok, status, data}; a network failure gives status 0.
  function request(method, path, body) {
    var init = { method: method, headers: {} };
    if (body !== undefined) {
      init.headers["content-type"] = "application/json";
      init.body = JSON.stringify(body);
    }
    return fetch(apiBase() + path, init).then(
      function (response) {
        var type = response.headers.get("content-type") || "";
        var parse = type.indexOf("application/json") === 0 ? response.json().catch(function () { return null; }) : Promise.resolve(null);
        return parse.then(function (data) { return { ok: response.ok, status: response.status, data: data }; });
      },
      function () { return { ok: false, status: 0, data: null }; }
    );
  }

  var storage = {
    newId: newId,
    request: request,
    loadProfile: function () {
      var p = read(PROFILE_KEY);
      if (!p || typeof p.id !== "string") return null;
      return {
        id: p.id,
        username: typeof p.username === "string" ? p.username : "",
        avatar: typeof p.avatar === "string" ? p.avatar : "",
        skin_color: typeof p.skin_color === "string" ? p.skin_color : "#f5e9be",
        preferred_color: typeof p.preferred_color === "string" ? p.preferred_color : null,
      };
    },
    saveProfileLocally: function (profile) { return write(PROFILE_KEY, profile); },
    forgetProfile: function () { write(PROFILE_KEY, null); write(ROOM_KEY, null); },
    loadGallery: function () {
      var g = read(GALLERY_KEY);
      return Array.isArray(g) ? g.filter(function (x) { return typeof x === "string"; }) : [];
    },
    addToGallery: function (avatar) {
      var g = storage.loadGallery().filter(function (x) { return x !== avatar; });
      g.unshift(avatar);
      write(GALLERY_KEY, g.slice(0, GALLERY_LIMIT));
    },
    loadRoom: function () { return read(ROOM_KEY); },
    saveRoom: function (room) { write(ROOM_KEY, room); },
    // The server's copy of the profile, so that the host can seat it.
    pushProfile: function (profile) {
      var body = { id: profile.id, username: profile.username, avatar: profile.avatar, skin_color: profile.skin_color };
      if (profile.preferred_color) body.preferred_color = profile.preferred_color;
      return request("POST", "/api/profiles", body);
    },
    fetchProfile: function (profileId) { return request("GET", "/api/profiles/" + encodeURIComponent(profileId)); },
    // A ticked remember box sends true; otherwise the choice is left open.
    joinRoom: function (code, profileId, remember) {
      var body = { code: code, profile: profileId };
      if (remember) body.remember = true;
      return request("POST", "/api/local-room/join", body);
    },
    takePhoneSeat: function (profileId) { return request("POST", "/api/local-room/phone-seat", { profile: profileId }); },
    cancelJoin: function (profileId) { return request("POST", "/api/local-room/cancel/" + encodeURIComponent(profileId)); },
    sessionStatus: function (profileId) { return request("GET", "/api/profiles/" + encodeURIComponent(profileId) + "/session"); },
    setMainPlayer: function (profileId, enabled) {
      return request("POST", "/api/profiles/" + encodeURIComponent(profileId) + "/main-player", { enabled: enabled });
    },
    playlist: function () { return request("GET", "/api/playlist"); },
  };
  window.VelvaryStorage = storage;
})();
