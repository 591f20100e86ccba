"use strict";

// The page draws the latest status record whenever one comes, and turns every click into one
// command of the program. Every text that comes from the program is set as plain text.

const bridge = window.__VELMORA__;

// The rows of the totals table: key of `totals` and `last_counts`, label.
const KINDS = [
  ["loot", "Loot sources"],
  ["kills", "Boss kills"],
  ["npcs", "Creatures"],
  ["vendors", "Vendors"],
  ["trainers", "Trainers"],
  ["quests", "Quests"],
  ["givers", "Quest givers"],
  ["auctions", "Auction prices"],
  ["tooltips", "Tooltips"],
  ["character", "Character records"],
  ["auctionator", "Auctionator items"],
];
// The most lines the debug-log box holds.
const LOG_LINES = 1000;
const REFRESH_MS = 30000;
const SETTINGS = ["autostart", "paused", "auctionator", "send_hotfix"];

const $ = (id) => document.getElementById(id);

// An element whose text already reads `text` is left alone: the live regions then announce
// only what changed, not every record.
function setText(id, text) {
  if ($(id).textContent !== text) $(id).textContent = text;
}

// A path as text with a line-break chance after each separator, so that it wraps between its
// folders; its text stays the path's.
function setPath(id, path) {
  if ($(id).textContent === path) return;
  const parts = path.split(/(?<=[\\/])/);
  $(id).replaceChildren(...parts.flatMap((part, i) => (i + 1 < parts.length ? [part, document.createElement("wbr")] : [part])));
}

function given(text) {
  return typeof text === "string" && text !== "";
}

// A time (Unix seconds) as words: "never", "just now", "5 min ago", "3 h ago", or a local
// date and time once it is a day old or more.
function ago(t) {
  if (t === null || t === undefined || t === 0) return "never";
  const s = Math.max(0, Math.round(Date.now() / 1000 - t));
  if (s < 60) return "just now";
  if (s < 3600) return Math.round(s / 60) + " min ago";
  if (s < 86400) return Math.round(s / 3600) + " h ago";
  return new Date(t * 1000).toLocaleString();
}

function queuedText(s) {
  const count = s.queued ?? 0;
  const sessions = count === 1 ? "1 session" : count.toLocaleString() + " sessions";
  if (s.paused) return sessions + " (paused)";
  if (s.retry_in !== null && s.retry_in !== undefined) {
    return sessions + " (trying again in " + Math.ceil(s.retry_in / 60).toLocaleString() + " min)";
  }
  return sessions;
}

function renderFlavors(flavors) {
  const several = flavors.length > 1;
  $("flavor-label").hidden = !several;
  $("flavor-row").hidden = !several;
  const select = $("flavor");
  select.replaceChildren(
    ...flavors.map((flavor) => {
      const option = document.createElement("option");
      option.value = flavor.name;
      option.textContent =
        flavor.name + (flavor.preferred ? " (Velmora)" : "") + (flavor.addon_installed ? "" : " – no addon");
      return option;
    }),
  );
  select.selectedIndex = flavors.findIndex((flavor) => flavor.selected === true);
}

function renderTotals(totals, lastCounts) {
  const kinds = KINDS.filter(([key]) => typeof totals[key] === "number" && totals[key] !== 0);
  $("totals-none").hidden = kinds.length > 0;
  $("totals").hidden = kinds.length === 0;
  $("totals").tBodies[0].replaceChildren(
    ...kinds.map(([key, label]) => {
      const row = document.createElement("tr");
      const head = document.createElement("th");
      head.scope = "row";
      head.textContent = label;
      row.append(head);
      for (const text of [(lastCounts[key] ?? 0).toLocaleString(), totals[key].toLocaleString()]) {
        const cell = document.createElement("td");
        cell.textContent = text;
        row.append(cell);
      }
      return row;
    }),
  );
}

// The status is busy (aria-busy) from each record the page draws until the browser has painted
// it: assistive tools wait for the drawing, and so do the tests. A record is painted by the
// frame after the one that follows its drawing. Frames do not run while the window is hidden,
// so one frame at most waits at a time: a record drawn meanwhile only asks it for one more.
let framePending = false;
let drawnSinceFrame = false;
function paintedAfter() {
  drawnSinceFrame = true;
  if (framePending) return;
  framePending = true;
  requestAnimationFrame(function frame() {
    if (drawnSinceFrame) {
      drawnSinceFrame = false;
      requestAnimationFrame(frame);
      return;
    }
    framePending = false;
    $("status").removeAttribute("aria-busy");
  });
}

// Draws one status record; every element is rewritten from the record alone.
function render(s) {
  $("status").setAttribute("aria-busy", "true");
  paintedAfter();
  const flavors = s.flavors ?? [];
  const busy = given(s.busy);
  $("busy").hidden = !busy;
  setText("busy", busy ? s.busy + "…" : "");
  for (const id of ["upload", "pick", "find"]) $(id).disabled = busy;

  if (given(s.game_dir)) {
    setPath("game-dir", s.game_dir);
  } else {
    setText("game-dir", "Not found: pick the World of Warcraft folder below");
  }
  renderFlavors(flavors);
  if (s.addon_installed) {
    setText("addon", "Installed" + (given(s.addon_version) ? " (" + s.addon_version + ")" : ""));
  } else {
    setText("addon", flavors.length > 0 ? "Not installed" : "–");
  }
  setText("pack", given(s.pack_version) ? s.pack_version : s.addon_installed ? "none yet" : "–");
  setText("queued", queuedText(s));
  setText("last-upload", ago(s.last_upload));

  const message = given(s.last_message);
  $("message").hidden = !message;
  setText("message", message ? s.last_message : "");

  const errors = s.errors ?? [];
  $("errors").hidden = errors.length === 0;
  const shown = [...$("errors").children].map((item) => item.textContent);
  if (shown.length !== errors.length || shown.some((text, i) => text !== errors[i])) {
    $("errors").replaceChildren(
      ...errors.map((text) => {
        const item = document.createElement("li");
        item.textContent = text;
        return item;
      }),
    );
  }

  renderTotals(s.totals ?? {}, s.last_counts ?? {});

  for (const key of SETTINGS) $(key).checked = s[key] === true;
  const hotfixLast = s.hotfix_last;
  setText(
    "hotfix-message",
    s.send_hotfix && hotfixLast !== null && hotfixLast !== undefined ? "Last sent " + ago(hotfixLast) + "." : "",
  );
  const install = given(s.install);
  $("install-id-row").hidden = !install;
  setText("install-id", install ? s.install : "");
  setText("version", "v" + (s.version ?? ""));
}

// The page ends on the newest record whatever order the answers and events come in. The
// program stores each record before it emits it, so the events come in the order of the
// records; an answer to get_status carries the record stored when the program took the call,
// and the program takes the calls in the order they were made. Yet an answer sent before an
// event can be drawn after it: WebKit settles a call's promise when the answer comes but runs
// what waits on it only at its next microtask checkpoint, which can be the end of the script
// that brings the event. So every event is drawn as it comes, and an answer only when its call
// was made after the last event drawn and after the call of the last answer drawn: it is then
// no older than what the page shows. A dropped answer may be older; when it is newer, the event
// of its record is still on its way, for the program emits every record it stores.
let statusCalls = 0; // the get_status calls made
let passedCalls = 0; // the calls made before what the page drew last: their answers are dropped

function refresh() {
  const call = ++statusCalls;
  bridge.invoke("get_status").then(
    (s) => {
      if (call <= passedCalls) return;
      passedCalls = call;
      render(s);
    },
    (error) => console.error(error),
  );
}

// Invokes one action command; on success the page asks for the status again, on failure the
// failure's text is shown in an alert box.
function run(command, args) {
  bridge.invoke(command, args ?? {}).then(refresh, (error) => alert(String(error)));
}

function logLine(text) {
  const box = $("log");
  const atEnd = box.scrollHeight - box.scrollTop - box.clientHeight <= 4;
  box.append(document.createTextNode(text + "\n"));
  while (box.childNodes.length > LOG_LINES) box.firstChild.remove();
  if (atEnd) box.scrollTop = box.scrollHeight;
}

function copyLog() {
  const box = $("log");
  const bySelection = () => {
    const range = document.createRange();
    range.selectNodeContents(box);
    const selection = window.getSelection();
    selection.removeAllRanges();
    selection.addRange(range);
    document.execCommand("copy");
  };
  if (navigator.clipboard && navigator.clipboard.writeText) {
    navigator.clipboard.writeText(box.textContent).catch(bySelection);
  } else {
    bySelection();
  }
}

function startLog() {
  bridge.invoke("debug_log").then(
    (lines) => {
      if (!Array.isArray(lines)) return; // this build keeps no debug log
      $("log-section").hidden = false;
      for (const line of lines) logLine(String(line));
      $("log").scrollTop = $("log").scrollHeight;
      bridge.listen("log", (event) => logLine(String(event.payload)));
    },
    (error) => console.error(error),
  );
}

function start() {
  $("upload").addEventListener("click", () => run("upload_now"));
  $("pick").addEventListener("click", () => run("pick_folder"));
  $("find").addEventListener("click", () => run("find_folder"));
  $("flavor").addEventListener("change", (event) => run("set_flavor", { name: event.target.value }));
  for (const key of SETTINGS) {
    $(key).addEventListener("change", (event) => run("set_setting", { key, value: event.target.checked }));
  }
  $("site").addEventListener("click", () => run("open_site"));
  $("log-copy").addEventListener("click", copyLog);
  $("log-clear").addEventListener("click", () => {
    $("log").textContent = "";
  });

  bridge.listen("status", (event) => {
    passedCalls = statusCalls;
    render(event.payload);
  });
  startLog();
  refresh();
  setInterval(refresh, REFRESH_MS);
}

start();
