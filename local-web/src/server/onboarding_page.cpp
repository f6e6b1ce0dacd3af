/*
 * Holds the setup page as one string, whose script runs the exchange from the browser. Its steps
 * share three values: ticket, game and expired. With a ticket in the fragment, claim() posts to
 * /api/onboarding at once; without one, expired starts true and a click sends claim() through
 * /api/onboarding/reconnect first for a new ticket. If no game is known after that, claim() fills
 * the picker and returns, and the next click stores the choice and calls claim() again. Failures
 * go through fail(), which shows the button for another try.
 */
#include "velvary/local_web/server/onboarding.hpp"

namespace velvary::local_web {

namespace {

// One fixed document: the ticket arrives in the fragment, which never
// reaches a server, and leaves the address bar at once.
constexpr std::string_view page = R"HTML(<!doctype html>
<html lang="en">
<head>
<meta charset="utf-8">
<meta name="viewport" content="width=device-width, initial-scale=1">
<meta name="referrer" content="no-referrer">
<title>Ready for your game | Velvary</title>
<link rel="stylesheet" href="/web/site.css">
<style>
body{margin:0;background:#10111c;color:#f4f3fa;font:18px system-ui,sans-serif}
main{max-width:560px;margin:15vh auto 0;padding:24px}
p{color:#b6b4ca;line-height:1.6}
h1{font-size:40px;margin:8px 0 16px}
button{background:#a797ff;color:#171126;border:0;border-radius:12px;font:inherit;padding:14px 22px;cursor:pointer}
button:disabled{opacity:.5;cursor:default}
select{font:inherit;padding:10px;border-radius:12px;margin:0 0 16px;display:block}
[hidden]{display:none!important}
</style>
</head>
<body>
<main>
<div class="brand">Velvary</div>
<h1 id="title">Getting your game ready.</h1>
<p id="status" role="status" aria-live="polite">Connecting to your lobby…</p>
<label id="picker" hidden>Game <select id="games"></select></label>
<button id="action" type="button" hidden></button>
</main>
<script>
(() => {
  const title = document.getElementById('title');
  const status = document.getElementById('status');
  const picker = document.getElementById('picker');
  const games = document.getElementById('games');
  const action = document.getElementById('action');
  const fragment = new URLSearchParams(location.hash.slice(1));
  let ticket = fragment.get('ticket');
  let game = fragment.get('game');
  history.replaceState(null, '', location.pathname);
  let expired = !ticket;
  const post = (path, body) => fetch(path, {
    method: 'POST',
    headers: {'Content-Type': 'application/json', 'X-Velvary-Host': '1'},
    body: JSON.stringify(body),
  });
  const fail = (text) => {
    status.textContent = text;
    action.textContent = expired ? 'Reconnect to Velvary' : 'Try again';
    action.disabled = false;
    action.hidden = false;
  };
  async function claim() {
    action.hidden = true;
    try {
      if (expired) {
        const reply = await post('/api/onboarding/reconnect', {});
        if (!reply.ok) return fail('Could not reconnect. Keep Velvary open and try again.');
        const data = await reply.json();
        ticket = data.ticket;
        if (!game && typeof data.game === 'string') game = data.game;
        expired = false;
        if (!game) {
          games.replaceChildren();
          for (const g of data.games || []) {
            const option = document.createElement('option');
            option.value = g.id;
            option.textContent = g.title;
            games.append(option);
          }
          picker.hidden = false;
          action.textContent = 'Get this game ready';
          action.disabled = games.options.length === 0;
          action.hidden = false;
          status.textContent = games.options.length === 0
            ? 'No downloadable games are available on this computer.'
            : 'Choose a game. No account needed.';
          return;
        }
      }
      if (!/^[0-9a-f]{32}$/.test(ticket || '')) return fail('Open Velvary to start setup again.');
      const reply = await post('/api/onboarding', {ticket, game: game || null});
      if (reply.status === 403 || reply.status === 410) expired = true;
      if (!reply.ok) {
        if (reply.status === 422) return fail('This game is not available in this version of Velvary. Update the app and try again.');
        if (expired) return fail('This setup link expired. Reconnect to continue.');
        return fail('Your lobby has not confirmed the game yet. Keep Velvary open and try again.');
      }
      picker.hidden = true;
      if (game) {
        title.textContent = 'Your game is up next.';
        status.textContent = 'Return to Velvary. Your game is first in the download queue. The lobby shows its progress. Connect your controller and press Play when it is ready.';
      } else {
        title.textContent = 'Your lobby is ready.';
        status.textContent = 'Return to Velvary and connect your controllers.';
      }
    } catch (error) {
      fail(String(error && error.message || error));
    }
  }
  action.addEventListener('click', () => {
    if (!picker.hidden) game = games.value;
    claim();
  });
  if (ticket) {
    claim();
  } else {
    title.textContent = 'Set up your next game.';
    status.textContent = 'Connect to your running lobby to choose a game.';
    action.textContent = 'Connect to Velvary';
    action.hidden = false;
  }
})();
</script>
</body>
</html>
)HTML";

}  // namespace

// The view points into a string literal, so it stays valid for the whole run and nothing is
// copied. The script relies on reply codes: 403 and 410 set expired, so the next click fetches a
// new ticket but keeps a game already chosen; 422 reports an unavailable game; other failures keep
// the ticket for a plain retry. A ticket must be exactly 32 lowercase hex digits, so one of 31 is
// refused before /api/onboarding is called. A missing game is sent as null and ends in the lobby
// message. claim() hides the button first, so a second click cannot start a parallel request.
std::string_view onboarding_page_html() { return page; }

}  // namespace velvary::local_web
