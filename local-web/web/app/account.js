// The account settings panel: personalisation, lobbies this phone is linked
// to, signing out and deleting the account. Set up with the account record
// and the request function of the storage layer.
(function () {
  "use strict";
  function el(tag, attrs, text) {
    var node = document.createElement(tag);
    Object.keys(attrs || {}).forEach(function (k) { node.setAttribute(k, attrs[k]); });
    if (text) node.textContent = text;
    return node;
  }
  window.VelvaryAccount = {
    setup: function (container, account, actions) {
      container.textContent = "";
      var who = el("p", { class: "hint" }, account && account.username ? "Signed in as " + account.username + " on this phone." : "No character saved on this phone yet.");
      container.appendChild(who);
      var motion = el("label", { class: "check" });
      var box = el("input", { type: "checkbox", id: "reduce-motion" });
      box.checked = document.documentElement.dataset.motion === "reduce";
      box.addEventListener("change", function () {
        document.documentElement.dataset.motion = box.checked ? "reduce" : "";
      });
      motion.appendChild(box);
      motion.appendChild(document.createTextNode(" Fewer animations"));
      container.appendChild(motion);
      var row = el("div", { class: "actions column" });
      var lobbies = el("button", { class: "button", type: "button" }, "Disconnect lobbies");
      lobbies.addEventListener("click", function () { actions.disconnect(); });
      var out = el("button", { class: "button", type: "button" }, "Sign out");
      out.addEventListener("click", function () { actions.signOut(); });
      var del = el("button", { class: "button danger", type: "button" }, "Delete account");
      del.addEventListener("click", function () {
        if (window.confirm("Delete your character and everything this phone keeps for it?")) actions.remove();
      });
      row.appendChild(lobbies);
      row.appendChild(out);
      row.appendChild(del);
      container.appendChild(row);
    },
  };
})();
