// A phone joins the local room in headless Chromium: a wrong code first,
// then the right one typed in lower case and sent with Enter, a seat on
// this phone, and after a reload the server's copy of the same profile.
// Prints "joined <profile id>" on success.
// Usage: node join_room.mjs NODE_MODULES CHROMIUM BASE_URL ROOM_CODE
import { createRequire } from "node:module";
import { join } from "node:path";

const [nodeModules, chromiumPath, base, code] = process.argv.slice(2);
const require = createRequire(join(nodeModules, "noop.js"));
const { chromium } = require("playwright-core");

const problems = [];
const posts = [];
const browser = await chromium.launch({ executablePath: chromiumPath, headless: true, args: ["--no-sandbox"] });
let profileId = null;
try {
  const context = await browser.newContext({ viewport: { width: 360, height: 740 }, isMobile: true, hasTouch: true });
  const page = await context.newPage();
  page.on("pageerror", (e) => problems.push(`page error: ${e.message}`));
  page.on("request", (r) => { if (r.method() === "POST") posts.push(new URL(r.url()).pathname); });

  await page.goto(`${base}/mobile`, { waitUntil: "networkidle" });
  const form = await page.evaluate(() => {
    const f = document.getElementById("room-form");
    return {
      code: !!f && !!f.querySelector("input[name=code]"),
      username: !!f && !!f.querySelector("input[name=username]"),
      remember: !!f && !!f.querySelector("input[type=checkbox]#join-remember"),
      scan: !!document.getElementById("qr-open"),
    };
  });
  if (!form.code || !form.username || !form.remember || !form.scan) problems.push(`join form incomplete: ${JSON.stringify(form)}`);

  // A code that opens no room.
  const wrong = code === "ZZZZZZ" ? "YYYYYY" : "ZZZZZZ";
  await page.fill("#room-form input[name=code]", wrong);
  await page.press("#room-form input[name=code]", "Enter");
  await page.waitForFunction(() => /No room/.test(document.getElementById("join-status").textContent), null, { timeout: 10000 })
    .catch(() => problems.push(`no refusal for a wrong code: ${posts}`));

  await page.fill("#room-form input[name=code]", code.toLowerCase());
  await page.fill("#room-form input[name=username]", "Ada");
  await page.check("#join-remember");
  await page.press("#room-form input[name=code]", "Enter");
  await page.waitForSelector("#join-pending:not([hidden])", { timeout: 10000 })
    .catch(async () => problems.push(`not waiting after the join: ${await page.textContent("#join-status")}`));
  const profileAt = posts.indexOf("/api/profiles");
  const joinAt = posts.lastIndexOf("/api/local-room/join");
  if (profileAt < 0 || joinAt < profileAt) problems.push(`the profile was not sent before the join: ${posts}`);

  await page.click("#phone-seat");
  await page.waitForSelector("#room-view:not([hidden])", { timeout: 20000 })
    .catch(async () => problems.push(`no seat: ${await page.textContent("#seat-status")}`));
  profileId = await page.evaluate(() => JSON.parse(localStorage.getItem("velvary.profile")).id);

  await page.reload({ waitUntil: "networkidle" });
  await page.waitForFunction((id) => document.body.dataset.serverProfile === id, profileId, { timeout: 10000 })
    .catch(() => problems.push("the profile was not read back after the reload"));
  const after = await page.evaluate(() => ({
    room: !document.getElementById("room-view").hidden,
    name: document.getElementById("room-player-name").textContent,
  }));
  if (!after.room) problems.push("the room view is gone after the reload");
  if (after.name !== "Ada") problems.push(`the room shows ${after.name}`);
} finally {
  await browser.close();
}
if (problems.length) {
  console.log(problems.join("\n"));
  process.exit(1);
}
console.log(`joined ${profileId}`);
