// Opens the app page and a documentation page in headless Chromium at a
// phone's size and reports what a player would hit: console errors, failed
// requests, fonts that did not load, a page wider than the screen.
// Usage: node app_page.mjs NODE_MODULES CHROMIUM BASE_URL SCREENSHOT.png
import { createRequire } from "node:module";
import { join } from "node:path";

const [nodeModules, chromiumPath, base, screenshot] = process.argv.slice(2);
const require = createRequire(join(nodeModules, "noop.js"));
const { chromium } = require("playwright-core");

const problems = [];
const browser = await chromium.launch({ executablePath: chromiumPath, headless: true, args: ["--no-sandbox"] });
try {
  const context = await browser.newContext({ viewport: { width: 360, height: 740 }, deviceScaleFactor: 1, isMobile: true, hasTouch: true });
  const page = await context.newPage();
  page.on("console", (m) => { if (m.type() === "error") problems.push(`console error: ${m.text()}`); });
  page.on("pageerror", (e) => problems.push(`page error: ${e.message}`));
  page.on("requestfailed", (r) => problems.push(`request failed: ${r.url()} ${r.failure()?.errorText}`));
  page.on("response", (r) => { if (r.status() >= 400) problems.push(`status ${r.status()}: ${r.url()}`); });

  await page.goto(`${base}/mobile`, { waitUntil: "networkidle" });
  const facts = await page.evaluate(async () => {
    await document.fonts.ready;
    const visible = (id) => { const n = document.getElementById(id); return !!n && n.offsetParent !== null && !n.hidden; };
    const o = location.origin;
    return {
      joinVisible: visible("join-view"),
      codeVisible: visible("room-code"),
      scanVisible: visible("qr-open"),
      roomHidden: !visible("room-view"),
      width: document.documentElement.scrollWidth,
      outfit: document.fonts.check("16px Outfit"),
      bungee: document.fonts.check("16px Bungee"),
      jsQR: typeof window.jsQR === "function",
      pixelFont: await new FontFace("VelvaryPixel", "url(/web/fonts/ark-pixel-16px-latin.ttf)").load().then(
        (f) => f.status, (e) => `failed: ${e}`),
      accepts: [
        window.VelvaryQr.acceptedUrl(`${o}/?r=ABC234`),
        window.VelvaryQr.acceptedUrl(`${o}/session/abc/`),
        window.VelvaryQr.acceptedUrl("https://cloud.velvary.example/mobile"),
      ],
      refuses: [
        window.VelvaryQr.acceptedUrl(`${o}/?r=abc234`),
        window.VelvaryQr.acceptedUrl(`${o}/?r=ABC134`),
        window.VelvaryQr.acceptedUrl("http://elsewhere.example/mobile"),
        window.VelvaryQr.acceptedUrl(o.replace("//", "//user:pw@") + "/mobile"),
        window.VelvaryQr.acceptedUrl(`${o}/session/a/b`),
      ],
    };
  });
  if (!facts.joinVisible || !facts.codeVisible || !facts.scanVisible) problems.push("the join screen is not shown");
  if (!facts.roomHidden) problems.push("the room view shows before joining");
  if (facts.width > 360) problems.push(`the page is ${facts.width}px wide on a 360px screen`);
  if (!facts.outfit || !facts.bungee) problems.push(`fonts not loaded: outfit=${facts.outfit} bungee=${facts.bungee}`);
  if (!facts.jsQR) problems.push("jsQR did not load");
  if (facts.pixelFont !== "loaded") problems.push(`the pixel font did not load: ${facts.pixelFont}`);
  if (facts.accepts.some((x) => !x)) problems.push(`scanner refused a sign-in address: ${facts.accepts}`);
  if (facts.refuses.some((x) => x)) problems.push(`scanner accepted a foreign address: ${facts.refuses}`);

  await page.screenshot({ path: screenshot });

  // A code typed in lower case is shown in upper case; a bad one is explained, not sent.
  await page.fill("#room-code", "ab1");
  const typed = await page.inputValue("#room-code");
  if (typed !== "AB1") problems.push(`room code shown as ${typed}`);
  await page.fill("#join-name", "Ada");
  await page.click("#join-button");
  const said = await page.textContent("#join-status");
  if (!/six letters/.test(said || "")) problems.push(`no explanation for a short code: ${said}`);

  // The character editor paints a pixel and the chip follows it.
  await page.click("#tab-character");
  const canvas = page.locator("#pixel-canvas");
  const box = await canvas.boundingBox();
  await canvas.click({ position: { x: box.width / 2, y: 3 } });
  await page.click("#profile-save");
  const saved = await page.evaluate(() => JSON.parse(localStorage.getItem("velvary.profile")));
  const painted = saved && JSON.parse(saved.avatar).px.filter((p) => p !== null).length;
  if (painted !== 1) problems.push(`the saved avatar has ${painted} painted pixels, not 1`);
  if (!saved || saved.username !== "Ada") problems.push("the saved profile lost its name");

  const docs = await context.newPage();
  docs.on("console", (m) => { if (m.type() === "error") problems.push(`docs console error: ${m.text()}`); });
  docs.on("pageerror", (e) => problems.push(`docs page error: ${e.message}`));
  await docs.goto(`${base}/docs/protocol`, { waitUntil: "networkidle" });
  if ((await docs.getAttribute("body", "data-local")) !== "true") problems.push("the docs page is not marked local");
} finally {
  await browser.close();
}
if (problems.length) {
  console.log(problems.join("\n"));
  process.exit(1);
}
console.log("app page ok");
