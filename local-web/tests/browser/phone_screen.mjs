// A game's phone screen in headless Chromium: the page the web server serves
// under /play/, its script's link to the game and a message each way.
// Prints "echoed <text>" once the page showed the game's answer.
// Usage: node phone_screen.mjs NODE_MODULES CHROMIUM BASE_URL PAGE_PATH PROFILE
import { createRequire } from "node:module";
import { join } from "node:path";

const [nodeModules, chromiumPath, base, pagePath, profile] = process.argv.slice(2);
const require = createRequire(join(nodeModules, "noop.js"));
const { chromium } = require("playwright-core");

const problems = [];
const browser = await chromium.launch({ executablePath: chromiumPath, headless: true, args: ["--no-sandbox"] });
try {
  const page = await (await browser.newContext({ viewport: { width: 360, height: 740 } })).newPage();
  page.on("pageerror", (e) => problems.push(`page error: ${e.message}`));
  await page.goto(base + pagePath, { waitUntil: "load" });
  const names = await page.evaluate(() => ({ profile: Velvary.profile, game: Velvary.game }));
  if (names.profile !== profile || names.game !== "quiz") problems.push(`the script read ${JSON.stringify(names)}`);
  await page.waitForFunction(() => document.body.dataset.status === "connected", null, { timeout: 15000 })
    .catch(async () => problems.push(`not connected: ${await page.evaluate(() => document.body.dataset.status)}`));
  await page.waitForFunction(() => document.body.dataset.got !== undefined, null, { timeout: 30000 })
    .catch(() => problems.push("the game's answer never reached the page"));
  const got = await page.evaluate(() => document.body.dataset.got);
  if (problems.length === 0) console.log(`echoed ${got}`);
} finally {
  await browser.close();
}
if (problems.length > 0) {
  for (const p of problems) console.log(p);
  process.exit(1);
}
