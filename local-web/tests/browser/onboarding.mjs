// First-run onboarding in headless Chromium: the page opened without a
// ticket connects to the lobby, offers the catalogue's games, and claims the
// one the host picks. Prints what the page showed at each step as JSON.
// Usage: node onboarding.mjs NODE_MODULES CHROMIUM BASE_URL
import { createRequire } from "node:module";
import { join } from "node:path";

const [nodeModules, chromiumPath, base] = process.argv.slice(2);
const require = createRequire(join(nodeModules, "noop.js"));
const { chromium } = require("playwright-core");

const problems = [];
const steps = {};
const browser = await chromium.launch({ executablePath: chromiumPath, headless: true, args: ["--no-sandbox"] });
try {
  const page = await (await browser.newContext()).newPage();
  page.on("pageerror", (e) => problems.push(`page error: ${e.message}`));
  const read = () => page.evaluate(() => ({
    title: document.getElementById("title").textContent,
    status: document.getElementById("status").textContent,
    button: document.getElementById("action").hidden ? null : document.getElementById("action").textContent,
    disabled: document.getElementById("action").disabled,
    picker: !document.getElementById("picker").hidden,
    games: [...document.querySelectorAll("#games option")].map((o) => [o.value, o.textContent]),
    address: location.href,
  }));

  // A stale ticket in the fragment: the claim is refused and the fragment is gone.
  await page.goto(`${base}/onboarding#ticket=${"0".repeat(32)}&game=starfall`);
  await page.waitForFunction(() => !document.getElementById("action").hidden);
  steps.stale = await read();

  await page.goto(`${base}/onboarding`);
  await page.waitForFunction(() => document.getElementById("action").textContent === "Connect to Velvary");
  steps.waiting = await read();

  await page.click("#action");
  await page.waitForFunction(() => !document.getElementById("picker").hidden);
  steps.choosing = await read();

  await page.selectOption("#games", "starfall");
  await page.click("#action");
  await page.waitForFunction(() => document.getElementById("title").textContent === "Your game is up next."
    || !document.getElementById("action").hidden, null, { timeout: 15000 });
  steps.claimed = await read();
} catch (e) {
  problems.push(`failed: ${e.message}`);
} finally {
  await browser.close();
}
console.log(JSON.stringify({ problems, steps }));
