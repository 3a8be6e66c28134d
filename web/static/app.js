// Kovan in the browser: one page, its parts shown by the address's fragment (#/live, #/search, #/play/ID,
// #/phonebook, #/stats). Everything from the server is put on the page as text, never as markup.
"use strict";

const $ = (id) => document.getElementById(id);
const session = { user: "", csrf: "" };
let liveSource = null;
let retryTimer = null;
const searchState = { page: 0, pages: 1, sort: "date", dir: "desc", params: null };

function el(tag, text, cls) {
  const e = document.createElement(tag);
  if (text !== undefined && text !== null) e.textContent = String(text);
  if (cls) e.className = cls;
  return e;
}

function banner(text) {
  const b = $("banner");
  b.textContent = text || "";
  b.hidden = !text;
}

class ApiError extends Error {
  constructor(status, body) {
    super(body && body.error ? body.error : "other");
    this.status = status;
    this.body = body || {};
  }
}

async function api(path, options = {}) {
  const init = { credentials: "same-origin", headers: {} };
  if (options.form) {
    init.method = "POST";
    init.headers["Content-Type"] = "application/x-www-form-urlencoded";
    init.headers["X-CSRF-Token"] = session.csrf;
    init.body = new URLSearchParams(options.form).toString();
  }
  let response;
  try {
    response = await fetch(path, init);
  } catch (e) {
    throw new ApiError(503, { error: "service-down" });
  }
  let body = null;
  try { body = await response.json(); } catch (e) { body = null; }
  if (!response.ok) throw new ApiError(response.status, body);
  return body;
}

function errorText(err) {
  const code = err instanceof ApiError ? err.message : "other";
  if (code === "slowed") return t("err_slowed", err.body.wait);
  if (code === "refused" && err.body.detail !== undefined && session.user) return t("err_refusedChange", err.body.detail);
  const key = "err_" + code;
  return t(key) === key ? t("err_other") : t(key);
}

// A failure of a page's load: back to the login page, or a banner that retries by itself.
function loadFailed(err, retry) {
  if (err instanceof ApiError && err.status === 401) {
    session.user = "";
    location.hash = "#/login";
    return;
  }
  banner(errorText(err));
  if (err instanceof ApiError && err.status === 503 && retry) {
    clearTimeout(retryTimer);
    retryTimer = setTimeout(() => { banner(""); retry(); }, 5000);
  }
}

function show(pageId) {
  document.querySelectorAll(".page").forEach((p) => { p.hidden = p.id !== pageId; });
  $("top").hidden = pageId === "pageLogin";
  document.querySelectorAll("nav a").forEach((a) => {
    if (a.getAttribute("href") === location.hash) a.setAttribute("aria-current", "page");
    else a.removeAttribute("aria-current");
  });
}

async function route() {
  clearTimeout(retryTimer);
  banner("");
  const hash = location.hash || "#/live";
  if (hash !== "#/live" && liveSource) { liveSource.close(); liveSource = null; stopListening(); }
  if (hash === "#/login") { show("pageLogin"); $("loginUser").focus(); return; }
  if (!session.user) {
    try {
      const me = await api("/api/me");
      session.user = me.user;
      session.csrf = me.csrf;
      $("whoami").textContent = me.user;
    } catch (e) {
      if (e instanceof ApiError && e.status === 401) { location.hash = "#/login"; return; }
      loadFailed(e, route);
      return;
    }
  }
  const play = hash.match(/^#\/play\/(\d+)$/);
  if (play) return showPlayer(play[1]);
  if (hash === "#/search") { show("pageSearch"); if (searchState.params) runSearch(searchState.page); return; }
  if (hash === "#/phonebook") { show("pagePhoneBook"); return loadPhoneBook(); }
  if (hash === "#/stats") { show("pageStats"); return loadStats(); }
  show("pageLive");
  return loadLive();
}

// ---- login ----
$("loginForm").addEventListener("submit", async (ev) => {
  ev.preventDefault();
  $("loginError").textContent = "";
  $("loginButton").disabled = true;
  try {
    const r = await api("/api/login", { form: { user: $("loginUser").value, password: $("loginPassword").value } });
    session.user = r.user;
    session.csrf = r.csrf;
    $("whoami").textContent = r.user;
    $("loginPassword").value = "";
    location.hash = "#/live";
  } catch (e) {
    $("loginError").textContent = errorText(e);
  } finally {
    $("loginButton").disabled = false;
  }
});

$("logoutButton").addEventListener("click", async () => {
  try { await api("/api/logout", { form: {} }); } catch (e) { /* the session is gone either way */ }
  session.user = "";
  location.hash = "#/login";
});

// ---- live lines ----
const liveCards = new Map();

function durationText(seconds) {
  seconds = Math.max(0, Math.floor(seconds));
  const h = Math.floor(seconds / 3600), m = Math.floor((seconds % 3600) / 60), s = seconds % 60;
  const two = (n) => String(n).padStart(2, "0");
  return (h ? h + ":" + two(m) : String(m)) + ":" + two(s);
}

function renderLine(line) {
  let card = liveCards.get(line.id);
  if (!card) {
    card = el("article", null, "card");
    card.id = "line-" + line.id;
    card.setAttribute("aria-label", t("line") + " " + line.line);
    const listen = el("button", t("listen"), "listen");
    listen.type = "button";
    listen.setAttribute("aria-pressed", "false");
    listen.setAttribute("aria-label", t("listen") + " " + line.line);
    listen.addEventListener("click", () => toggleListening(line.id, listen));
    card.append(el("h2", line.line), el("p", "", "state"), el("p", "", "who"), el("p", "", "note"), el("p", "", "clock"), listen);
    $("liveLines").append(card);
    liveCards.set(line.id, card);
  }
  card.querySelector("h2").textContent = line.line;
  const active = line.state === "recording";
  // A number on an idle line is a call announcing itself: the line rings.
  const ringing = !active && !!line.number;
  card.classList.toggle("active", active);
  card.classList.toggle("ringing", ringing);
  card.dataset.state = ringing ? "ringing" : line.state;
  card.querySelector(".state").textContent = active ? t("recordingNow") : ringing ? t("ringing") : t("idle");
  card.querySelector(".who").textContent = active || ringing ? [line.number, line.contact].filter(Boolean).join(" · ") : "";
  card.querySelector(".note").textContent = active || ringing ? line.note || "" : "";
  if (active && line.start && line.now) {
    const offset = new Date(line.now).getTime() - Date.now();
    card.dataset.start = String(new Date(line.start).getTime() - offset);
  } else {
    delete card.dataset.start;
  }
  tickClocks();
}

function tickClocks() {
  liveCards.forEach((card) => {
    const c = card.querySelector(".clock");
    c.textContent = card.dataset.start ? durationText((Date.now() - Number(card.dataset.start)) / 1000) : "";
  });
}
setInterval(tickClocks, 1000);

// Listening in: the line's samples arrive as a stream and are played as they come, a little behind.
const listening = { ctx: null, abort: null, playedUntil: 0, samples: 0 };

function stopListening() {
  if (listening.abort) listening.abort.abort();
  listening.abort = null;
  document.querySelectorAll("button.listen").forEach((b) => { b.setAttribute("aria-pressed", "false"); b.textContent = t("listen"); });
}

async function toggleListening(id, button) {
  const on = button.getAttribute("aria-pressed") === "true";
  stopListening();
  if (on) return;
  button.setAttribute("aria-pressed", "true");
  button.textContent = t("stopListening");
  if (!listening.ctx) listening.ctx = new AudioContext();
  const ctx = listening.ctx;
  await ctx.resume();
  const abort = new AbortController();
  listening.abort = abort;
  listening.samples = 0;
  try {
    const response = await fetch("/api/live/listen/" + id + "?format=pcm", { credentials: "same-origin", signal: abort.signal });
    if (!response.ok) throw new ApiError(response.status, await response.json().catch(() => null));
    const rate = Number(response.headers.get("X-Sample-Rate")) || 22050;
    const reader = response.body.getReader();
    let carry = null;
    listening.playedUntil = ctx.currentTime + 0.15;
    for (;;) {
      const { value, done } = await reader.read();
      if (done) break;
      let bytes = value;
      if (carry) { const m = new Uint8Array(carry.length + bytes.length); m.set(carry); m.set(bytes, carry.length); bytes = m; carry = null; }
      if (bytes.length % 2) { carry = bytes.slice(bytes.length - 1); bytes = bytes.slice(0, bytes.length - 1); }
      const view = new DataView(bytes.buffer, bytes.byteOffset, bytes.length);
      const n = bytes.length / 2;
      if (!n) continue;
      const buffer = ctx.createBuffer(1, n, rate);
      const data = buffer.getChannelData(0);
      for (let i = 0; i < n; i++) data[i] = view.getInt16(2 * i, true) / 32768;
      const source = ctx.createBufferSource();
      source.buffer = buffer;
      source.connect(ctx.destination);
      const at = Math.max(listening.playedUntil, ctx.currentTime + 0.05);
      source.start(at);
      listening.playedUntil = at + n / rate;
      listening.samples += n;
      document.getElementById("liveAudio").dataset.samples = String(listening.samples);
    }
  } catch (e) {
    if (e.name !== "AbortError") banner(errorText(e));
  }
  if (listening.abort === abort) stopListening();
}

async function loadLive() {
  try {
    const r = await api("/api/live");
    $("liveLines").replaceChildren();
    liveCards.clear();
    r.lines.forEach(renderLine);
    $("liveStatus").textContent = r.lines.length + " " + t("lines");
  } catch (e) {
    return loadFailed(e, loadLive);
  }
  if (liveSource) liveSource.close();
  liveSource = new EventSource("/api/live/events");
  liveSource.addEventListener("state", (ev) => renderLine(JSON.parse(ev.data)));
  liveSource.addEventListener("lines", () => loadLive());
  liveSource.addEventListener("ended", () => { liveSource.close(); liveSource = null; banner(t("ended")); });
  liveSource.onerror = () => {
    if (liveSource && liveSource.readyState === EventSource.CLOSED) { liveSource = null; loadFailed(new ApiError(503, { error: "service-down" }), loadLive); }
  };
}

// ---- search ----
function isoDate(d) {
  return d.getFullYear() + "-" + String(d.getMonth() + 1).padStart(2, "0") + "-" + String(d.getDate()).padStart(2, "0");
}

function applyPeriod() {
  const v = $("period").value;
  const today = new Date();
  const off = v === "all";
  ["dateFrom", "dateTo", "timeFrom", "timeTo"].forEach((id) => { $(id).disabled = off; });
  if (!v || off) return;
  const start = new Date(today);
  if (v === "yesterday") { start.setDate(start.getDate() - 1); today.setDate(today.getDate() - 1); }
  if (v === "week") start.setDate(start.getDate() - 7);
  if (v === "month" || v === "year") {
    const day = start.getDate();
    start.setDate(1);
    start.setMonth(start.getMonth() - (v === "month" ? 1 : 12));
    const last = new Date(start.getFullYear(), start.getMonth() + 1, 0).getDate();
    start.setDate(Math.min(day, last));
  }
  $("dateFrom").value = isoDate(start);
  $("dateTo").value = isoDate(today);
}
$("period").addEventListener("change", applyPeriod);

$("typeAll").addEventListener("change", () => {
  document.querySelectorAll("input[name=type]").forEach((c) => { c.checked = $("typeAll").checked; });
});
document.querySelectorAll("input[name=type]:not(#typeAll)").forEach((c) => c.addEventListener("change", () => {
  $("typeAll").checked = [...document.querySelectorAll("input[name=type]:not(#typeAll)")].every((x) => x.checked);
}));

function searchParams() {
  const p = new URLSearchParams();
  const types = [...document.querySelectorAll("input[name=type]:checked")].map((c) => c.value);
  p.set("types", types.includes("all") ? "all" : types.join(","));
  if ($("period").value !== "all") {
    p.set("from", $("dateFrom").value);
    p.set("to", $("dateTo").value);
    p.set("tfrom", $("timeFrom").value || "00:00:00");
    p.set("tto", $("timeTo").value || "23:59:59");
  }
  ["number", "name", "note"].forEach((k) => { if ($(k).value.trim()) p.set(k, $(k).value); });
  if ($("durOp").value) { p.set("durop", $("durOp").value); p.set("dur", $("dur").value); }
  if ($("flagOnly").checked) p.set("flag", "1");
  return p;
}

async function runSearch(page) {
  const p = new URLSearchParams(searchState.params);
  p.set("page", String(page));
  p.set("sort", searchState.sort);
  p.set("dir", searchState.dir);
  $("totals").textContent = t("loading");
  try {
    const r = await api("/api/search?" + p.toString());
    searchState.page = r.page;
    searchState.pages = r.pages;
    $("totals").textContent = t("totals", r.total, r.duration, r.missed);
    $("pageInfo").textContent = t("pageOf", r.page + 1, r.pages);
    const body = $("resultsBody");
    body.replaceChildren();
    for (const rec of r.records) {
      const tr = el("tr");
      tr.dataset.id = rec.id;
      const dateCell = el("td");
      const link = el("a", rec.date);
      link.href = "#/play/" + rec.id;
      link.setAttribute("aria-label", t("play") + " " + rec.date + " " + rec.time + " " + rec.number);
      dateCell.append(link);
      tr.append(dateCell, el("td", rec.time), el("td", rec.duration), el("td", t(rec.type)), el("td", rec.number),
        el("td", rec.name), el("td", rec.note), el("td", rec.flag ? "★" : ""));
      body.append(tr);
    }
    $("firstPage").disabled = $("prevPage").disabled = r.page === 0;
    $("nextPage").disabled = $("lastPage").disabled = r.page + 1 >= r.pages;
  } catch (e) {
    $("totals").textContent = "";
    loadFailed(e, () => runSearch(page));
  }
}

$("searchForm").addEventListener("submit", (ev) => {
  ev.preventDefault();
  searchState.params = searchParams().toString();
  runSearch(0);
});
$("clearButton").addEventListener("click", () => {
  $("searchForm").reset();
  applyPeriod();
  $("resultsBody").replaceChildren();
  $("totals").textContent = "";
  searchState.params = null;
});
$("firstPage").addEventListener("click", () => runSearch(0));
$("prevPage").addEventListener("click", () => runSearch(Math.max(0, searchState.page - 1)));
$("nextPage").addEventListener("click", () => runSearch(searchState.page + 1));
$("lastPage").addEventListener("click", () => runSearch(searchState.pages - 1));
document.querySelectorAll("button.sort").forEach((b) => b.addEventListener("click", () => {
  if (searchState.sort === b.dataset.sort) searchState.dir = searchState.dir === "desc" ? "asc" : "desc";
  else { searchState.sort = b.dataset.sort; searchState.dir = "desc"; }
  document.querySelectorAll("button.sort").forEach((x) => x.parentElement.removeAttribute("aria-sort"));
  b.parentElement.setAttribute("aria-sort", searchState.dir === "asc" ? "ascending" : "descending");
  if (searchState.params) runSearch(0);
}));

// ---- player ----
let waveform = null;

function drawWaveform() {
  const c = $("waveform");
  const g = c.getContext("2d");
  const w = c.width, h = c.height;
  g.clearRect(0, 0, w, h);
  g.fillStyle = "#f6f1e4";
  g.fillRect(0, 0, w, h);
  if (!waveform) return;
  const a = $("player");
  const played = a.duration ? a.currentTime / a.duration : 0;
  const n = waveform.peaks.length;
  for (let i = 0; i < n; i++) {
    const x = (i / n) * w;
    const bar = Math.max(1, (waveform.peaks[i] / 1000) * (h - 4));
    g.fillStyle = i / n < played ? "#b5790e" : "#8a8172";
    g.fillRect(x, (h - bar) / 2, Math.max(1, w / n - 0.5), bar);
  }
}

async function showPlayer(id) {
  show("pagePlayer");
  $("playerError").textContent = "";
  $("noteMessage").textContent = "";
  $("playerBox").hidden = false;
  waveform = null;
  drawWaveform();
  const a = $("player");
  a.removeAttribute("src");
  let rec;
  try {
    rec = await api("/api/record/" + id);
  } catch (e) {
    $("playerBox").hidden = true;
    return loadFailed(e, () => showPlayer(id));
  }
  $("playerTitle").textContent = [rec.date, rec.time, rec.number].filter(Boolean).join(" · ");
  $("playerInfo").textContent = [t(rec.type), rec.name, rec.duration].filter(Boolean).join(" · ");
  $("noteEdit").value = rec.note;
  $("flagEdit").checked = rec.flag;
  $("downloadWav").href = "/api/download/" + id + "?format=wav";
  $("downloadOpus").href = "/api/download/" + id + "?format=opus";
  try {
    waveform = await api("/api/waveform/" + id);
    $("length").textContent = durationText(waveform.seconds);
  } catch (e) {
    if (e instanceof ApiError && (e.status === 404 || e.status === 415)) {
      $("playerBox").hidden = true;
      $("playerError").textContent = errorText(e);
      return;
    }
    return loadFailed(e, () => showPlayer(id));
  }
  a.src = "/api/audio/" + id + ".opus";
  $("player").dataset.id = id;
  drawWaveform();
}

$("player").addEventListener("timeupdate", () => {
  $("position").textContent = durationText($("player").currentTime);
  drawWaveform();
});
$("player").addEventListener("error", () => {
  if ($("player").getAttribute("src")) $("playerError").textContent = t("err_missing-file");
});
$("waveform").addEventListener("click", (ev) => {
  const a = $("player");
  if (!waveform || !a.duration) return;
  const r = ev.target.getBoundingClientRect();
  a.currentTime = ((ev.clientX - r.left) / r.width) * a.duration;
});
$("waveform").addEventListener("keydown", (ev) => {
  const a = $("player");
  if (ev.key === "ArrowRight") a.currentTime = Math.min(a.duration || 0, a.currentTime + 5);
  else if (ev.key === "ArrowLeft") a.currentTime = Math.max(0, a.currentTime - 5);
  else if (ev.key === " ") { if (a.paused) a.play(); else a.pause(); }
  else return;
  ev.preventDefault();
});

$("noteForm").addEventListener("submit", async (ev) => {
  ev.preventDefault();
  const id = $("player").dataset.id;
  $("noteMessage").textContent = "";
  try {
    await api("/api/record/" + id, { form: { note: $("noteEdit").value, flag: $("flagEdit").checked ? "1" : "0" } });
    $("noteMessage").textContent = t("saved");
  } catch (e) {
    $("noteMessage").textContent = errorText(e);
    if (e instanceof ApiError && e.status === 401) loadFailed(e);
  }
});

// ---- phone book ----
let pbTimer = null;
async function loadPhoneBook() {
  try {
    const r = await api("/api/phonebook?q=" + encodeURIComponent($("pbSearch").value));
    const body = $("pbBody");
    body.replaceChildren();
    for (const e of r.entries) {
      const tr = el("tr");
      const edit = el("button", t("edit"));
      edit.type = "button";
      edit.setAttribute("aria-label", t("edit") + " " + e.name);
      edit.addEventListener("click", () => {
        $("pbId").value = e.id;
        $("pbName").value = e.name;
        $("pbNumbers").value = e.numbers.join(", ");
        $("pbEmail").value = e.email;
        $("pbAddress").value = e.address;
        $("pbNote").value = e.note;
        $("pbFormTitle").textContent = t("edit");
        $("pbName").focus();
      });
      const cell = el("td");
      cell.append(edit);
      tr.append(el("td", e.name), el("td", e.numbers.join(", ")), el("td", e.email), el("td", e.address), el("td", e.note), cell);
      body.append(tr);
    }
  } catch (e) {
    loadFailed(e, loadPhoneBook);
  }
}
$("pbSearch").addEventListener("input", () => { clearTimeout(pbTimer); pbTimer = setTimeout(loadPhoneBook, 250); });
$("pbNew").addEventListener("click", () => { $("pbForm").reset(); $("pbId").value = ""; $("pbFormTitle").textContent = t("newEntry"); });
$("pbForm").addEventListener("submit", async (ev) => {
  ev.preventDefault();
  try {
    await api("/api/phonebook", { form: { id: $("pbId").value, name: $("pbName").value, numbers: $("pbNumbers").value,
      email: $("pbEmail").value, address: $("pbAddress").value, note: $("pbNote").value } });
    $("pbMessage").textContent = t("saved");
    loadPhoneBook();
  } catch (e) {
    $("pbMessage").textContent = errorText(e);
  }
});

// ---- statistics ----
const SERIES = [["answered", "#4f7f3a"], ["missed", "#b8452e"], ["outgoing", "#3b6aa0"], ["other", "#9a8a5c"]];

function drawBars(canvas, rows, label) {
  const g = canvas.getContext("2d");
  const w = canvas.width, h = canvas.height, pad = 24;
  g.clearRect(0, 0, w, h);
  const max = Math.max(1, ...rows.map((r) => r.answered + r.missed + r.outgoing + r.other));
  const bw = Math.min(48, (w - pad) / Math.max(rows.length, 1));
  g.font = "10px sans-serif";
  g.fillStyle = "#333";
  g.fillText(String(max), 0, 10);
  rows.forEach((r, i) => {
    let y = h - pad;
    for (const [k, color] of SERIES) {
      const v = (r[k] / max) * (h - pad - 12);
      g.fillStyle = color;
      g.fillRect(pad + i * bw + 1, y - v, Math.max(1, bw - 2), v);
      y -= v;
    }
    if (rows.length <= 31 || i % Math.ceil(rows.length / 31) === 0) {
      g.fillStyle = "#333";
      g.fillText(label(r), pad + i * bw + 1, h - 8);
    }
  });
}

function fillFigures(table, rows, label) {
  table.replaceChildren();
  const head = el("tr");
  head.append(el("th", ""), ...SERIES.map(([k]) => el("th", t(k === "other" ? "microphone" : k))));
  table.append(head);
  for (const r of rows) {
    const tr = el("tr");
    tr.append(el("th", label(r)), ...SERIES.map(([k]) => el("td", r[k])));
    table.append(tr);
  }
}

async function loadStats() {
  if (!$("statsFrom").value) {
    const d = new Date();
    $("statsTo").value = isoDate(d);
    d.setDate(d.getDate() - 7);
    $("statsFrom").value = isoDate(d);
  }
  try {
    const r = await api("/api/statistics?from=" + $("statsFrom").value + "&to=" + $("statsTo").value);
    $("statsTotals").textContent = t("statsTotal", r.total);
    const day = (x) => x.key.slice(5);
    const hour = (x) => x.key;
    const line = (x) => t("line") + " " + x.key;
    drawBars($("chartDays"), r.days, day);
    fillFigures($("tableDays"), r.days, (x) => x.key);
    drawBars($("chartHours"), r.hours, hour);
    fillFigures($("tableHours"), r.hours.filter((x) => x.answered + x.missed + x.outgoing + x.other > 0), hour);
    drawBars($("chartLines"), r.lines, line);
    fillFigures($("tableLines"), r.lines, line);
  } catch (e) {
    loadFailed(e, loadStats);
  }
}
$("statsForm").addEventListener("submit", (ev) => { ev.preventDefault(); loadStats(); });

translatePage();
window.addEventListener("hashchange", route);
route();
