// Documentation pages: the menu toggle on small screens, and the section
// anchors scrolled into view when the page or its fragment changes.
(function () {
  "use strict";
  function setup() {
    var toggle = document.querySelector(".docs-menu-toggle");
    var nav = document.getElementById("docs-nav");
    if (toggle && nav) {
      toggle.addEventListener("click", function () {
        var open = nav.classList.toggle("open");
        toggle.setAttribute("aria-expanded", open ? "true" : "false");
      });
    }
    function showAnchor() {
      if (!location.hash) return;
      var target = document.getElementById(decodeURIComponent(location.hash.slice(1)));
      if (target) target.scrollIntoView({ block: "start" });
    }
    window.addEventListener("hashchange", showAnchor);
    showAnchor();
  }
  if (document.readyState === "loading") document.addEventListener("DOMContentLoaded", setup);
  else setup();
})();
