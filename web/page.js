// The page's side of the program (web/web_frontend.cpp, web/main.cpp call tvxPage): the
// canvas, the keys, the files kept in the browser. A file of its own, as a strict
// Content-Security-Policy allows no inline script.
"use strict";
const tvxPage = (() => {
  const params = new URLSearchParams(location.search);
  const testing = params.get("test") === "1";
  const canvas = document.getElementById("canvas");
  const catcher = document.getElementById("catcher");
  const statusLine = document.getElementById("status");
  const again = document.getElementById("again");
  const list = document.getElementById("files");
  // Where the canvas can hand its drawing over, the pictures are drawn as they come and
  // the browser takes them without a frame of the page's own: a frame costs far less so.
  const handOver = typeof canvas.transferControlToOffscreen === "function" &&
                   !(testing && params.get("plain") === "1");
  const context = (handOver ? canvas.transferControlToOffscreen() : canvas)
                      .getContext("2d", { alpha: false });
  const image = context.createImageData(720, 400);
  let drawPending = false, imageFrame = -1, dirtyTop = 400, dirtyBottom = 0;
  let leftAlt = false;
  let audio = null;

  const page = {
    hungry: false,      // the program waits for a key and has none
    shownFrame: -1,     // the frame on the canvas
    firstShownAt: null, // ms from the start of loading to the first picture
    stillAt: -1,        // the frame the run stands still at
    exitCode: null,
    report: "",
    onRestart: null,
    // What a test asks of the run through the address (?test=1&...); fallback otherwise.
    option(name, fallback) {
      const v = testing ? params.get(name) : null;
      return v === null || isNaN(parseInt(v, 10)) ? fallback : parseInt(v, 10);
    },
    // Rows top to bottom of the picture; drawn at once when handed over, else at the
    // browser's next frame, all that came since the last one at once.
    show(rgba, top, bottom, frame) {
      image.data.set(rgba, top * 2880);
      if (handOver) {
        if (bottom > top) context.putImageData(image, 0, 0, 0, top, 720, bottom - top);
        shown(frame);
        return;
      }
      imageFrame = frame;
      dirtyTop = Math.min(dirtyTop, top);
      dirtyBottom = Math.max(dirtyBottom, bottom);
      if (drawPending) return;
      drawPending = true;
      requestAnimationFrame(() => {
        drawPending = false;
        if (dirtyBottom > dirtyTop)
          context.putImageData(image, 0, 0, 0, dirtyTop, 720, dirtyBottom - dirtyTop);
        dirtyTop = 400;
        dirtyBottom = 0;
        shown(imageFrame);
      });
    },
    // The canvas's dots, 720x400 RGBA.
    dots() { return context.getImageData(0, 0, 720, 400).data; },
    standingStill(frame) { page.stillAt = frame; },
    bell(hz, seconds) {
      try {
        audio = audio || new AudioContext();
        const o = audio.createOscillator(), g = audio.createGain();
        o.type = "square";
        o.frequency.value = hz;
        g.gain.value = 0.1;
        o.connect(g).connect(audio.destination);
        o.start();
        o.stop(audio.currentTime + seconds);
      } catch (e) { /* no sound then */ }
    },
    ended(code, report) {
      page.exitCode = code;
      page.report = report;
      const text = report.replace(/\r\n/g, "\n").replace(/\n+$/, "");
      statusLine.textContent = "exit code " + code + (text ? "  " + text : "");
      again.hidden = false;
    },
    fileClosed(name, bytes) {
      const entry = { name, bytes, time: Date.now() };
      store("readwrite", (s) => s.put(entry));
      listFile(entry);
      download(entry);
    },
    files() { return Array.from(list.querySelectorAll("a"), (a) => a.download); },
  };

  function shown(frame) {
    page.shownFrame = frame;
    if (page.firstShownAt === null) page.firstShownAt = performance.now();
  }

  // Whole factors of the 720x400 dots in device pixels, as large as the window allows
  // with the status line and the first listed file in view below.
  function fit() {
    const dpr = window.devicePixelRatio || 1;
    const room = Math.max(400, innerHeight - 80);
    const k = Math.max(1, Math.floor(Math.min(innerWidth * dpr / 720, room * dpr / 400)));
    canvas.style.width = (720 * k / dpr) + "px";
    canvas.style.height = (400 * k / dpr) + "px";
  }
  addEventListener("resize", fit);
  fit();

  // The files the program wrote, kept in the browser.
  let db = null;
  const opened = new Promise((resolve) => {
    let r;
    try { r = indexedDB.open("tvx-app", 1); } catch (e) { resolve(null); return; }
    r.onupgradeneeded = () => r.result.createObjectStore("files", { keyPath: "name" });
    r.onsuccess = () => {
      db = r.result;
      db.onversionchange = () => db.close();
      resolve(db);
    };
    r.onerror = () => resolve(null);
  });
  function store(mode, act) {
    return opened.then((d) => new Promise((resolve) => {
      if (!d) { resolve(null); return; }
      const t = d.transaction("files", mode);
      const req = act(t.objectStore("files"));
      t.oncomplete = () => resolve(req.result);
      t.onerror = () => resolve(null);
    }));
  }
  function listFile(entry) {
    for (const li of list.children) if (li.dataset.name === entry.name) { li.remove(); break; }
    const li = document.createElement("li");
    li.dataset.name = entry.name;
    const a = document.createElement("a");
    a.href = URL.createObjectURL(new Blob([entry.bytes], { type: "application/octet-stream" }));
    a.download = entry.name;
    a.textContent = entry.name;
    const size = document.createElement("span");
    size.className = "size";
    size.textContent = entry.bytes.length + " bytes";
    const remove = document.createElement("button");
    remove.type = "button";
    remove.textContent = "Remove";
    remove.addEventListener("click", () => {
      store("readwrite", (s) => s.delete(entry.name));
      URL.revokeObjectURL(a.href);
      li.remove();
      canvas.focus();
    });
    li.append(a, size, remove);
    list.prepend(li);
  }
  function download(entry) {
    const a = document.createElement("a");
    a.href = URL.createObjectURL(new Blob([entry.bytes], { type: "application/octet-stream" }));
    a.download = entry.name;
    document.body.append(a);
    a.click();
    a.remove();
    setTimeout(() => URL.revokeObjectURL(a.href), 60000);
  }
  store("readonly", (s) => s.getAll()).then((all) => {
    if (!all) return;
    all.sort((x, y) => x.time - y.time);
    for (const e of all) listFile(e);
  });

  // Keys.
  // Straight into the program's exports: ccall would take a sleeping run for one that
  // has just gone to sleep. Strings go over in the program's heap.
  function call(name, strings, number) {
    if (!Module.calledRun) return 0;
    const ptrs = strings.map((s) => {
      const n = lengthBytesUTF8(s) + 1, p = Module._malloc(n);
      stringToUTF8(s, p, n);
      return p;
    });
    const r = Module["_" + name](...ptrs, number);
    for (const p of ptrs) Module._free(p);
    if (Module.tvxWake) Module.tvxWake();
    return r;
  }
  function type(text) {
    if (!text) return;
    page.hungry = false;
    call("tvx_type", [text], 0);
  }
  function paste(text) {
    if (!text) return;
    page.hungry = false;
    call("tvx_paste", [text], 0);
  }
  function keyDown(e) {
    if (e.code === "AltLeft") leftAlt = true;
    if (e.isComposing || e.key === "Process" || e.key === "Unidentified") return;
    const altGr = e.getModifierState("AltGraph");
    const ctrl = e.ctrlKey && !altGr, alt = e.altKey && leftAlt && !altGr;
    // Ctrl-V is the browser's paste, which comes back as a paste event.
    if (ctrl && !alt && (e.key === "v" || e.key === "V")) return;
    if (e.metaKey) return;
    const mods = (e.shiftKey ? 1 : 0) | (ctrl ? 2 : 0) | (alt ? 4 : 0) |
                 (e.getModifierState("NumLock") ? 8 : 0);
    if (call("tvx_key_down", [e.code, e.key], mods)) {
      page.hungry = false;
      e.preventDefault();
      return;
    }
    // One character: typed through the code page table.
    if (!ctrl && !alt && [...e.key].length === 1) {
      e.preventDefault();
      type(e.key);
    }
  }
  function keyUp(e) { if (e.code === "AltLeft") leftAlt = false; }
  for (const el of [canvas, catcher]) {
    el.addEventListener("keydown", keyDown);
    el.addEventListener("keyup", keyUp);
    el.addEventListener("blur", () => { leftAlt = false; });
    el.addEventListener("paste", (e) => {
      e.preventDefault();
      paste(e.clipboardData ? e.clipboardData.getData("text") : "");
      if (el === catcher) closeCatcher();
    });
  }
  // What an on-screen keyboard types arrives as input, not as keys.
  catcher.addEventListener("input", (e) => {
    if (e.inputType === "insertFromPaste") { catcher.value = ""; return; }
    type(catcher.value);
    catcher.value = "";
  });
  function closeCatcher() {
    if (!catcher.classList.contains("open")) return;
    catcher.classList.remove("open");
    canvas.focus();
  }
  canvas.addEventListener("pointerdown", (e) => {
    if (e.pointerType === "touch") {
      e.preventDefault();
      catcher.focus();
    } else if (e.button === 2) {
      // The context menu over an editable place has Paste.
      catcher.style.left = (e.clientX - 20) + "px";
      catcher.style.top = (e.clientY - 20) + "px";
      catcher.classList.add("open");
      catcher.focus();
    } else {
      canvas.focus();
    }
  });
  catcher.addEventListener("blur", () => catcher.classList.remove("open"));
  canvas.addEventListener("contextmenu", (e) => e.preventDefault());

  again.addEventListener("click", () => {
    again.hidden = true;
    statusLine.textContent = "";
    page.exitCode = null;
    page.report = "";
    canvas.focus();
    const go = page.onRestart;
    page.onRestart = null;
    if (go) go();
  });

  // Back from a hidden tab: on at once, not at the browser's next throttled timer.
  document.addEventListener("visibilitychange", () => {
    if (!document.hidden && Module.tvxWake) Module.tvxWake();
  });

  canvas.focus();
  return page;
})();

var Module = {
  print: (s) => console.log(s),
  printErr: (s) => console.warn(s),
};
