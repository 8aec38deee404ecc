// The dashboard page in headless Chromium over the test host (a served dashboard on a seeded
// journal): every panel renders, every button queues its command row and shows its answer, the
// refresh keeps what the user has open, an old terminal picture is said to be old, 503 shows
// "starting", the phone link turns the key into the cookie; then the real worker on the simulated
// terminal in English through start-up, trades, every command kind and refusals, with no Serbian
// text left on the page; screenshots of the main views in both languages.
//
//   node page_test.mjs <dashboard_host> <web folder> <screenshot folder> [<brontix>]
import { spawn } from "node:child_process";
import fs from "node:fs";
import net from "node:net";
import os from "node:os";
import path from "node:path";
import readline from "node:readline";
import zlib from "node:zlib";
import { createRequire } from "node:module";

const [hostExe, webDir, shotDir, workerExe] = process.argv.slice(2);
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

// The host, the worker and the page all run at one fixed moment, a Wednesday 10:00 UTC that moves
// at real speed, whatever the machine's date: the desks trade on no weekend, and "today" on the
// page is the journal's today. Kept when a parent set it already.
const TEST_MOMENT = Date.UTC(2026, 11, 16, 10, 0, 0);
const CLOCK_ENV = "BRONTIX_TEST_CLOCK_OFFSET";
if (process.env[CLOCK_ENV] === undefined) {
  process.env[CLOCK_ENV] = String(Math.floor((TEST_MOMENT - Date.now()) / 1000));
}
const CLOCK_OFFSET_MS = Number(process.env[CLOCK_ENV]) * 1000;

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
    root, port, base: `http://127.0.0.1:${port}`, pid: proc.pid,
    async ask(cmd) { proc.stdin.write(cmd + "\n"); return next(); },
    async commands() { return JSON.parse(await this.ask("commands")); },
    stop() { proc.stdin.end(); fs.rmSync(root, { recursive: true, force: true }); },
  };
}

// How long a condition that the page, the host or the worker brings about may take on a busy
// machine; conditions are waited for, never a fixed time.
const SLOW = 30000;

async function waitFor(fn, what, ms = SLOW) {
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
  // The page's Date reads the same moment as the host and the worker.
  await ctx.addInitScript(offset => {
    const RealDate = Date;
    class TestDate extends RealDate {
      constructor(...args) { if (args.length) super(...args); else super(RealDate.now() + offset); }
      static now() { return RealDate.now() + offset; }
    }
    globalThis.Date = TestDate;
  }, CLOCK_OFFSET_MS);
  const page = await ctx.newPage();
  page.on("request", r => { if (!r.url().startsWith(host.base)) outside.push(r.url()); });
  page.on("pageerror", e => { failures++; console.log("FAIL page error: " + e.message); });
  return { ctx, page };
}

async function tab(page, name) {
  await page.click(`#tabs button[data-tab=${name}]`);
  await page.waitForSelector(`#tab-${name}.active`);
}

// Waits until the banner holds (or no longer holds) a text.
async function bannerWith(page, text, present) {
  return waitFor(async () => (await page.locator("#banner").innerText()).includes(text) === present, "banner " + text);
}

// The welcome card updates in place: keyboard focus on a profile button survives two refreshes.
async function welcomeKeepsFocus(page) {
  await page.focus("#card-onboard [data-profile=mirno]");
  await page.evaluate(() => { window.__welcome = document.activeElement; });
  await page.waitForTimeout(4500);
  check(await page.evaluate(() => document.activeElement === window.__welcome && window.__welcome.isConnected &&
    document.activeElement.dataset.profile === "mirno"), "focus in the welcome card survives the refresh");
}

async function lastCommand(host, kind) {
  return waitFor(async () => (await host.commands()).filter(c => c.kind === kind).pop(), "row " + kind);
}
// The newest row of `kind` queued after row `after`.
async function newRow(host, kind, after) {
  return waitFor(async () => (await host.commands()).filter(c => c.kind === kind && c.id > after).pop(), "new row " + kind);
}
async function lastId(host) {
  return (await host.commands()).reduce((m, c) => Math.max(m, c.id), 0);
}
// Queues `n` command rows from the page, as other tabs or the chat would.
async function queueOthers(page, n) {
  await page.evaluate(async n => {
    for (let i = 0; i < n; i++) await fetch("/api/protect", { method: "POST", headers: { "Content-Type": "application/json" }, body: JSON.stringify({ ticket: 502 }) });
  }, n);
}
// The text of the answer line `sel` once its status is `status`, or "".
async function answerText(page, sel, status) {
  await page.waitForSelector(`${sel}[data-status=${status}]`, { timeout: SLOW }).catch(() => null);
  return page.locator(`${sel}[data-status=${status}]`).first().innerText({ timeout: 1000 }).catch(() => "");
}
// A PNG of one colour, `w` × `h` pixels.
function png(w, h) {
  const chunk = (type, data) => {
    const len = Buffer.alloc(4); len.writeUInt32BE(data.length);
    const td = Buffer.concat([Buffer.from(type), data]);
    const crc = Buffer.alloc(4); crc.writeUInt32BE(zlib.crc32(td) >>> 0);
    return Buffer.concat([len, td, crc]);
  };
  const head = Buffer.alloc(13);
  head.writeUInt32BE(w, 0); head.writeUInt32BE(h, 4); head[8] = 8; head[9] = 2;
  const row = Buffer.concat([Buffer.from([0]), Buffer.alloc(w * 3, 0x80)]);
  const raw = Buffer.concat(Array.from({ length: h }, () => row));
  return Buffer.concat([Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]), chunk("IHDR", head),
    chunk("IDAT", zlib.deflateSync(raw)), chunk("IEND", Buffer.alloc(0))]);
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
  const zeros = await page.evaluate(() => [money(-0.004, true), money(0.004, true), cls(-0.004), money(-0.006, true), cls(-0.006)].join("|"));
  check(zeros.replace(/,/g, ".") === "$0.00|$0.00||−$0.01|bad", "a value that rounds to zero has no sign and no colour");
  check((await page.locator("#card-decision").innerText()).includes("XAUUSD"), "decision");
  check((await page.locator("#card-debate").innerText()).includes("Podrška na 2640"), "debate");
  check(await page.locator("#card-lessons li").count() === 2, "lessons");
  check((await page.locator("#card-news").innerText()).includes("FOMC"), "news");
  check((await page.locator("#card-watch").innerText()).includes("XAUUSD"), "watch");
  // A channel reading is laid out with its units and the symbol's digits, not dumped.
  const watch = await page.locator('#card-watch [data-key="w-range-EURUSD"]').innerText({ timeout: 3000 }).catch(() => "");
  check(watch.includes("68.3 %") && watch.includes("1.08715 – 1.09320") && watch.includes("EMA 1.09086") &&
    watch.includes("do proboja 0.00123") && !/1\.0908582|pct:|dir:/.test(watch), "watch reading laid out: " + JSON.stringify(watch));
  check((await page.locator("#banner").innerText()).includes("BTCUSD"), "blocked symbol banner");
  check((await page.locator("#k-ai").innerText()).includes("$0,53 / $2,00"), "AI spend in header");
  await page.screenshot({ path: path.join(shotDir, "sr-desktop-live.png"), fullPage: true });

  await tab(page, "history");
  check(await page.locator("#card-equity svg polyline").count() === 1, "equity curve");
  check(await page.locator("#card-trades tbody tr").count() === 24, "closed trades");
  check(await page.locator("#card-desks tbody tr").count() === 3, "desk statistics");
  check((await page.locator("#card-review").innerText()).includes("1"), "AI review");
  // The hand close made $10 where the bot's exit would have made $35: closing by hand cost $25.
  const delta = page.locator('#card-discipline [data-key=delta]');
  check((await delta.innerText({ timeout: 3000 }).catch(() => "")) === "−$25,00" && await delta.getAttribute("class", { timeout: 3000 }).catch(() => "") === "bad", "discipline says what closing by hand cost");
  check((await page.locator("#card-shadow").innerText()).includes("GBPUSD"), "watch shadows");
  check(await page.locator("#card-heatmap .c[title]").count() > 3, "heat map cells");
  await waitFor(() => page.evaluate(() => { const i = document.querySelector("#card-weekly img"); return i && i.complete && i.naturalWidth === 2; }), "weekly report image");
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
  // The answer of the row the page sent shows beside the form.
  const answer = '#card-settings #settings-answer';
  await waitFor(async () => await page.locator(answer + '[data-status=pending]').count() === 1, "settings answer awaited");
  await host.ask(`finish ${row.id} done risk_per_trade_pct: 1.0 → 1.5`);
  await page.waitForSelector(answer + '[data-status=done]', { timeout: SLOW }).catch(() => null);
  check((await page.locator(answer).innerText().catch(() => "")).includes("1.0 → 1.5"), "settings answer shown");
  // A refused setting says so and the field shows the live value again.
  const risk = '#card-settings [data-field=risk_per_trade_pct]';
  await page.fill(risk + ' input', "7");
  await page.locator(risk + ' input').dispatchEvent("change");
  await page.click("#btn-save-settings");
  row = await waitFor(async () => (await host.commands()).find(c => c.kind === "settings" && c.result.includes("7")), "refused settings row");
  await host.ask(`finish ${row.id} error risk_per_trade_pct: najviše 5`);
  await page.waitForSelector(answer + '[data-status=error]', { timeout: SLOW }).catch(() => null);
  check((await page.locator(answer).innerText().catch(() => "")).includes("najviše 5"), "refusal shown beside the form");
  await waitFor(async () => await page.locator(risk + ' input').inputValue() === "1", "refused field shows the live value");
  await waitFor(async () => await page.locator(risk + '.changed').count() === 0, "refused field loses its changed mark");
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
  // The chart of the row the page sent, not an earlier chart of the same ticket.
  await page.click('#card-positions [data-ticket="501"] [data-act=chart]');
  row = await waitFor(async () => (await host.commands()).filter(c => c.kind === "chart")[1], "chart queued");
  check(row, "chart queued");
  await page.waitForTimeout(2500);
  check(await page.locator("#modal.show img").count() === 0, "no earlier chart while the new one is drawn");
  fs.copyFileSync(path.join(host.root, "data/reports/trade-501.png"), path.join(host.root, "data/reports/trade-501-new.png"));
  await host.ask(`finish ${row.id} done trade-501-new.png`);
  await page.waitForSelector("#modal.show img", { timeout: SLOW }).catch(() => null);
  check((await page.locator("#modal.show img").getAttribute("src").catch(() => "")) === "/reports/trade-501-new.png", "the new chart shown");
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
  check(await page.locator("#modal.show .row button").allInnerTexts().then(t => t.join("|")) === "Zatvori", "a read-only dialog's button is Zatvori");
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

  // The 2 s refresh updates in place: an opened "detalji", a selection and the nodes stay.
  await page.click("#card-decision details summary");
  await page.evaluate(() => {
    const t = document.querySelector("#card-events .ev .text");
    const r = document.createRange(); r.selectNodeContents(t);
    getSelection().removeAllRanges(); getSelection().addRange(r);
    window.__feed = document.querySelector("#card-events .feed");
    window.__row = document.querySelector("#card-positions [data-ticket='501']");
  });
  const selected = await page.evaluate(() => getSelection().toString());
  await page.waitForTimeout(4500);
  check(await page.locator("#card-decision details[open]").count() === 1, "opened details stay open");
  check(selected && await page.evaluate(() => getSelection().toString()) === selected, "selection survives the refresh");
  check(await page.evaluate(() => window.__feed === document.querySelector("#card-events .feed") &&
    window.__row === document.querySelector("#card-positions [data-ticket='501']")), "cards update in place");

  // Events and closed trades name desks as the team cards do.
  const feedText = await page.locator("#card-events").innerText();
  check(feedText.includes("Opseg") && !/\baggr\b/.test(feedText), "events show desk names");
  await tab(page, "history");
  const deskCells = await page.locator("#card-trades tbody tr td:last-child").allInnerTexts();
  check(deskCells.includes("Opseg") && deskCells.includes("Trend") && !deskCells.includes("range"), "closed trades show desk names");
  await tab(page, "live");

  // An old terminal picture is said to be old, and the note goes once it is fresh again.
  await host.ask("age 45");
  await bannerWith(page, "Podaci nisu sveži", true);
  check(/Podaci nisu sveži: poslednja slika terminala je od pre 4\d s\./.test(await page.locator("#banner").innerText()), "old picture shows its age");
  await host.ask("age 0");
  await bannerWith(page, "Podaci nisu sveži", false);
  check(!(await page.locator("#banner").innerText()).includes("Podaci nisu sveži"), "fresh picture has no age note");

  // 503 while the journal is away: the page says it is starting, then recovers.
  await host.ask("break");
  await page.waitForSelector("body[data-state=starting]", { timeout: SLOW }).catch(() => null);
  check((await page.locator("#banner").innerText()).includes("Bot se pokreće"), "503 shows starting");
  await host.ask("fix");
  await page.waitForSelector("body[data-state=ready]", { timeout: SLOW }).catch(() => null);
  check(await page.evaluate(() => document.body.dataset.state) === "ready", "page recovers");
  await ctx.close();

  // Phone, Serbian.
  const phone = await openPage(host, PHONE, { isMobile: true, hasTouch: true });
  await phone.page.goto(host.base + "/");
  await phone.page.waitForSelector("body[data-state=ready]");
  await phone.page.screenshot({ path: path.join(shotDir, "sr-phone-live.png"), fullPage: true });
  await phone.page.screenshot({ path: path.join(shotDir, "sr-phone-top.png") });
  check(await phone.page.locator("#k-pos").isVisible() && (await phone.page.locator("#k-pos").innerText()).startsWith("2"), "positions count on the phone");
  await tab(phone.page, "history");
  await phone.page.screenshot({ path: path.join(shotDir, "sr-phone-history.png"), fullPage: true });
  await phone.ctx.close();

  // Closed trades on the UTC clock whatever the browser's zone: the time alone today, with the
  // date otherwise.
  const state = await (await fetch(host.base + "/api/state")).json();
  for (const timezoneId of ["Etc/GMT+12", "Etc/GMT-12"]) {
    const zoned = await openPage(host, DESKTOP, { timezoneId });
    await zoned.page.goto(host.base + "/");
    await zoned.page.waitForSelector("body[data-state=ready]");
    await tab(zoned.page, "history");
    const cells = await zoned.page.locator("#card-trades tbody tr td:first-child").allInnerTexts();
    const day = t => new Intl.DateTimeFormat("en-CA", { timeZone: "UTC" }).format(t);
    const today = day(new Date(Date.now() + CLOCK_OFFSET_MS));
    const wrong = state.trades.filter((t, i) => {
      const at = new Date(t.closed_at.replace(" ", "T") + "Z");
      const hm = new Intl.DateTimeFormat("en-GB", { timeZone: "UTC", hour: "2-digit", minute: "2-digit", hourCycle: "h23" }).format(at);
      const shown = cells[i] || "";
      const dated = /\d{1,2}\.\d{1,2}\./.test(shown);
      return !shown.endsWith(hm) || dated !== (day(at) !== today);
    });
    check(cells.length === state.trades.length && wrong.length === 0, "closed trades on UTC in " + timezoneId +
      (wrong.length ? ": " + wrong.map(t => t.closed_at).join(", ") : ""));
    await zoned.ctx.close();
  }

  // The phone link through the tunnel: the key becomes the cookie, the address loses it.
  const tunnel = await openPage(host, PHONE, { extraHTTPHeaders: { "Cf-Ray": "abc123" } });
  const answers = [];
  tunnel.page.on("response", r => answers.push(r.status()));
  await tunnel.page.goto(host.base + "/?key=test-key-0123456789");
  await tunnel.page.waitForSelector("body[data-state=ready]", { timeout: SLOW }).catch(() => null);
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

// ---------------- every answer where the user acted, no blind second click ----------------
{
  const host = await startHost(["--seed"]);
  const { ctx, page } = await openPage(host, DESKTOP);
  await page.goto(host.base + "/");
  await page.waitForSelector("body[data-state=ready]");

  // An answer is followed by its row's id, however many rows came after it.
  let before = await lastId(host);
  await page.click('#card-positions [data-ticket="501"] [data-act=close]');
  await page.click('#modal [data-share="0.5"]');
  await page.click("#modal .btn.danger");
  const close = await newRow(host, "close", before);
  await queueOthers(page, 12);
  await host.ask(`finish ${(close || {}).id} done zatvoreno 0.10 lota`);
  check((await answerText(page, `#card-positions [data-answer="${(close || {}).id}"]`, "done")).includes("zatvoreno 0.10 lota"),
    "a position's answer shows when twelve rows came after it");
  await tab(page, "settings");
  const risk = '#card-settings [data-field=risk_per_trade_pct] input';
  await page.fill(risk, "1.5");
  await page.locator(risk).dispatchEvent("change");
  before = await lastId(host);
  await page.click("#btn-save-settings");
  const settings = await newRow(host, "settings", before);
  await queueOthers(page, 12);
  await host.ask(`finish ${(settings || {}).id} error Najviše otvorenih pozicija: najviše 10; sačuvano: Rizik po trejdu = 1.5`);
  const partly = await answerText(page, "#settings-answer", "error");
  check(partly.includes("najviše 10") && partly.includes("sačuvano: Rizik po trejdu = 1.5"),
    "a settings answer shows when twelve rows came after it, with what was saved: " + partly);
  // Every settings control has a name that a screen reader says.
  const aria = await page.locator("#card-settings").ariaSnapshot();
  const controls = aria.split("\n").filter(l => /^\s*- (spinbutton|textbox|combobox|switch|checkbox)\b/.test(l));
  const unnamed = controls.filter(l => !/^\s*- \w+ "[^"]+"/.test(l));
  check(controls.length > 20 && unnamed.length === 0, `settings controls have names (${controls.length - unnamed.length} of ${controls.length})`);
  await tab(page, "live");

  // A mentor answer, and then the outcome of the command that carries it out, on the mentor card;
  // Enter in the amount field sends it.
  before = await lastId(host);
  await page.click('#card-alerts [data-action=lock]');
  await page.fill('#modal input[name=usd]', "500");
  await page.press('#modal input[name=usd]', "Enter");
  const alertRow = await newRow(host, "alert", before);
  check(alertRow && JSON.parse(alertRow.result).usd === 500, "Enter in the amount field sends the lock");
  await waitFor(async () => await page.locator("#card-alerts [data-status=pending]").count() === 1, "the mentor card waits for the answer");
  const follow = JSON.parse(await page.evaluate(() => fetch("/api/lock", { method: "POST", headers: { "Content-Type": "application/json" },
    body: JSON.stringify({ ticket: 501, usd: 500 }) }).then(r => r.text())));
  await host.ask(`finish ${(alertRow || {}).id} done mentor: lock – komanda #${follow.id}`);
  await page.waitForSelector(`#card-alerts [data-answer="${follow.id}"][data-status=pending]`, { timeout: SLOW }).catch(() => null);
  await host.ask(`finish ${follow.id} error profit je ispod 500$`);
  check((await answerText(page, `#card-alerts [data-answer="${follow.id}"]`, "error")).includes("profit je ispod 500$"),
    "the refusal of the mentor's lock shows on the mentor card");
  // Close all and the emergency stop answer under the header.
  for (const [button, kind, answer] of [["#btn-closeall", "closeall", "zatvaranje 2 pozicija zatraženo"], ["#btn-panic", "panic", "HITNO: pauza + zatvaranje 2 pozicija"]]) {
    before = await lastId(host);
    await page.click(button);
    await page.click("#modal .btn.danger");
    const row = await newRow(host, kind, before);
    await host.ask(`finish ${(row || {}).id} done ${answer}`);
    check((await answerText(page, `#header-answer [data-answer="${(row || {}).id}"]`, "done")).includes(answer), kind + " answers under the header");
  }
  // An alert of a position that has closed offers no action on it, and can be put away.
  await host.ask("drop 501");
  await waitFor(async () => await page.locator('#card-alerts [data-action=dismiss]').count() === 1, "closed position's alert can be dismissed");
  check(await page.locator('#card-alerts [data-action=take], #card-alerts [data-action=lock]').count() === 0, "closed position's alert has no actions");
  before = await lastId(host);
  await page.click('#card-alerts [data-action=dismiss]');
  const dismissed = await newRow(host, "alert", before);
  check(dismissed && JSON.parse(dismissed.result).action === "ignore", "dismissing queues the alert's ignore");

  // Dialogs take the focus, keep it and give it back.
  await page.focus("#btn-closeall");
  await page.keyboard.press("Enter");
  await page.waitForSelector("#modal.show");
  const inDialog = () => page.evaluate(() => document.getElementById("modal").contains(document.activeElement));
  let kept = await inDialog();
  for (let i = 0; i < 5; i++) { await page.keyboard.press("Tab"); kept = kept && await inDialog(); }
  await page.keyboard.press("Shift+Tab");
  kept = kept && await inDialog();
  await page.keyboard.press("Escape");
  check(kept && await page.evaluate(() => document.activeElement.id) === "btn-closeall", "the dialog takes, keeps and gives back the focus");

  // The history's "now" is the equity the header shows.
  await tab(page, "history");
  const header = await page.locator("#k-equity").innerText();
  const now = await page.locator("#card-equity .kv span:nth-child(4)").innerText().catch(() => "");
  check(now.startsWith(header + " "), `history's now is the header's equity: ${now} / ${header}`);
  await tab(page, "live");

  // A busy server is not a starting bot: the figures stay.
  await page.route("**/api/state", r => r.fulfill({ status: 503, contentType: "text/plain; charset=utf-8", body: "Server busy" }));
  await page.waitForSelector("body[data-state=busy]", { timeout: SLOW }).catch(() => null);
  const busy = await page.locator("#banner").innerText();
  check(busy.includes("Tabla je zauzeta") && !busy.includes("pokreće") && await page.locator("#k-equity").innerText() === header, "busy server said as such: " + busy);
  await page.unroute("**/api/state");
  await page.waitForSelector("body[data-state=ready]", { timeout: SLOW }).catch(() => null);

  // While the bot hangs, a sent close says so and takes no second click; after its time-out the
  // page says that it may still be carried out, and it is never sent again by itself.
  const closes502 = async () => (await host.commands()).filter(c => c.kind === "close" && c.ticket === 502).length;
  const had = await closes502();
  process.kill(host.pid, "SIGSTOP");
  const closeBtn = '#card-positions [data-ticket="502"] [data-act=close]';
  await page.click(closeBtn);
  await page.click('#modal [data-share="0.5"]');
  await page.click("#modal .btn.danger");
  const shown = await page.locator(closeBtn).innerText();
  const second = await page.click(closeBtn, { timeout: 1000 }).then(() => "clicked", () => "refused");
  check(shown === "Šaljem…" && await page.locator(closeBtn).isDisabled() && second === "refused", `a sent close says Šaljem… and takes no second click: ${shown} ${second}`);
  const late = await answerText(page, '#card-positions [data-ticket="502"] .answer', "timeout");
  check(late.startsWith("Bot nije odgovorio na vreme"), "the time-out is said on the card: " + late);
  check(!(await page.locator(closeBtn).isDisabled()), "the action can be sent again by hand after the time-out");
  process.kill(host.pid, "SIGCONT");
  await page.waitForSelector("body[data-state=ready]", { timeout: SLOW }).catch(() => null);
  // The request that reached the server before its time-out is carried out once, never twice.
  for (const end = Date.now() + 5000; Date.now() < end && await closes502() === had;) await new Promise(r => setTimeout(r, 100));
  check(await closes502() - had <= 1, "the timed-out close was not sent twice");
  await ctx.close();

  // Phone: a loss stays on one line, the closed trades fit the width, and a chart fits the screen.
  const phone = await openPage(host, PHONE, { isMobile: true, hasTouch: true });
  await phone.page.goto(host.base + "/");
  await phone.page.waitForSelector("body[data-state=ready]");
  before = await lastId(host);
  await phone.page.click('#card-positions [data-ticket="502"] [data-act=chart]');
  const chart = await newRow(host, "chart", before);
  fs.writeFileSync(path.join(host.root, "data/reports/trade-502-wide.png"), png(1200, 40));
  await host.ask(`finish ${(chart || {}).id} done trade-502-wide.png`);
  await phone.page.waitForSelector("#modal.show img", { timeout: SLOW }).catch(() => null);
  const img = await phone.page.evaluate(() => new Promise(res => {
    const i = document.querySelector("#modal.show img");
    if (!i) { res(null); return; }
    const done = () => res({ right: i.getBoundingClientRect().right, nw: i.naturalWidth });
    if (i.complete) done(); else i.onload = done;
  }));
  check(img && img.nw === 1200 && img.right <= PHONE.width, "a wide chart fits the phone's screen: " + JSON.stringify(img));
  await phone.page.keyboard.press("Escape");
  await tab(phone.page, "history");
  const over = await phone.page.evaluate(() => [...document.querySelectorAll("#tab-history .scroll")].map(b => b.scrollWidth - b.clientWidth));
  check(over.length > 3 && over.every(o => o <= 0), "closed trades and the other tables fit the phone's width: " + over.join(" "));
  // A signed amount squeezed to no width at all still keeps its sign beside its figure.
  const squeezed = () => phone.page.evaluate(() => {
    const cells = [...document.querySelectorAll("header .v, section.tab.active td, section.tab.active .pnl, section.tab.active .kv span")]
      .filter(c => c.children.length === 0 && /^[−+]\$/.test(c.textContent));
    const broken = [];
    for (const c of cells) {
      const was = [c.style.display, c.style.width];
      c.style.display = "inline-block"; c.style.width = "1px";
      const r = document.createRange(); r.selectNodeContents(c);
      if (new Set([...r.getClientRects()].map(x => Math.round(x.top))).size > 1) broken.push(c.textContent);
      [c.style.display, c.style.width] = was;
    }
    return { n: cells.length, broken };
  });
  const onHistory = await squeezed();
  await tab(phone.page, "live");
  const onLive = await squeezed();
  check(onHistory.n > 10 && onLive.n >= 2 && !onHistory.broken.length && !onLive.broken.length,
    "a signed amount never breaks after its sign: " + JSON.stringify([onHistory, onLive]));
  await tab(phone.page, "history");
  await phone.page.screenshot({ path: path.join(shotDir, "sr-phone-history.png"), fullPage: true });
  await phone.ctx.close();
  host.stop();
}

// A phone without the key gets the refusal in the interface language.
async function refusalText(base) {
  const r = await fetch(base + "/", { headers: { "Cf-Ray": "abc123" } });
  return r.status + " " + await r.text();
}

// ---------------- English: desktop and phone ----------------
{
  const host = await startHost(["--seed", "--many", "--lang", "en"]);
  const { ctx, page } = await openPage(host, DESKTOP);
  await page.goto(host.base + "/");
  await page.waitForSelector("body[data-state=ready]");
  const text = await page.locator("body").textContent();
  check(text.includes("Open positions") && text.includes("EMERGENCY STOP"), "English page texts");
  check(await refusalText(host.base) === "401 Access denied. Open the link you received on Telegram.", "refusal page in English");
  await host.ask("age 7300");
  await bannerWith(page, "Data is not fresh", true);
  check((await page.locator("#banner").innerText()).includes("Data is not fresh: the last terminal picture is 2 h old."), "old picture's age in English");
  await page.screenshot({ path: path.join(shotDir, "en-desktop-stale.png") });
  await host.ask("age 0");
  await page.screenshot({ path: path.join(shotDir, "en-desktop-live.png"), fullPage: true });
  await tab(page, "history");
  check((await page.locator("#card-trades").textContent()).includes("Closed trades"), "English history");
  check(/Trades\s*1,258\b/.test(await page.locator("#card-stats").innerText()), "counts with thousands separators");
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

  // On a slow link (64 kbit/s) the figures come, and before them the page speaks the language it
  // had last time.
  const slow = await openPage(host, DESKTOP);
  await slow.page.goto(host.base + "/");
  await slow.page.waitForSelector("body[data-state=ready]");
  const cdp = await slow.ctx.newCDPSession(slow.page);
  await cdp.send("Network.enable");
  await cdp.send("Network.emulateNetworkConditions", { offline: false, latency: 150, downloadThroughput: 8000, uploadThroughput: 8000 });
  await slow.page.goto(host.base + "/", { waitUntil: "domcontentloaded" });
  const early = await slow.page.evaluate(() => [document.querySelector("#tabs button[data-tab=history]").textContent, document.body.dataset.state || "none"]);
  check(early[0] === "History" && early[1] !== "ready", "before the first state the page speaks its last language: " + early.join(" "));
  await slow.page.waitForSelector("body[data-state=ready]", { timeout: 120000 }).catch(() => null);
  check(await slow.page.evaluate(() => document.body.dataset.state) === "ready" && (await slow.page.locator("#k-equity").innerText()) !== "–",
    "figures arrive on a slow link");
  await slow.ctx.close();
  host.stop();
}

// ---------------- a fresh journal: onboarding and empty panels ----------------
{
  const host = await startHost([]);
  const { ctx, page } = await openPage(host, DESKTOP);
  await page.goto(host.base + "/");
  await page.waitForSelector("body[data-state=ready]");
  check(await page.locator("#card-onboard:not([hidden])").count() === 1, "onboarding on a fresh journal");
  await welcomeKeepsFocus(page);
  check((await page.locator("#card-positions").innerText()).includes("Nema otvorenih pozicija"), "empty positions");
  check(!(await page.locator("main").innerText()).includes("null"), "no null shown on empty panels");
  await page.screenshot({ path: path.join(shotDir, "sr-desktop-fresh.png"), fullPage: true });
  await page.click('#card-onboard [data-profile=mirno]');
  const row = await waitFor(async () => (await host.commands()).find(c => c.kind === "settings"), "onboarding row");
  check(row && JSON.parse(row.result).fields.onboarded === true, "onboarding profile queued");
  // The answer to the profile shows on the welcome card.
  await waitFor(async () => await page.locator("#card-onboard [data-status=pending]").count() === 1, "the welcome card waits for the profile's answer");
  await host.ask(`finish ${(row || {}).id} done profil MIRNO; Rizik po trejdu = 0.5`);
  check((await answerText(page, `#card-onboard [data-answer="${(row || {}).id}"]`, "done")).includes("profil MIRNO"), "the profile's answer shows on the welcome card");
  await ctx.close();
  host.stop();
}

// ---------------- the real worker in English on the simulated terminal ----------------
// Start-up, trades, every command kind (refusals included) and the AI as the worker runs it
// (no key: off). Every text on every tab must have its English form.
const SERBIAN_WORDS = ["je", "nije", "sa", "za", "od", "se", "na", "ili", "pozicij\\w*", "zatvor\\w*",
  "pokrenut", "spreman", "pratim", "čuvam", "zahtev\\w*", "podešavanj\\w*", "greška", "komand\\w*",
  "tim", "timovi", "trejd\\w*", "urađeno", "čekam", "kupi", "prodaj", "nema", "ulaz", "izlaz", "cilj",
  "korak", "odbijen\\w*", "sačuvan\\w*", "balans", "zaključa\\w*", "zaštit\\w*", "ručno", "pola", "celu"];
const SERBIAN = new RegExp("[čćžšđČĆŽŠĐ]|\\b(?:" + SERBIAN_WORDS.join("|") + ")\\b", "i");
async function serbianLines(page) {
  const lines = [];
  for (const name of ["live", "history", "settings"]) {
    await tab(page, name);
    const text = await page.evaluate(() => document.querySelector("header").innerText + "\n" +
      document.getElementById("banner").innerText + "\n" + document.querySelector("section.tab.active").innerText);
    for (const l of text.split("\n")) if (SERBIAN.test(l)) lines.push(name + ": " + l.trim());
  }
  await tab(page, "live");
  return [...new Set(lines)];
}
if (workerExe && fs.existsSync(workerExe)) {
  const root = fs.mkdtempSync(path.join(os.tmpdir(), "brontix-worker-"));
  fs.cpSync(webDir, path.join(root, "web"), { recursive: true });
  fs.copyFileSync(workerExe, path.join(root, "brontix"));
  fs.chmodSync(path.join(root, "brontix"), 0o755);
  const port = await new Promise(res => { const srv = net.createServer(); srv.listen(0, "127.0.0.1", () => { const p = srv.address().port; srv.close(() => res(p)); }); });
  fs.writeFileSync(path.join(root, "config.yaml"), `lang: en
magic: 7000
symbols: [EURUSD, XAUUSD]
journal_path: data/journal.db
risk:
  risk_per_trade_pct: 0.5
  max_risk_per_trade_pct: 1.0
  daily_loss_limit_pct: 50
  max_drawdown_pct: 90
  max_open_positions: 6
  max_trades_per_day: 100
  no_new_trades_friday_after_utc: 24
  close_friday_at_utc: 24
  close_before_weekend: false
  holidays_enabled: false
  max_spread_atr_ratio: 0.5
  min_sl_atr: 0.1
  max_sl_atr: 10
  min_reward_risk: 1.0
  mentor_enabled: true
desks:
  devize:
    enabled: true
    name: DEVIZE
    role: Povlačenje uz trend
    slot: scalper
    magic: 7001
    strategy: momentum
    symbols: [EURUSD, XAUUSD, GBPUSD, USDJPY]
    params: {sl_atr: 1.0, tp_atr: 2.0}
    sessions: [[0, 24]]
    max_hold_min: 1
    poll_seconds: 1
    ai_review: false
    max_open: 6
    max_trades_per_day: 100
    max_spread_atr: 0.5
grok: {enabled: true, max_daily_api_usd: 2.0}
mt5: {enabled: true, backend: sim}
sim: {seed: 11, always_open: true, history_days: 3}
dashboard: {port: ${port}, phone_link: false}
`);
  const env = Object.fromEntries(Object.entries(process.env).filter(([k]) => !k.startsWith("TELEGRAM_") && !k.startsWith("XAI_")));
  const worker = spawn(path.join(root, "brontix"), ["--worker"], { cwd: root, env, stdio: "ignore" });
  process.on("exit", () => { try { worker.kill("SIGKILL"); } catch (e) { /* gone */ } });
  const base = `http://127.0.0.1:${port}`;
  const kinds = new Set();  // kinds of the command rows the worker has answered
  const stateOf = async () => {
    try {
      const r = await fetch(base + "/api/state");
      const st = r.ok ? await r.json() : null;
      if (st) for (const c of st.commands) if (c.status !== "pending") kinds.add(c.kind);
      return st;
    } catch (e) { return null; }
  };
  // Before the first closed trade the page welcomes the user; the welcome card keeps the focus.
  const early = await waitFor(stateOf, "worker answers", 120000);
  if (early && !early.onboarded) {
    const { ctx, page } = await openPage({ base }, DESKTOP);
    await page.goto(base + "/");
    await page.waitForSelector("body[data-state=ready]");
    if (await page.locator("#card-onboard:not([hidden])").count()) await welcomeKeepsFocus(page);
    await ctx.close();
  } else console.log("note: the worker traded before the welcome card could be checked");
  const live = await waitFor(async () => { const st = await stateOf(); return st && st.positions.length > 0 && st.trades.length > 0 ? st : null; }, "worker trading", 240000);
  if (live) {
    const host = { base };
    const { ctx, page } = await openPage(host, DESKTOP);
    await page.goto(base + "/");
    await page.waitForSelector("body[data-state=ready]");
    const answered = () => waitFor(async () => { const st = await stateOf(); return st && st.commands.every(c => c.status !== "pending"); }, "every command answered", 60000);
    check(await refusalText(base) === "401 Access denied. Open the link you received on Telegram.", "worker's refusal page in English");
    // The AI without its key: said to be off, and why, where the AI is described.
    check((await page.locator("#card-agents #ai-off").innerText({ timeout: 3000 }).catch(() => "")).includes("The AI team is not running: XAI_API_KEY"), "AI off and why on the team card");
    check((await page.locator('#card-agents [data-agent=analyst] .t').innerText({ timeout: 3000 }).catch(() => "")) === "not working – the AI team is off", "an AI card says it does not work");
    // Risk and exec are rule code: they work without the AI.
    const ruleCards = await page.locator('#card-agents [data-agent=risk], #card-agents [data-agent=exec]').allInnerTexts();
    check(ruleCards.length === 2 && ruleCards.every(t => !/not working|\boff\b/.test(t)), "risk and exec are not said to be off: " + ruleCards.join(" | "));
    // Each position card's reason in English ("momentum on M1").
    const reasons = (await page.locator("#card-positions .pos .meta").allInnerTexts()).filter(t => /^\w+ \w+ M\d+$/.test(t));
    check(reasons.length > 0 && reasons.every(r => /^momentum on M1$/.test(r)), "position reasons translated: " + reasons.join(" | "));
    // Settings: one refused, one saved, a profile.
    await tab(page, "settings");
    check((await page.locator("#ai-switch-note").innerText({ timeout: 3000 }).catch(() => "")).includes("XAI_API_KEY"), "the AI switch says the AI does not run");
    // A settings switch answers Space and Enter.
    const sw = '#card-settings [data-field=mentor_enabled] [role=switch]';
    const was = await page.getAttribute(sw, "aria-checked");
    await page.focus(sw);
    const focused = await page.evaluate(s => document.activeElement === document.querySelector(s), sw);
    await page.keyboard.press("Space");
    const afterSpace = await waitFor(async () => { const v = await page.getAttribute(sw, "aria-checked"); return v !== was ? v : null; }, "Space toggles the switch", 5000);
    await page.keyboard.press("Enter");
    const back = await waitFor(async () => await page.getAttribute(sw, "aria-checked") === was, "Enter toggles it back", 5000);
    check(was && afterSpace && back, "settings switch toggles with Space and Enter: " + [was, focused, afterSpace].join(" "));
    await page.click("#btn-undo-settings");
    const risk = '#card-settings [data-field=risk_per_trade_pct]';
    await page.fill(risk + ' input', "7");
    await page.locator(risk + ' input').dispatchEvent("change");
    await page.click("#btn-save-settings");
    await page.waitForSelector('#settings-answer[data-status=error]', { timeout: SLOW }).catch(() => null);
    check((await page.locator("#settings-answer").innerText().catch(() => "")).startsWith("Refused:"), "worker's refusal beside the form");
    check(await page.locator(risk + ' input').inputValue() === "0.5", "refused field back to the worker's value");
    // A change saved in part says what was saved and what was refused.
    await page.fill(risk + ' input', "0.9");
    await page.locator(risk + ' input').dispatchEvent("change");
    const most = '#card-settings [data-field=max_open_positions] input';
    await page.fill(most, "99");
    await page.locator(most).dispatchEvent("change");
    const partAt = await page.evaluate(() => settingsSent ? settingsSent.id : 0);
    await page.click("#btn-save-settings");
    await waitFor(() => page.evaluate(at => settingsSent && settingsSent.id > at && settingsSent.status === "error", partAt), "partly saved answer", SLOW);
    const part = await page.locator("#settings-answer").innerText().catch(() => "");
    check(part.startsWith("Refused:") && part.includes("saved: Risk per trade") && part.includes("0.9") && !SERBIAN.test(part),
      "a partly saved change says what was saved: " + part);
    await waitFor(async () => await page.locator(risk + ' input').inputValue() === "0.9", "the saved part shows in its field");
    await page.fill(risk + ' input', "0.6");
    await page.locator(risk + ' input').dispatchEvent("change");
    await page.click("#btn-save-settings");
    await page.waitForSelector('#settings-answer[data-status=done]', { timeout: SLOW }).catch(() => null);
    check((await page.locator("#settings-answer").innerText().catch(() => "")).startsWith("Saved:"), "worker's answer beside the form");
    await page.click('#card-settings [data-profile=umereno]');
    await answered();
    // The long answer to a profile reaches the page in whole items, every one translated.
    const profileAnswer = await waitFor(async () => {
      const t = await page.locator("#settings-answer[data-status=done]").innerText({ timeout: 1000 }).catch(() => "");
      return t.includes("MODERATE") ? t : null;
    }, "profile answer", 20000) || "";
    check(profileAnswer.startsWith("Saved: profile MODERATE") && !SERBIAN.test(profileAnswer) &&
      (!profileAnswer.includes("…") || /; … #\d+$/.test(profileAnswer)), "profile answer whole and translated: " + profileAnswer);
    // Every position command on a live position, and the mentor answer.
    await tab(page, "live");
    // The pause switch answers Space and Enter.
    await page.focus("#pause-switch");
    await page.keyboard.press("Space");
    await waitFor(async () => await page.getAttribute("#pause-switch", "aria-checked") === "true", "Space pauses", 30000);
    await page.keyboard.press("Enter");
    await waitFor(async () => await page.getAttribute("#pause-switch", "aria-checked") === "false", "Enter resumes", 30000);
    // The worker closes each position after its minute: every action takes the newest position
    // that it holds at that moment, and waits for one while there is none.
    const onLive = (act) => waitFor(async () => {
      const st = await stateOf();
      if (!st || !st.positions.length) return null;
      const ticket = st.positions.reduce((a, b) => (b.ticket > a.ticket ? b : a)).ticket;
      const sel = `#card-positions [data-ticket="${ticket}"] [data-act=${act}]`;
      return page.click(sel, { timeout: 3000 }).then(() => sel, () => null);
    }, "a live position for " + act, 120000);
    // Each position command's answer shows where the user acted: "Done: …" or "Refused: …",
    // agreeing with the row the worker wrote.
    let lastAnswer = 0;
    const answerShown = async what => {
      const a = await waitFor(() => page.evaluate(after => {
        const els = [...document.querySelectorAll("#card-positions [data-answer]")].filter(e => Number(e.dataset.answer) > after && e.dataset.status !== "pending");
        const e = els.pop();
        return e ? { id: Number(e.dataset.answer), status: e.dataset.status, text: e.innerText, inCard: !!e.closest(".pos") } : null;
      }, lastAnswer), what + " answer shown", 60000);
      if (!a) return;
      lastAnswer = a.id;
      const row = ((await stateOf()) || { commands: [] }).commands.find(c => c.id === a.id) || {};
      check(a.status === row.status && a.text.startsWith(a.status === "done" ? "Done: " : "Refused: ") && a.text.endsWith(" #" + a.id) &&
        !SERBIAN.test(a.text), what + " answer: " + a.text);
    };
    await onLive("protect");
    await answerShown("protect");
    await onLive("lock");
    await page.fill('#modal input[name=usd]', "40");
    await page.click("#modal .btn.primary");
    await answerShown("lock");
    await onLive("exit");
    await page.fill('#modal input[name=target]', "320");
    await page.fill('#modal input[name=step]', "20");
    await page.click("#modal .btn.primary");
    await answerShown("exit plan");
    await onLive("chart");
    await page.waitForSelector("#modal.show img", { timeout: SLOW }).catch(() => null);
    check(await page.locator("#modal.show img").count() === 1, "worker's chart shown");
    // The chart at its own size, with a "Close" button.
    const size = await page.evaluate(() => new Promise(res => {
      const i = document.querySelector("#modal.show img");
      if (!i) { res({ w: 0, nw: 0 }); return; }
      const done = () => res({ w: i.clientWidth, nw: i.naturalWidth });
      if (i.complete) done(); else i.onload = done;
    }));
    check(size.nw > 460 && size.w === size.nw, "chart at full size: " + JSON.stringify(size));
    check(await page.locator("#modal.show .row button").allInnerTexts().then(t => t.join("|")) === "Close", "chart dialog's button is Close");
    await page.screenshot({ path: path.join(shotDir, "en-desktop-worker-chart.png") });
    await page.keyboard.press("Escape");
    await onLive("close");
    await page.click('#modal [data-share="0.5"]');
    await page.click("#modal .btn.danger");
    await answerShown("close half");
    await answered();
    await page.evaluate(() => fetch("/api/alert", { method: "POST", headers: { "Content-Type": "application/json" }, body: JSON.stringify({ id: 999999, action: "ignore", ticket: 0 }) }));
    await page.evaluate(t => fetch("/api/protect", { method: "POST", headers: { "Content-Type": "application/json" }, body: JSON.stringify({ ticket: t }) }), 987654321);
    await page.waitForTimeout(1000);
    await page.click("#btn-closeall");
    await page.click("#modal .btn.danger");
    await page.waitForTimeout(1500);
    await page.click("#btn-panic");
    await page.click("#modal .btn.danger");
    await page.waitForTimeout(1500);
    const everyKind = ["settings", "close", "protect", "lock", "exit", "chart", "alert", "closeall", "panic"];
    await waitFor(async () => { await stateOf(); return everyKind.every(k => kinds.has(k)); }, "every command kind answered", 60000);
    check(everyKind.every(k => kinds.has(k)), "every command kind ran: " + [...kinds].join(" "));
    check(/AI team\s*off/.test(await page.locator("#card-stats").innerText()), "AI shown as the worker runs it");
    // Event rows name their symbol once.
    const evTexts = await page.locator("#card-events .ev .text").allInnerTexts();
    const alertTexts = await page.locator("#card-alerts .alert > div:first-child").allInnerTexts();
    const twice = evTexts.concat(alertTexts).filter(t => /^([A-Z]{6})\b\W*\1\b/.test(t));
    check(evTexts.length > 0 && twice.length === 0, "event rows and mentor alerts name the symbol once" + (twice.length ? ": " + twice.slice(0, 3).join(" | ") : ""));
    check(evTexts.some(t => /^[A-Z]{6}: /.test(t)), "event rows keep their symbol");
    await tab(page, "history");
    check((await page.locator("#card-weekly").innerText()).includes("The report arrives on Mondays from 06:00 UTC."), "weekly report's day and hour");
    await tab(page, "live");
    const left = await serbianLines(page);
    check(left.length === 0, "no Serbian text on the English page" + (left.length ? ":\n    " + left.join("\n    ") : ""));
    await page.screenshot({ path: path.join(shotDir, "en-desktop-worker.png"), fullPage: true });
    await tab(page, "history");
    await page.screenshot({ path: path.join(shotDir, "en-desktop-worker-history.png"), fullPage: true });
    await ctx.close();
    const phone = await openPage(host, PHONE, { isMobile: true, hasTouch: true });
    await phone.page.goto(base + "/");
    await phone.page.waitForSelector("body[data-state=ready]");
    await phone.page.screenshot({ path: path.join(shotDir, "en-phone-worker.png"), fullPage: true });
    // List boxes stay inside their card on a phone and wrap between items.
    await tab(phone.page, "settings");
    const boxes = await phone.page.evaluate(() => [...document.querySelectorAll("#card-settings textarea")].map(t => ({
      over: t.getBoundingClientRect().right - t.closest(".card").getBoundingClientRect().right, value: t.value })));
    check(boxes.length > 0 && boxes.every(b => b.over <= 0), "list boxes inside the card on a phone: " + boxes.map(b => b.over).join(" "));
    check(boxes.some(b => b.value.includes('", "')), "lists wrap between items");
    await phone.page.screenshot({ path: path.join(shotDir, "en-phone-worker-settings.png"), fullPage: true });
    await tab(phone.page, "live");
    // A hung worker: after a few refreshes without an answer the page says since when, keeping
    // the last figures marked as old; it recovers once the worker answers again.
    const figures = await phone.page.locator("#k-equity").innerText();
    process.kill(worker.pid, "SIGSTOP");
    await phone.page.waitForSelector("body[data-state=silent]", { timeout: 40000 }).catch(() => null);
    const silent = await phone.page.locator("#banner").innerText();
    check(/^The bot has not answered since (\d\d:\d\d|\w+ \d+ \d\d:\d\d) UTC \(\d+ s ago\)\. The figures below are the last ones received and are not fresh\.$/.test(silent), "hung worker: " + silent);
    check(await phone.page.locator("main.old").count() === 1 && await phone.page.locator("#k-equity").innerText() === figures, "last figures kept and marked old");
    await phone.page.screenshot({ path: path.join(shotDir, "en-phone-worker-silent.png") });
    process.kill(worker.pid, "SIGCONT");
    await phone.page.waitForSelector("body[data-state=ready]", { timeout: 60000 }).catch(() => null);
    const after = await phone.page.evaluate(() => [document.body.dataset.state, document.getElementById("banner").innerText].join(": "));
    check(await phone.page.locator("main.old").count() === 0 && !after.includes("not answered"), "the page recovers when the worker answers: " + after);
    // A stopped worker is said to be silent, not "starting".
    worker.kill("SIGKILL");
    await phone.page.waitForSelector("body[data-state=silent]", { timeout: 40000 }).catch(() => null);
    check((await phone.page.locator("#banner").innerText()).startsWith("The bot has not answered since"), "stopped worker is said to be silent");
    await phone.ctx.close();
  }
  worker.kill("SIGKILL");
  fs.rmSync(root, { recursive: true, force: true });
} else {
  console.log("note: no worker program given, the English worker run is skipped");
}

check(outside.length === 0, "no outside requests" + (outside.length ? ": " + outside.join(", ") : ""));
await browser.close();
console.log(failures ? `${failures} check(s) failed` : "all checks passed");
process.exit(failures ? 1 : 0);
