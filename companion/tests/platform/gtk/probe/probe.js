"use strict";
// Looks at what the policy let through and reports it through the bridge, then shows an alert
// box and reports once it is closed.

const bridge = window.__VELMORA__;

function color(id) {
  return getComputedStyle(document.getElementById(id)).color;
}

function loaded(id) {
  const image = document.getElementById(id);
  if (image.complete) return Promise.resolve(image.naturalWidth > 0);
  return new Promise((resolve) => {
    image.addEventListener("load", () => resolve(true));
    image.addEventListener("error", () => resolve(false));
  });
}

function outcome(promise) {
  return promise.then((value) => ({ answer: value }), (error) => ({ refused: error }));
}

async function probe() {
  document.getElementById("inline-handler").click();
  let arrived;
  const event = new Promise((resolve) => { arrived = resolve; });
  await bridge.listen("probe", arrived);
  const report = {
    inline_script: window.inlineScriptRan === true,
    inline_handler: window.inlineHandlerRan === true,
    inline_style: color("inline-style") === "rgb(255, 0, 0)",
    attribute_style: color("attribute-style") === "rgb(0, 0, 255)",
    sheet_style: color("sheet-style") === "rgb(0, 128, 0)",
    data_image: await loaded("data-image"),
    remote_image: await loaded("remote-image"),
    remote_fetch: await fetch("http://127.0.0.1:9/").then(() => true, () => false),
    new_window: window.open("http://127.0.0.1:9/elsewhere") !== null,
    echo: await outcome(bridge.invoke("echo", { text: "<b>é</b>", list: [1, null] })),
    echo_without_arguments: await outcome(bridge.invoke("echo")),
    failing: await outcome(bridge.invoke("fail")),
    unknown: await outcome(bridge.invoke("plugin:opener|open_url", { url: "https://corvath.pro" })),
    emit: await outcome(bridge.invoke("emit")),
    event: await event,
  };
  await bridge.invoke("report", { report });
  alert("The probe's alert");
  await bridge.invoke("alert_closed");
}

probe().catch((error) => bridge.invoke("report", { report: { error: String(error) } }));
