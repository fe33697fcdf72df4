// The page: the server's status from its event stream (10 a second), and the operator's changes sent
// to its API. Names are shown with textContent only.
"use strict";

const AXES = ["focus", "iris", "zoom"];
const OUTPUTS = [["tarvo2", "TARVO 2"], ["osc", "OSC"], ["opentrackio", "OpenTrackIO"], ["freed", "FreeD"]];
const $ = (id) => document.getElementById(id);
let last = null;
let lensMaps = [];
const rawRange = new Map();  // encoder name -> [lowest, highest] raw count seen

function el(tag, props = {}, children = []) {
  const node = document.createElement(tag);
  for (const [key, value] of Object.entries(props)) {
    if (key === "class") node.className = value;
    else if (key === "text") node.textContent = value;
    else if (key.startsWith("on")) node.addEventListener(key.slice(2), value);
    else node.setAttribute(key, value);
  }
  for (const child of children) node.append(child);
  return node;
}

function showMessage(text) {
  const box = $("message");
  box.textContent = text;
  box.classList.add("shown");
  clearTimeout(showMessage.timer);
  showMessage.timer = setTimeout(() => box.classList.remove("shown"), 4000);
}

async function api(method, path, body) {
  const options = { method, headers: {} };
  if (body !== undefined) {
    options.headers["Content-Type"] = "application/json";
    options.body = JSON.stringify(body);
  }
  let response;
  try {
    response = await fetch(path, options);
  } catch (e) {
    showMessage("The server cannot be reached");
    return null;
  }
  if (response.status === 401) { location.reload(); return null; }
  const answer = await response.json().catch(() => ({}));
  if (!response.ok) { showMessage(answer.error || ("Refused (" + response.status + ")")); return null; }
  return answer;
}

const part = (name) => encodeURIComponent(name);

function number(value, digits) {
  return typeof value === "number" ? value.toFixed(digits) : "--";
}

function lensValueText(channel) {
  if (channel.value === null) return channel.raw === null ? "--" : "no map";
  if (channel.unit === "f-stop") return "f/" + channel.value.toFixed(1);
  if (channel.unit === "cm") return channel.value >= 100 ? (channel.value / 100).toFixed(2) + " m" : channel.value.toFixed(1) + " cm";
  return channel.value.toFixed(1) + " " + channel.unit;
}

function meterFraction(encoder, raw) {
  if (raw === null || encoder === null) return 0;
  const range = rawRange.get(encoder) || [raw, raw];
  range[0] = Math.min(range[0], raw);
  range[1] = Math.max(range[1], raw);
  rawRange.set(encoder, range);
  if (range[1] === range[0]) return 0.5;  // one value seen so far: the middle
  return (raw - range[0]) / (range[1] - range[0]);
}

// A select whose options follow `names` ("None" first); left alone while the operator has it open.
function syncSelect(select, names, chosen) {
  if (document.activeElement === select) return;
  const wanted = ["None", ...names];
  const have = Array.from(select.options, (o) => o.value);
  if (have.join("\u0000") !== wanted.join("\u0000")) {
    select.replaceChildren(...wanted.map((name) => el("option", { value: name, text: name })));
  }
  select.value = chosen === null ? "None" : chosen;
}

function cameraCard(camera) {
  const card = el("div", { class: "camera" });
  card.dataset.name = camera.name;
  const title = el("span", { class: "camera-name", text: camera.name });
  const remove = el("button", {
    class: "small", text: "Remove", onclick: () => {
      if (confirm("Remove " + camera.name + "?")) api("DELETE", "/api/cameras/" + part(camera.name));
    },
  });
  card.append(el("div", { class: "camera-head" }, [title, remove]));
  for (const axis of AXES) {
    const select = el("select", { "aria-label": camera.name + " " + axis + " encoder", class: "encoder-choice" });
    select.dataset.axis = axis;
    select.addEventListener("change", () => {
      const encoder = select.value === "None" ? null : select.value;
      api("PUT", "/api/cameras/" + part(camera.name) + "/" + axis, { encoder });
      select.blur();
    });
    const value = el("span", { class: "value mono" });
    const raw = el("span", { class: "raw mono" });
    const meter = el("div", { class: "meter" }, [el("div")]);
    const row = el("div", { class: "axis" }, [
      el("span", { class: "name", text: axis[0].toUpperCase() + axis.slice(1) }), select,
      el("div", {}, [value, el("br"), raw]), el("span"), meter,
    ]);
    row.dataset.axis = axis;
    card.append(row);
  }
  return card;
}

function renderCameras(status) {
  const box = $("cameras");
  const names = status.cameras.map((c) => c.name);
  const shown = Array.from(box.children, (c) => c.dataset.name);
  if (shown.join("\u0000") !== names.join("\u0000")) box.replaceChildren(...status.cameras.map(cameraCard));
  const encoderNames = status.encoders.map((e) => e.name);
  status.cameras.forEach((camera, i) => {
    const card = box.children[i];
    for (const axis of AXES) {
      const channel = camera[axis];
      const row = card.querySelector('.axis[data-axis="' + axis + '"]');
      syncSelect(row.querySelector("select"), encoderNames, channel.encoder);
      row.querySelector(".value").textContent = lensValueText(channel);
      row.querySelector(".raw").textContent = channel.raw === null ? "" : "raw " + channel.raw;
      const fraction = Math.max(0, Math.min(1, meterFraction(channel.encoder, channel.raw)));
      row.querySelector(".meter > div").style.width = (fraction * 100).toFixed(1) + "%";
    }
  });
}

function renderEncoders(status) {
  const body = $("encoders").tBodies[0];
  const names = status.encoders.map((e) => e.name);
  const shown = Array.from(body.rows, (r) => r.dataset.name);
  if (shown.join("\u0000") !== names.join("\u0000")) {
    body.replaceChildren(...status.encoders.map((encoder) => {
      const select = el("select", { "aria-label": encoder.name + " lens map", class: "lensmap-choice" });
      select.addEventListener("change", () => {
        const lensMap = select.value === "None" ? null : select.value;
        api("PUT", "/api/encoders/" + part(encoder.name) + "/lensmap", { lensMap });
        select.blur();
      });
      const row = el("tr", {}, [
        el("td", {}, [el("div", { text: encoder.name }), el("div", { class: "label", text: encoder.family })]),
        el("td", { class: "num mono raw" }), el("td", { class: "num rate" }), el("td", {}, [select]),
      ]);
      row.dataset.name = encoder.name;
      return row;
    }));
  }
  status.encoders.forEach((encoder, i) => {
    const row = body.rows[i];
    row.querySelector(".raw").textContent = encoder.raw;
    row.querySelector(".rate").textContent = Math.round(encoder.valuesPerSecond) + "/s";
    syncSelect(row.querySelector("select"), lensMaps, encoder.lensMap);
  });
}

function renderOutputs(status) {
  const box = $("outputs");
  if (box.children.length === 0) {
    for (const [key, title] of OUTPUTS) {
      const input = el("input", { type: "text", placeholder: "host:port", "aria-label": title + " destination" });
      const add = el("button", {
        class: "small", text: "Add", onclick: async () => {
          if (await api("POST", "/api/outputs/" + key + "/destinations", { destination: input.value.trim() })) input.value = "";
        },
      });
      const section = el("div", { class: "output" }, [
        el("div", { class: "camera-head" }, [el("span", { class: "camera-name", text: title }), el("span", { class: "figures" })]),
        el("div", { class: "destinations" }), el("div", { class: "row" }, [input, add]),
      ]);
      section.dataset.output = key;
      box.append(section);
    }
  }
  for (const [key] of OUTPUTS) {
    const output = status.outputs[key];
    const section = box.querySelector('[data-output="' + key + '"]');
    const figures = section.querySelector(".figures");
    figures.textContent = Math.round(output.datagramsPerSecond) + " datagrams/s, " + Math.round(output.dropped) +
      " dropped, " + Math.round(output.sendErrors) + " send errors";
    figures.classList.toggle("trouble", output.dropped > 0 || output.sendErrors > 0);
    const list = section.querySelector(".destinations");
    const shown = Array.from(list.children, (d) => d.dataset.destination);
    if (shown.join("\u0000") !== output.destinations.join("\u0000")) {
      list.replaceChildren(...output.destinations.map((destination) => {
        const row = el("div", { class: "destination" }, [
          el("span", { class: "mono", text: destination }),
          el("button", { class: "small", text: "Remove", onclick: () => api("DELETE", "/api/outputs/" + key + "/destinations/" + part(destination)) }),
        ]);
        row.dataset.destination = destination;
        return row;
      }));
    }
  }
}

function render(status) {
  last = status;
  $("ticks").textContent = Math.round(status.ticks.perSecond) + "/s";
  $("missed").textContent = Math.round(status.ticks.missed) + "/s";
  $("timecode").textContent = status.timecode.text || "--:--:--:--";
  const rate = status.timecode.frameRate;
  $("tcSource").textContent = status.timecode.source + " " + (rate.num / rate.denom).toFixed(rate.denom === 1 ? 0 : 3) +
    (status.timecode.dropFrame ? " DF" : "");
  const take = status.take;
  $("record").disabled = take.recording;
  $("stop").disabled = !take.recording;
  $("takeName").textContent = take.name === null ? "" : (take.recording ? "Recording " : "Last take ") + take.name;
  $("takeTime").textContent = take.recording ? " " + take.elapsedSeconds.toFixed(1) + " s" : "";
  $("takeError").textContent = [take.error, take.playError].filter(Boolean).join(" ");
  for (const id of ["outputRate", "delayMs"]) {
    const input = $(id);
    if (document.activeElement !== input && !input.dataset.edited) {
      input.value = id === "outputRate" ? status.ticks.outputRate : Math.round(status.ticks.delayMs);
    }
  }
  renderCameras(status);
  renderEncoders(status);
  renderOutputs(status);
  $("version").textContent = "TARVO Server " + status.version + ", up " + Math.floor(status.uptimeSeconds / 60) + " min";
}

async function loadLensMaps() {
  const answer = await api("GET", "/api/lensmaps");
  if (answer) lensMaps = answer.lensMaps;
}

let source = null;
function connect() {
  source = new EventSource("/api/events");
  source.addEventListener("open", () => {
    $("connection").textContent = "Live";
    $("connection").className = "state on";
    loadLensMaps();
  });
  source.addEventListener("status", (event) => render(JSON.parse(event.data)));
  source.addEventListener("error", () => {
    $("connection").textContent = "Reconnecting\u2026";
    $("connection").className = "state off";
    if (source.readyState === EventSource.CLOSED) {
      // Refused (a new token, too many pages open) or the server gone: try again shortly.
      source = null;
      setTimeout(async () => {
        try {
          const probe = await fetch("/api/status");
          if (probe.status === 401) { location.reload(); return; }
        } catch (e) { /* still down */ }
        connect();
      }, 2000);
    }
  });
}

document.addEventListener("DOMContentLoaded", () => {
  $("record").addEventListener("click", async () => {
    const answer = await api("POST", "/api/takes/record", { slate: $("slate").value.trim() || "Slate" });
    if (answer) $("takeName").textContent = "Recording " + answer.name;
  });
  $("stop").addEventListener("click", () => api("POST", "/api/takes/stop"));
  $("addCamera").addEventListener("click", async () => {
    const name = $("newCamera").value.trim();
    if (name && await api("POST", "/api/cameras", { name })) $("newCamera").value = "";
  });
  for (const id of ["outputRate", "delayMs"]) $(id).addEventListener("input", () => { $(id).dataset.edited = "1"; });
  $("applySettings").addEventListener("click", async () => {
    const body = { outputRate: Number($("outputRate").value), delayMs: Number($("delayMs").value) };
    if (await api("PUT", "/api/settings", body)) {
      delete $("outputRate").dataset.edited;
      delete $("delayMs").dataset.edited;
    }
  });
  connect();
});
