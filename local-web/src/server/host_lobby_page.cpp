#include "velvary/local_web/server/host_lobby.hpp"

namespace velvary::local_web {

namespace {

constexpr std::string_view page = R"HTML(<!doctype html>
<html lang="en">
<head>
<meta charset="utf-8">
<meta name="viewport" content="width=device-width, initial-scale=1">
<title>Lobby · Velvary</title>
<link rel="stylesheet" href="/web/site.css">
<style>
body{margin:0;background:#0e1020;color:#f1f0fa;font:18px Outfit,system-ui,sans-serif}
main{max-width:680px;margin:0 auto;padding:32px 20px}
h1{font-size:36px;margin:28px 0 12px}
a{color:#b8a6ff}
button,select{font:inherit;color:#f1f0fa;background:#252339;border:1px solid #54506b;border-radius:12px;padding:14px 20px;margin:6px 8px 6px 0}
button:hover:not(:disabled),select:hover{background:#473c78}
button:focus-visible,select:focus-visible{outline:3px solid #a991ff;outline-offset:2px}
button:disabled{opacity:.5}
label{display:block;margin:16px 0 4px}
#status{min-height:2.6em;margin-top:20px}
[hidden]{display:none!important}
</style>
</head>
<body>
<main>
<a href="/">Velvary</a>
<section id="recovery" hidden>
<h1>Your lobby closed</h1>
<p>Your party is still here. Try the lobby again, or return to your paused game.</p>
<button type="button" data-action="retry">Retry lobby</button>
<button type="button" data-action="resume">Resume game</button>
<button type="button" data-action="quit">End Velvary</button>
</section>
<section id="choice">
<h1>Choose your lobby</h1>
<p>Use the bundled lobby or an installed replacement. Changes apply the next time you open Velvary.</p>
<label for="lobby">Lobby</label>
<select id="lobby"></select>
<button type="button" id="save">Save</button>
</section>
<p id="status" role="status" aria-live="polite"></p>
</main>
<script>
(() => {
  const status = document.getElementById('status');
  const select = document.getElementById('lobby');
  const save = document.getElementById('save');
  const headers = {'Content-Type': 'application/json', 'X-Velvary-Host': '1'};
  const texts = {retry: 'Restarting your lobby…', resume: 'Returning to your game…', quit: 'Velvary ended.'};
  const failed = 'Could not apply that change. Try again.';
  if (new URLSearchParams(location.search).has('recovery')) document.getElementById('recovery').hidden = false;
  async function load() {
    try {
      const reply = await fetch('/api/host/lobby', {headers: {'X-Velvary-Host': '1'}});
      if (!reply.ok) {
        status.textContent = 'Lobby selection is available when launched from the installed app.';
        save.disabled = true;
        return;
      }
      const data = await reply.json();
      for (const choice of data.choices) {
        const option = document.createElement('option');
        option.value = choice.id;
        option.textContent = choice.title;
        if (choice.id === data.selected) option.selected = true;
        select.append(option);
      }
    } catch (error) {
      status.textContent = String(error && error.message || error);
      save.disabled = true;
    }
  }
  async function send(path, body, success) {
    try {
      const reply = await fetch(path, {method: 'POST', headers, body: JSON.stringify(body)});
      status.textContent = reply.ok ? success : failed;
    } catch (error) {
      status.textContent = String(error && error.message || error);
    }
  }
  save.addEventListener('click', () => send('/api/host/lobby', {id: select.value}, 'Saved. Restart Velvary to use this lobby.'));
  for (const button of document.querySelectorAll('[data-action]')) {
    button.addEventListener('click', () => {
      const action = button.dataset.action;
      if (action === 'quit' && !confirm('End Velvary for everyone?')) return;
      send('/api/host/recovery', {action}, texts[action]);
    });
  }
  load();
})();
</script>
</body>
</html>
)HTML";

}  // namespace

std::string_view host_lobby_page_html() { return page; }

}  // namespace velvary::local_web
