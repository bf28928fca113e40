// The station's page: the state once, then each slot's changes from the event stream.
"use strict";

const tiles = new Map();
let state = { slots: [] };

function post(path, body) {
  return fetch(path, {
    method: "POST",
    headers: { "Content-Type": "application/json" },
    body: JSON.stringify(body || {}),
    credentials: "same-origin",
  }).then((response) => {
    if (response.status === 401) showLogin();
    return response;
  });
}

function slotPath(slot, action) {
  return "/api/slots/" + encodeURIComponent(slot) + "/" + action;
}

function tileFor(slot) {
  let tile = tiles.get(slot);
  if (tile) return tile;
  tile = document.getElementById("tile-template").content.firstElementChild.cloneNode(true);
  tile.dataset.slot = slot;
  tile.querySelector(".start").addEventListener("click", () => post(slotPath(slot, "start")));
  tile.querySelector(".retry").addEventListener("click", () => post(slotPath(slot, "start")));
  tile.querySelector(".retry-bootloader").addEventListener("click", () =>
    post(slotPath(slot, "start"), { bootloader: true }));
  tile.querySelector(".stop").addEventListener("click", () => post(slotPath(slot, "stop")));
  const input = tile.querySelector(".serial input");
  // A barcode scanner types the number and Enter.
  input.addEventListener("keydown", (event) => {
    if (event.key !== "Enter") return;
    event.preventDefault();
    post(slotPath(slot, "serial"), { serial: input.value }).then(() => { input.value = ""; });
  });
  tiles.set(slot, tile);
  const names = [...tiles.keys()].sort();
  const container = document.getElementById("tiles");
  const after = names.indexOf(slot) + 1 < names.length ? tiles.get(names[names.indexOf(slot) + 1]) : null;
  container.insertBefore(tile, after && after.parentNode === container ? after : null);
  return tile;
}

function seconds(value) {
  return value < 60 ? value.toFixed(0) + " s" : Math.floor(value / 60) + " min " + (value % 60).toFixed(0) + " s";
}

function showSlot(slot) {
  const tile = tileFor(slot.slot);
  tile.className = "tile " + slot.state;
  tile.dataset.state = slot.state;
  tile.querySelector(".label").textContent = slot.label;
  tile.querySelector(".port").textContent = slot.port;
  tile.querySelector(".state").textContent = slot.state;
  const updating = slot.state === "updating";
  tile.querySelector(".phase").textContent = updating
    ? slot.phase + " " + slot.percent + " %" + (slot.address ? " · " + slot.address : "") : "";
  tile.querySelector(".fill").style.width = (slot.state === "empty" ? 0 : slot.percent) + "%";
  tile.querySelector(".message").textContent = slot.message || "";
  const guide = tile.querySelector(".guide");
  guide.hidden = !slot.guide;
  // The guide's section, served by the station itself: the page names no file to open.
  const anchor = slot.guide && slot.guide.includes("#") ? slot.guide.slice(slot.guide.indexOf("#")) : "";
  guide.textContent = anchor ? "What to do (" + anchor.slice(1) + ")" : "";
  if (anchor) guide.href = "/guide" + anchor; else guide.removeAttribute("href");
  tile.querySelector(".serial-next").textContent =
    (slot.serial ? "Next attempt: " + slot.serial : "") +
    (slot.attempt_serial ? (slot.serial ? " · " : "") + "This attempt: " + slot.attempt_serial : "");
  tile.dataset.started = slot.started_ms || "";
  tile.dataset.seconds = slot.seconds === null || slot.seconds === undefined ? "" : slot.seconds;
  const manual = state.mode === "manual";
  const failed = slot.state === "failed" || slot.state === "stopped";
  tile.querySelector(".start").hidden = !(manual && slot.state === "waiting");
  tile.querySelector(".retry").hidden = !(failed && slot.present);
  tile.querySelector(".retry-bootloader").hidden =
    !(failed && slot.present && state.image && state.image.bootloader_retry);
  tile.querySelector(".stop").hidden = !["waiting", "queued", "updating"].includes(slot.state);
  tickTile(tile);
}

function tickTile(tile) {
  const elapsed = tile.querySelector(".elapsed");
  if (tile.dataset.state === "updating" && tile.dataset.started) {
    elapsed.textContent = seconds((Date.now() - Number(tile.dataset.started)) / 1000);
  } else if (tile.dataset.seconds !== "") {
    elapsed.textContent = seconds(Number(tile.dataset.seconds));
  } else {
    elapsed.textContent = "";
  }
}

function showStation(station) {
  Object.assign(state, station);
  document.getElementById("station-name").textContent = station.station;
  document.getElementById("mode").textContent = "(" + station.mode + ")";
  const image = station.image;
  document.getElementById("image-file").textContent = image.file;
  document.getElementById("image-summary").textContent =
    "protocol " + image.protocol + ", device ID " + image.device_id +
    (image.name ? ", " + image.name : "") + ", " + image.start + "–" + image.end;
  document.getElementById("image-sha").textContent = image.sha256;
  const c = station.counters;
  document.getElementById("count-passed").textContent = c.passed;
  document.getElementById("count-failed").textContent = c.failed;
  document.getElementById("count-yield").textContent =
    c.yield === null ? "–" : c.yield.toFixed(1) + " %";
  document.getElementById("total-completed").textContent = c.total_completed;
  document.getElementById("total-failed").textContent = c.total_failed;
  const error = document.getElementById("records-error");
  error.hidden = !station.records_error;
  error.textContent = station.records_error
    ? "Records cannot be written: no update starts until they can. " + station.records_error : "";
  // A shared database that is away holds nothing up: its rows wait in the spool. One that
  // refuses the station's rows shows as the red line above (records_error).
  const database = document.getElementById("database");
  const away = !!station.database && station.database.state === "unreachable";
  database.hidden = !away;
  database.textContent = away
    ? "shared database away, " + station.database.waiting + " rows waiting" : "";
  database.title = away ? station.database.target + ": " + station.database.error : "";
  document.getElementById("start-all").hidden = station.mode !== "manual";
}

function showLogin() {
  document.getElementById("login").hidden = false;
}

function loadRecords() {
  fetch("/api/records?format=json&limit=100", { credentials: "same-origin" })
    .then((response) => (response.ok ? response.text() : ""))
    .then((text) => {
      const body = document.getElementById("records-rows");
      body.textContent = "";
      const rows = text.split("\n").filter((line) => line).map((line) => JSON.parse(line)).reverse();
      for (const row of rows) {
        const tr = document.createElement("tr");
        for (const value of [row.attempt, row.started, row.slot, row.serial, row.result,
          row.seconds === null ? "" : row.seconds.toFixed(1), row.message]) {
          const td = document.createElement("td");
          td.textContent = value === null || value === undefined ? "" : value;
          tr.appendChild(td);
        }
        body.appendChild(tr);
      }
    });
}

function connect() {
  // The first time, the state came with the page itself.
  const first = window.stationState
    ? Promise.resolve(window.stationState)
    : fetch("/api/state", { credentials: "same-origin" }).then((response) => {
      if (response.status === 401) {
        showLogin();
        return null;
      }
      return response.json();
    });
  window.stationState = null;
  first.then((full) => {
    if (!full) return;
    showStation(full);
    for (const slot of full.slots) showSlot(slot);
    loadRecords();
    const events = new EventSource("/api/events");
    events.addEventListener("station", (event) => showStation(JSON.parse(event.data)));
    events.addEventListener("slot", (event) => {
      const slot = JSON.parse(event.data);
      const before = tiles.get(slot.slot) && tiles.get(slot.slot).dataset.state;
      showSlot(slot);
      if (before === "updating" && slot.state !== "updating") loadRecords();
    });
    events.onopen = () => { document.getElementById("connection").hidden = true; };
    events.onerror = () => { document.getElementById("connection").hidden = false; };
  }).catch((error) => {
    console.error("station page:", error);
    document.getElementById("connection").hidden = false;
    setTimeout(connect, 2000);
  });
}

document.getElementById("login").addEventListener("submit", (event) => {
  event.preventDefault();
  post("/api/login", { token: document.getElementById("login-token").value }).then((response) => {
    if (response.ok) {
      document.getElementById("login").hidden = true;
      connect();
    } else {
      document.getElementById("login-message").textContent = "Wrong token";
    }
  });
});
document.getElementById("start-all").addEventListener("click", () => post("/api/start-all"));
document.getElementById("records-refresh").addEventListener("click", loadRecords);
setInterval(() => tiles.forEach(tickTile), 1000);
connect();
