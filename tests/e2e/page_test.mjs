// The dashboard page in headless Chromium over the test host (a served dashboard on a seeded
// journal): every panel renders, every button queues its command row, 503 shows "starting", the
// phone link turns the key into the cookie; screenshots of the main views in both languages.
//
//   node page_test.mjs <dashboard_host> <web folder> <screenshot folder>
import { spawn } from "node:child_process";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import readline from "node:readline";
import { createRequire } from "node:module";

const [hostExe, webDir, shotDir] = process.argv.slice(2);
const require = createRequire(import.meta.url);
let chromium;
try {
  ({ chromium } = require("playwright-core"));
} catch (e) {
  console.log("SKIP: playwright-core is not installed (scripts/install-deps.sh installs it)");
  process.exit(77);
}
const CHROMIUM = "/usr/bin/chromium";
if (!fs.existsSync(CHROMIUM)) {
  console.log("SKIP: /usr/bin/chromium is missing (scripts/install-deps.sh installs it)");
  process.exit(77);
}
fs.mkdirSync(shotDir, { recursive: true });

let failures = 0;
function check(cond, what) {
  if (cond) { console.log("ok   " + what); } else { failures++; console.log("FAIL " + what); }
}

// One running host: its port and its request channel.
async function startHost(args) {
  const root = fs.mkdtempSync(path.join(os.tmpdir(), "brontix-page-"));
  fs.cpSync(webDir, path.join(root, "web"), { recursive: true });
  const proc = spawn(hostExe, [root, ...args], { stdio: ["pipe", "pipe", "inherit"] });
  const lines = readline.createInterface({ input: proc.stdout });
  const queue = [];
  const waiters = [];
  lines.on("line", l => { if (waiters.length) waiters.shift()(l); else queue.push(l); });
  const next = () => new Promise(res => { if (queue.length) res(queue.shift()); else waiters.push(res); });
  const first = await next();
  const port = Number(first.split(" ")[1]);
  return {
    root, port, base: `http://127.0.0.1:${port}`,
    async ask(cmd) { proc.stdin.write(cmd + "\n"); return next(); },
    async commands() { return JSON.parse(await this.ask("commands")); },
    stop() { proc.stdin.end(); fs.rmSync(root, { recursive: true, force: true }); },
  };
}

async function waitFor(fn, what, ms = 8000) {
  const end = Date.now() + ms;
  for (;;) {
    const v = await fn();
    if (v) return v;
    if (Date.now() > end) { check(false, what + " (timed out)"); return null; }
    await new Promise(r => setTimeout(r, 100));
  }
}

const browser = await chromium.launch({
  executablePath: CHROMIUM,
  args: ["--headless", "--no-sandbox", "--disable-gpu", "--disable-background-networking",
         "--disable-component-update", "--disable-sync", "--no-first-run"],
});
const DESKTOP = { width: 1366, height: 900 };
const PHONE = { width: 390, height: 844 };
const outside = [];

async function openPage(host, viewport, extra) {
  const ctx = await browser.newContext({ viewport, deviceScaleFactor: 1, ...(extra || {}) });
  const page = await ctx.newPage();
  page.on("request", r => { if (!r.url().startsWith(host.base)) outside.push(r.url()); });
  page.on("pageerror", e => { failures++; console.log("FAIL page error: " + e.message); });
  return { ctx, page };
}

async function tab(page, name) {
  await page.click(`#tabs button[data-tab=${name}]`);
  await page.waitForTimeout(150);
}

async function lastCommand(host, kind) {
  return waitFor(async () => (await host.commands()).filter(c => c.kind === kind).pop(), "row " + kind);
}

// ---------------- Serbian, desktop: panels and buttons ----------------
{
  const host = await startHost(["--seed"]);
  const { ctx, page } = await openPage(host, DESKTOP);
  await page.goto(host.base + "/");
  await page.waitForSelector("body[data-state=ready]");
  check(await page.locator("#card-positions .pos").count() === 2, "two positions");
  check(await page.locator("#card-alerts .alert").count() === 1, "one mentor alert");
  check(await page.locator("#card-agents .agent").count() >= 13, "agent cards");
  const feed = await page.locator("#card-events").innerText();
  check(feed.includes("<b>nije markup</b> <script>"), "journal text shown as text");
  check(await page.locator("#card-events b:text('nije markup')").count() === 0, "no markup from the journal");
  check(await page.evaluate(() => window.__xss === undefined), "no script from the journal");
  check((await page.locator("#card-decision").innerText()).includes("XAUUSD"), "decision");
  check((await page.locator("#card-debate").innerText()).includes("Podrška na 2640"), "debate");
  check(await page.locator("#card-lessons li").count() === 2, "lessons");
  check((await page.locator("#card-news").innerText()).includes("FOMC"), "news");
  check((await page.locator("#card-watch").innerText()).includes("XAUUSD"), "watch");
  check((await page.locator("#banner").innerText()).includes("BTCUSD"), "blocked symbol banner");
  check((await page.locator("#k-ai").innerText()).includes("$0,53 / $2,00"), "AI spend in header");
  await page.screenshot({ path: path.join(shotDir, "sr-desktop-live.png"), fullPage: true });

  await tab(page, "history");
  check(await page.locator("#card-equity svg polyline").count() === 1, "equity curve");
  check(await page.locator("#card-trades tbody tr").count() === 24, "closed trades");
  check(await page.locator("#card-desks tbody tr").count() === 3, "desk statistics");
  check((await page.locator("#card-review").innerText()).includes("1"), "AI review");
  check((await page.locator("#card-discipline").innerText()).includes("+$25,00"), "discipline");
  check((await page.locator("#card-shadow").innerText()).includes("GBPUSD"), "watch shadows");
  check(await page.locator("#card-heatmap .c[title]").count() > 3, "heat map cells");
  check(await page.evaluate(() => { const i = document.querySelector("#card-weekly img"); return i && i.complete && i.naturalWidth === 2; }), "weekly report image");
  check(await page.locator("#card-backtest tbody tr").count() === 2, "backtest table");
  await page.screenshot({ path: path.join(shotDir, "sr-desktop-history.png"), fullPage: true });

  await tab(page, "sol");
  check((await page.locator("#card-sol").innerText()).includes("sol_snipe"), "paper panel");
  await tab(page, "settings");
  check(await page.locator("#card-settings .field").count() > 20, "settings fields");
  await page.screenshot({ path: path.join(shotDir, "sr-desktop-settings.png"), fullPage: true });
  await page.fill('#card-settings [data-field=risk_per_trade_pct] input', "1.5");
  await page.locator('#card-settings [data-field=risk_per_trade_pct] input').dispatchEvent("change");
  await page.click("#btn-save-settings");
  let row = await lastCommand(host, "settings");
  check(row && JSON.parse(row.result).fields.risk_per_trade_pct === 1.5, "settings change queued");
  await page.click('#card-settings [data-profile=umereno]');
  row = await waitFor(async () => (await host.commands()).find(c => c.result && c.result.includes("umereno")), "profile row");
  check(row && JSON.parse(row.result).profile === "umereno", "profile queued");

  await tab(page, "live");
  await page.click('#card-positions [data-ticket="501"] [data-act=close]');
  await page.click('#modal [data-share="0.5"]');
  await page.click("#modal .btn.danger");
  row = await lastCommand(host, "close");
  check(row && row.ticket === 501 && row.fraction === 0.5, "close half queued");
  await page.click('#card-positions [data-ticket="502"] [data-act=protect]');
  row = await lastCommand(host, "protect");
  check(row && row.ticket === 502, "protect queued");
  await page.click('#card-positions [data-ticket="501"] [data-act=lock]');
  await page.fill('#modal input[name=usd]', "40");
  await page.click("#modal .btn.primary");
  row = await lastCommand(host, "lock");
  check(row && row.ticket === 501 && JSON.parse(row.result).usd === 40, "lock queued");
  await page.click('#card-positions [data-ticket="501"] [data-act=exit]');
  await page.fill('#modal input[name=target]', "320");
  await page.fill('#modal input[name=step]', "20");
  await page.click("#modal .btn.primary");
  row = await lastCommand(host, "exit");
  check(row && JSON.stringify(JSON.parse(row.result)) === '{"target":320,"on":0,"min":100,"step":20}', "exit plan queued");
  await page.click('#card-positions [data-ticket="501"] [data-act=chart]');
  row = await waitFor(async () => (await host.commands()).filter(c => c.kind === "chart").length === 2, "chart queued");
  check(row, "chart queued");
  await page.waitForSelector("#modal.show img", { timeout: 5000 }).catch(() => null);
  check(await page.locator("#modal.show img").count() === 1, "chart image shown");
  await page.keyboard.press("Escape");
  await page.click('#card-alerts [data-action=take]');
  row = await lastCommand(host, "alert");
  check(row && JSON.parse(row.result).action === "take" && row.ticket === 501, "mentor answer queued");
  await page.click('#card-alerts [data-action=lock]');
  await page.fill('#modal input[name=usd]', "60");
  await page.click("#modal .btn.primary");
  row = await waitFor(async () => (await host.commands()).find(c => c.kind === "alert" && JSON.parse(c.result).action === "lock"), "mentor lock row");
  check(row && JSON.parse(row.result).usd === 60, "mentor lock with its amount queued");
  await page.click('#card-positions .help');
  check((await page.locator("#modal.show").innerText()).includes("Zaštiti: pomera stop"), "help opens");
  await page.keyboard.press("Escape");
  await page.click("#pause-switch");
  row = await waitFor(async () => (await host.commands()).find(c => c.result === '{"fields": {"paused": true}}'), "pause row");
  check(row, "pause queued");
  await page.click("#btn-closeall");
  await page.click("#modal .btn.danger");
  check(await lastCommand(host, "closeall"), "close all queued");
  await page.click("#btn-panic");
  await page.click("#modal .btn.danger");
  check(await lastCommand(host, "panic"), "emergency stop queued");

  // 503 while the journal is away: the page says it is starting, then recovers.
  await host.ask("break");
  await page.waitForSelector("body[data-state=starting]", { timeout: 8000 }).catch(() => null);
  check((await page.locator("#banner").innerText()).includes("Bot se pokreće"), "503 shows starting");
  await host.ask("fix");
  await page.waitForSelector("body[data-state=ready]", { timeout: 8000 }).catch(() => null);
  check(await page.evaluate(() => document.body.dataset.state) === "ready", "page recovers");
  await ctx.close();

  // Phone, Serbian.
  const phone = await openPage(host, PHONE, { isMobile: true, hasTouch: true });
  await phone.page.goto(host.base + "/");
  await phone.page.waitForSelector("body[data-state=ready]");
  await phone.page.screenshot({ path: path.join(shotDir, "sr-phone-live.png"), fullPage: true });
  await phone.page.screenshot({ path: path.join(shotDir, "sr-phone-top.png") });
  await tab(phone.page, "history");
  await phone.page.screenshot({ path: path.join(shotDir, "sr-phone-history.png"), fullPage: true });
  await phone.ctx.close();

  // The phone link through the tunnel: the key becomes the cookie, the address loses it.
  const tunnel = await openPage(host, PHONE, { extraHTTPHeaders: { "Cf-Ray": "abc123" } });
  const answers = [];
  tunnel.page.on("response", r => answers.push(r.status()));
  await tunnel.page.goto(host.base + "/?key=test-key-0123456789");
  await tunnel.page.waitForSelector("body[data-state=ready]", { timeout: 8000 }).catch(() => null);
  check(answers[0] === 303 && tunnel.page.url() === host.base + "/", "key link redirects to /");
  const cookies = await tunnel.ctx.cookies();
  check(cookies.some(c => c.name === "brontix_key" && c.value === "test-key-0123456789" && c.httpOnly && c.sameSite === "Strict"), "key cookie set");
  check(await tunnel.page.evaluate(() => document.body.dataset.state) === "ready", "tunnelled page works with the cookie");
  await tunnel.ctx.close();
  const stranger = await openPage(host, PHONE, { extraHTTPHeaders: { "Cf-Ray": "abc123" } });
  const res = await stranger.page.goto(host.base + "/");
  check(res.status() === 401 && (await stranger.page.innerText("body")).includes("Pristup odbijen"), "tunnel without key refused");
  await stranger.ctx.close();
  host.stop();
}

// ---------------- English: desktop and phone ----------------
{
  const host = await startHost(["--seed", "--lang", "en"]);
  const { ctx, page } = await openPage(host, DESKTOP);
  await page.goto(host.base + "/");
  await page.waitForSelector("body[data-state=ready]");
  const text = await page.locator("body").textContent();
  check(text.includes("Open positions") && text.includes("EMERGENCY STOP"), "English page texts");
  await page.screenshot({ path: path.join(shotDir, "en-desktop-live.png"), fullPage: true });
  await tab(page, "history");
  check((await page.locator("#card-trades").textContent()).includes("Closed trades"), "English history");
  await page.screenshot({ path: path.join(shotDir, "en-desktop-history.png"), fullPage: true });
  await tab(page, "settings");
  await page.screenshot({ path: path.join(shotDir, "en-desktop-settings.png"), fullPage: true });
  await ctx.close();
  const phone = await openPage(host, PHONE, { isMobile: true, hasTouch: true });
  await phone.page.goto(host.base + "/");
  await phone.page.waitForSelector("body[data-state=ready]");
  await phone.page.screenshot({ path: path.join(shotDir, "en-phone-live.png"), fullPage: true });
  await phone.page.screenshot({ path: path.join(shotDir, "en-phone-top.png") });
  await tab(phone.page, "settings");
  await phone.page.screenshot({ path: path.join(shotDir, "en-phone-settings.png") });
  await phone.ctx.close();
  host.stop();
}

// ---------------- a fresh journal: onboarding and empty panels ----------------
{
  const host = await startHost([]);
  const { ctx, page } = await openPage(host, DESKTOP);
  await page.goto(host.base + "/");
  await page.waitForSelector("body[data-state=ready]");
  check(await page.locator("#card-onboard:not([hidden])").count() === 1, "onboarding on a fresh journal");
  check((await page.locator("#card-positions").innerText()).includes("Nema otvorenih pozicija"), "empty positions");
  check(!(await page.locator("main").innerText()).includes("null"), "no null shown on empty panels");
  await page.screenshot({ path: path.join(shotDir, "sr-desktop-fresh.png"), fullPage: true });
  await page.click('#card-onboard [data-profile=mirno]');
  const row = await waitFor(async () => (await host.commands()).find(c => c.kind === "settings"), "onboarding row");
  check(row && JSON.parse(row.result).fields.onboarded === true, "onboarding profile queued");
  await ctx.close();
  host.stop();
}

check(outside.length === 0, "no outside requests" + (outside.length ? ": " + outside.join(", ") : ""));
await browser.close();
console.log(failures ? `${failures} check(s) failed` : "all checks passed");
process.exit(failures ? 1 : 0);
