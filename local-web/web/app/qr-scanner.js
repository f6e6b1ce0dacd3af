// The room QR scanner: camera frames or a photo, decoded on the phone with
// the browser's barcode detector or jsQR; nothing is uploaded. Only a
// Velvary sign-in address on this page's origin or the hosted app's is opened.
(function () {
  "use strict";
  var HOSTED_ORIGIN = "https://cloud.velvary.example";
  var MAX_SIDE = 1600;
  var FRAME_MS = 220;
  var WINDOWS = [[0, 0], [0.4, 0], [0, 0.4], [0.4, 0.4], [0.2, 0.2]];
  var TEXT = {
    insecure: "Live camera needs a secure connection. Use \u201cScan a photo\u201d instead.",
    denied: "Camera access was denied. Allow it in your browser, or scan a photo.",
    failed: "Could not open the camera. Try again or scan a photo.",
    frame: "Could not read this frame. Hold the QR steady.",
    opening: "Opening room\u2026",
    foreign: "This is not a Velvary sign-in QR. Try the code in the lobby.",
    noPhotoCode: "No Velvary QR found. Try a closer, sharper photo.",
    badPhoto: "Could not read this photo. Try another image.",
  };

  var $ = function (id) { return document.getElementById(id); };
  var dialog, video, statusLine, result, stream = null, timer = null, windowIndex = 0, detector = null;
  var formHome = null;

  // Whether a decoded text is an address this page may open.
  function acceptedUrl(text) {
    var url;
    try { url = new URL(text); } catch (e) { return null; }
    if (url.protocol !== "http:" && url.protocol !== "https:") return null;
    if (url.username || url.password) return null;
    if (url.origin !== location.origin && url.origin !== HOSTED_ORIGIN) return null;
    var path = url.pathname;
    if (path === "/") {
      var r = url.searchParams.get("r");
      return r !== null && /^[A-Z2-9]{6}$/.test(r) ? url : null;
    }
    if (/^\/(session|studio|mobile)\/?$/.test(path) || /^\/session\/[^/]+\/?$/.test(path)) return url;
    return null;
  }
  window.VelvaryQr = { acceptedUrl: function (t) { return acceptedUrl(t) !== null; } };

  function say(text) { if (statusLine) statusLine.textContent = text; }

  function scaled(source, sx, sy, sw, sh) {
    var scale = Math.min(1, MAX_SIDE / Math.max(sw, sh));
    var c = document.createElement("canvas");
    c.width = Math.max(1, Math.round(sw * scale));
    c.height = Math.max(1, Math.round(sh * scale));
    var ctx = c.getContext("2d", { willReadFrequently: true });
    ctx.drawImage(source, sx, sy, sw, sh, 0, 0, c.width, c.height);
    return ctx.getImageData(0, 0, c.width, c.height);
  }
  function jsqrTexts(source, width, height, windows) {
    var texts = [];
    if (typeof window.jsQR !== "function") return texts;
    var whole = scaled(source, 0, 0, width, height);
    var found = window.jsQR(whole.data, whole.width, whole.height);
    if (found) texts.push(found.data);
    windows.forEach(function (w) {
      var part = scaled(source, w[0] * width, w[1] * height, width * 0.6, height * 0.6);
      var hit = window.jsQR(part.data, part.width, part.height);
      if (hit) texts.push(hit.data);
    });
    return texts;
  }
  // Every text found in the image; the native detector first, then jsQR.
  function decode(source, width, height, windows) {
    var native = detector ? detector.detect(source).then(function (codes) {
      return codes.map(function (c) { return c.rawValue; });
    }, function () { return []; }) : Promise.resolve([]);
    return native.then(function (texts) {
      if (texts.some(function (t) { return acceptedUrl(t); })) return texts;
      return texts.concat(jsqrTexts(source, width, height, windows));
    });
  }
  function open(url) {
    stopCamera();
    say(TEXT.opening);
    if (dialog.open) dialog.close();
    if (url.href === location.href) location.reload();
    else location.assign(url.href);
  }
  function consider(texts, emptyText) {
    var url = null;
    texts.some(function (t) { url = acceptedUrl(t); return url !== null; });
    if (url) { open(url); return true; }
    if (texts.length) say(TEXT.foreign);
    else if (emptyText) say(emptyText);
    return false;
  }

  function stopCamera() {
    if (timer) { clearTimeout(timer); timer = null; }
    if (stream) { stream.getTracks().forEach(function (t) { t.stop(); }); stream = null; }
    if (video) video.srcObject = null;
  }
  function tick() {
    timer = null;
    if (!stream || !dialog.open) return;
    var w = video.videoWidth, h = video.videoHeight;
    if (!w || !h) { timer = setTimeout(tick, FRAME_MS); return; }
    var win = [WINDOWS[windowIndex]];
    windowIndex = (windowIndex + 1) % WINDOWS.length;
    var attempt;
    try { attempt = decode(video, w, h, win); } catch (e) { attempt = Promise.reject(e); }
    attempt.then(function (texts) {
      if (!consider(texts, null) && stream) timer = setTimeout(tick, FRAME_MS);
    }, function () {
      say(TEXT.frame);
      if (stream) timer = setTimeout(tick, FRAME_MS);
    });
  }
  function startCamera() {
    stopCamera();
    if (!window.isSecureContext || !navigator.mediaDevices || !navigator.mediaDevices.getUserMedia) {
      say(TEXT.insecure);
      return;
    }
    navigator.mediaDevices.getUserMedia({ audio: false, video: { facingMode: "environment", width: { ideal: 1920 }, height: { ideal: 1080 } } })
      .then(function (s) {
        if (!dialog.open) { s.getTracks().forEach(function (t) { t.stop(); }); return; }
        stream = s;
        var track = s.getVideoTracks()[0];
        var caps = track && track.getCapabilities ? track.getCapabilities() : {};
        if (caps.focusMode && caps.focusMode.indexOf("continuous") >= 0) {
          track.applyConstraints({ advanced: [{ focusMode: "continuous" }] }).catch(function () { /* keeps the default focus */ });
        }
        video.srcObject = s;
        return video.play().then(function () { say(""); timer = setTimeout(tick, FRAME_MS); });
      })
      .catch(function (err) {
        say(err && (err.name === "NotAllowedError" || err.name === "SecurityError") ? TEXT.denied : TEXT.failed);
      });
  }
  function openDialog() {
    if (!dialog) return;
    $("qr-title").textContent = "Join a room";
    result.textContent = "";
    var form = $("room-form");
    if (form && !formHome) {
      formHome = { parent: form.parentNode, next: form.nextSibling };
      $("qr-title").insertAdjacentElement("afterend", form);
    }
    if (!dialog.open) dialog.showModal();
    startCamera();
  }
  function closeDialog() {
    stopCamera();
    if (formHome) {
      formHome.parent.insertBefore($("room-form"), formHome.next);
      formHome = null;
    }
    if (dialog && dialog.open) dialog.close();
  }
  function scanPhoto(file) {
    if (!file) return;
    createImageBitmap(file).then(function (bitmap) {
      return decode(bitmap, bitmap.width, bitmap.height, WINDOWS).then(function (texts) {
        consider(texts, TEXT.noPhotoCode);
      });
    }, function () { say(TEXT.badPhoto); });
  }

  function setup() {
    dialog = $("qr-scanner");
    video = $("qr-video");
    statusLine = $("qr-status");
    result = $("qr-result");
    if (!dialog) return;
    if ("BarcodeDetector" in window && window.BarcodeDetector.getSupportedFormats) {
      window.BarcodeDetector.getSupportedFormats().then(function (formats) {
        if (formats.indexOf("qr_code") >= 0) detector = new window.BarcodeDetector({ formats: ["qr_code"] });
      }, function () { /* jsQR only */ });
    }
    var openButton = $("qr-open");
    if (openButton) openButton.addEventListener("click", openDialog);
    $("qr-retry").addEventListener("click", startCamera);
    $("qr-close").addEventListener("click", closeDialog);
    $("qr-photo").addEventListener("change", function (ev) { scanPhoto(ev.target.files && ev.target.files[0]); ev.target.value = ""; });
    dialog.addEventListener("close", closeDialog);
    dialog.addEventListener("click", function (ev) {
      var box = dialog.querySelector(".sheet-box").getBoundingClientRect();
      var inside = ev.clientX >= box.left && ev.clientX <= box.right && ev.clientY >= box.top && ev.clientY <= box.bottom;
      if (!inside) closeDialog();
    });
    document.addEventListener("visibilitychange", function () { if (document.hidden) stopCamera(); });
    window.addEventListener("pagehide", stopCamera);
    function fromHash() { if (location.hash === "#join") openDialog(); }
    window.addEventListener("hashchange", fromHash);
    fromHash();
  }
  if (document.readyState === "loading") document.addEventListener("DOMContentLoaded", setup);
  else setup();
})();
