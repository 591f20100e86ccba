"use strict";

const bridge = window.__VELMORA__;
let updates = 0;

function show(id, text) {
  document.getElementById(id).textContent = text;
}

function render(status) {
  show("game", "Game folder: " + (status.game_dir ?? "not found"));
  show("flavor", "Flavor: " + (status.flavor ?? "none"));
  show("queued", status.queued + (status.queued === 1 ? " session" : " sessions") + " waiting");
  show("message", status.last_message ?? "No upload yet");
  const busy = document.getElementById("busy");
  busy.hidden = status.busy === null;
  busy.textContent = status.busy ?? "";
  const errors = document.getElementById("errors");
  errors.replaceChildren(...status.errors.map((text) => {
    const item = document.createElement("li");
    item.textContent = text;
    return item;
  }));
  show("version", status.version ? "Version " + status.version : "");
}

function refresh() {
  bridge.invoke("get_status").then(render, (error) => console.error(error));
}

bridge.listen("status", (event) => {
  updates += 1;
  show("updates", "Status updates: " + updates);
  render(event.payload);
});
refresh();
setInterval(refresh, 30000);
