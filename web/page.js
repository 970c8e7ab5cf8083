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
  const screen = document.getElementById("screen");
  const notice = document.getElementById("notice");
  const touchKeys = document.getElementById("touchkeys");
  const below = document.getElementById("below");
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
    listed: false,      // the files kept from earlier visits are listed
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
      say("exit code " + code + (text ? "  " + text : ""));
      again.hidden = false;
      // Nothing left to type: the touch keys go, what is under the screen comes up.
      touchKeys.hidden = true;
      fit();
      reveal();
    },
    fileClosed(name, bytes) {
      const entry = { name, bytes, time: Date.now() };
      const li = listFile(entry);
      reveal();
      download(entry);
      store("readwrite", (s) => s.put(entry)).then((r) => {
        if (!r.ok) note(li, "downloaded, not kept in this browser");
        else tell({ put: entry.name });
      });
    },
    files() { return Array.from(list.querySelectorAll("a"), (a) => a.download); },
    // Typed answers not yet in a file: leaving the page now loses them.
    unwritten() { return !!Module.calledRun && Module._tvx_unwritten() !== 0; },
  };

  function shown(frame) {
    page.shownFrame = frame;
    if (page.firstShownAt === null) page.firstShownAt = performance.now();
  }

  let said = null;
  function say(text) {
    statusLine.textContent = text;
    clearTimeout(said);
    said = null;
  }

  // Opened from a file, the browser refuses the program its .wasm: say how to serve it.
  if (location.protocol === "file:")
    say("This page must be served over http(s), not opened as a file: " +
        "web/run.sh [PORT] builds and serves it on http://127.0.0.1:8000/.");

  // The screen's size. At 100 % on a mouse's screen, a whole number of device pixels for
  // each dot, as large as the window allows with the status line and the first listed file
  // in view below. Zoomed (more device pixels to a CSS pixel) or enlarged by "larger", it
  // grows with the zoom and the enlargement up to the window's width, in as many device
  // pixels as fall to it, dot by dot all the same (pixelated, never blurred); then the page
  // scrolls down to what is under it. On a touch screen, as large as it fits with the touch
  // keys in view; a whole factor where one comes near that (within 15 %), else the largest
  // size in whole device pixels. While the on-screen keyboard is up the screen keeps the
  // size it had (and cells of at least 4x8 CSS pixels): the page scrolls to the cursor.
  const sizes = [1, 1.25, 1.5, 1.75, 2, 2.5, 3, 4];
  const sizeKey = "tvx-screen-size";
  let size = 0;  // index into sizes
  try { size = Math.max(0, sizes.indexOf(parseFloat(localStorage.getItem(sizeKey)))); }
  catch (e) { /* no storage: the plain size */ }
  const smaller = document.getElementById("smaller");
  const larger = document.getElementById("larger");
  let tall = null;  // the window's width and height before the on-screen keyboard came up
  function keyboardUp() {
    return document.activeElement === catcher && matchMedia("(pointer: coarse)").matches;
  }
  function fit() {
    const dpr = window.devicePixelRatio || 1;
    const width = document.documentElement.clientWidth;
    const coarse = matchMedia("(pointer: coarse)").matches;
    let height = innerHeight;
    if (!keyboardUp() || !tall || tall.width !== width) tall = { width, height };
    else height = Math.max(height, tall.height);
    const keys = touchKeys.hidden ? 0 : touchKeys.offsetHeight;
    const room = coarse ? height - 12 - keys : height - 88;
    const most = Math.min(width * dpr / 720, room * dpr / 400);  // device pixels a dot
    const whole = Math.max(1, Math.floor(most));
    const widest = width * dpr / 720;
    let s, least;
    if (coarse) {
      s = most < 1 || whole < 0.85 * most ? most : whole;
      least = Math.max(Math.ceil(360 * dpr) / 720, Math.ceil(200 * dpr) / 400);  // 4.5x8 a cell
    } else {
      // Zoomed, one CSS pixel a dot at least: the zoom's own enlargement.
      s = dpr > 1 ? Math.max(whole, Math.max(1, Math.floor(Math.min(width / 720, room / 400))) * dpr)
                  : whole;
      least = whole;
    }
    const grown = s * sizes[size];
    s = Math.max(least, Math.min(grown, widest));
    // (Rounding's error is kept from taking a device pixel off the window's width.)
    const w = Math.floor(720 * s + 1e-6), h = Math.floor(400 * s + 1e-6);
    canvas.style.width = (w / dpr) + "px";
    canvas.style.height = (h / dpr) + "px";
    smaller.setAttribute("aria-disabled", size === 0 ? "true" : "false");
    larger.setAttribute("aria-disabled", grown >= widest || size === sizes.length - 1 ? "true" : "false");
    keepCursorInView();
  }
  function resize(by) {
    const button = by < 0 ? smaller : larger;
    if (button.getAttribute("aria-disabled") === "true") return;
    size = Math.min(sizes.length - 1, Math.max(0, size + by));
    try { localStorage.setItem(sizeKey, String(sizes[size])); } catch (e) { /* this page only */ }
    fit();
  }
  smaller.addEventListener("click", () => resize(-1));
  larger.addEventListener("click", () => resize(1));

  // While the on-screen keyboard is up, the row the cursor is in stays in what is seen
  // of the page, above the touch keys.
  let cursorTop = -1;  // the dot line of the top of the cursor's cell; -1: none shown
  function keepCursorInView() {
    if (cursorTop < 0 || !keyboardUp()) return;
    const r = canvas.getBoundingClientRect();
    const top = r.top + cursorTop * r.height / 400, bottom = top + 16 * r.height / 400;
    const vv = window.visualViewport;
    const seenTop = vv ? vv.offsetTop : 0;
    let seenBottom = seenTop + (vv ? vv.height : innerHeight);
    const k = touchKeys.getBoundingClientRect();
    if (!touchKeys.hidden && k.height > 0 && k.top < seenBottom) seenBottom = Math.max(seenTop, k.top);
    if (top >= seenTop && bottom <= seenBottom) return;
    scrollBy(0, (top + bottom) / 2 - (seenTop + seenBottom) / 2);
  }
  page.cursorAt = (top) => {
    cursorTop = top;
    keepCursorInView();
  };
  addEventListener("resize", fit);
  if (window.visualViewport) visualViewport.addEventListener("resize", keepCursorInView);
  matchMedia("(pointer: coarse)").addEventListener("change", fit);
  // A change of zoom or of screen that leaves the window's size as it was.
  (function watchRatio() {
    matchMedia("(resolution: " + (window.devicePixelRatio || 1) + "dppx)")
      .addEventListener("change", () => { fit(); watchRatio(); }, { once: true });
  })();
  fit();

  // What came at the end of a run, or with a file: the status line and the file list,
  // brought into view where the screen leaves them below it.
  function reveal() {
    const r = below.getBoundingClientRect();
    if (r.top >= 0 && r.bottom <= innerHeight) return;
    below.scrollIntoView({ block: r.height > innerHeight ? "start" : "end" });
  }

  // The files the program wrote, kept in the browser. Each use of the store comes back
  // with ok false where the browser has none, cannot open it, or gives up the transaction
  // (an error, a full disk or quota).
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
    r.onerror = r.onblocked = () => resolve(null);
  });
  function store(mode, act) {
    return opened.then((d) => new Promise((resolve) => {
      if (!d) { resolve({ ok: false }); return; }
      let t, req;
      try {
        t = d.transaction("files", mode);
        req = act(t.objectStore("files"));
      } catch (e) { resolve({ ok: false }); return; }
      t.oncomplete = () => resolve({ ok: true, result: req.result });
      t.onabort = () => resolve({ ok: false });
    }));
  }
  function note(li, text) {
    const n = document.createElement("span");
    n.className = "note";
    n.textContent = text;
    li.append(n);
  }
  function unlist(name) {
    for (const li of list.children) {
      if (li.dataset.name !== name) continue;
      URL.revokeObjectURL(li.querySelector("a").href);
      li.remove();
      return;
    }
  }
  function listFile(entry) {
    unlist(entry.name);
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
      store("readwrite", (s) => s.delete(entry.name)).then((r) => {
        if (r.ok) tell({ removed: entry.name });
      });
      unlist(entry.name);
      canvas.focus();
    });
    li.append(a, size, remove);
    list.prepend(li);
    return li;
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
  // The page's other tabs and windows hear of a file kept or removed, and list it so.
  const tabs = typeof BroadcastChannel === "function" ? new BroadcastChannel("tvx-app-files") : null;
  function tell(what) { if (tabs) tabs.postMessage(what); }
  if (tabs) {
    tabs.onmessage = (e) => {
      const m = e.data || {};
      if (typeof m.removed === "string") unlist(m.removed);
      if (typeof m.put !== "string") return;
      store("readonly", (s) => s.get(m.put)).then((r) => {
        if (r.ok && r.result) listFile(r.result);
      });
    };
  }
  store("readonly", (s) => s.getAll()).then((r) => {
    if (r.ok) {
      r.result.sort((x, y) => x.time - y.time);
      for (const e of r.result) listFile(e);
    }
    page.listed = true;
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
  function press(code, key, mods) {
    if (!call("tvx_key_down", [code, key], mods)) return false;
    page.hungry = false;
    return true;
  }
  // The browser's own keys: focus, reload, full screen, its tools, the address, tabs,
  // windows, zoom, history. The program gives none of them a meaning of its own.
  function browsers(e, ctrl, alt) {
    const k = e.key.length === 1 ? e.key.toLowerCase() : e.key;
    if (e.key === "Tab" && !ctrl && !alt) return true;
    if (e.code === "F5" || e.code === "F11" || e.code === "F12") return true;
    if (ctrl && !alt && k.length === 1 && "rltwn".includes(k)) return true;
    if (ctrl && !alt && ["+", "=", "-", "0"].includes(e.key)) return true;
    if (ctrl && ["NumpadAdd", "NumpadSubtract"].includes(e.code)) return true;
    return alt && !ctrl && (e.key === "ArrowLeft" || e.key === "ArrowRight");
  }
  // Outside a form the program gives the Ctrl and Alt chords and the function keys no
  // meaning (at the menu, the information page, the closing and exit screens it reads
  // them only to drop them), nor any key once its run is over: they are the browser's
  // (find, print, save, its menus). Ctrl-C and Ctrl-Break stay the program's. A form is
  // where the program shows its text cursor, as the console says.
  function formOnly(e, ctrl, alt) {
    if (ctrl && !alt && (e.code === "Pause" || e.key === "c" || e.key === "C")) return false;
    return ctrl || alt || /^F[0-9]+$/.test(e.code);
  }
  function inForm() {
    return !!Module.calledRun && page.exitCode === null && Module._tvx_in_form() !== 0;
  }
  // While typed answers wait to be written, where a browser's user copies with Ctrl-C,
  // the first one only warns; a second within this many ms breaks.
  const breakWindowMs = 2000;
  let warnedAt = -Infinity;
  function keyDown(e) {
    if (e.code === "AltLeft") leftAlt = true;
    if (e.isComposing || e.key === "Process" || e.key === "Unidentified") return;
    const altGr = e.getModifierState("AltGraph");
    const ctrl = e.ctrlKey && !altGr, alt = e.altKey && leftAlt && !altGr;
    // Ctrl-V is the browser's paste, which comes back as a paste event.
    if (ctrl && !alt && (e.key === "v" || e.key === "V")) return;
    if (e.metaKey || browsers(e, ctrl, e.altKey && !altGr)) return;
    if (Module.calledRun && page.exitCode !== null) return;
    if (formOnly(e, ctrl, e.altKey && !altGr) && !inForm()) return;
    // Until the program runs there is nobody to take a key, and its start empties the
    // keyboard anyway: said, not lost without a word.
    if (!Module.calledRun) {
      e.preventDefault();
      say("The program is still loading: keys typed before its menu shows are not kept.");
      return;
    }
    if (ctrl && !alt && (e.key === "c" || e.key === "C") && page.unwritten() &&
        performance.now() - warnedAt > breakWindowMs) {
      warnedAt = performance.now();
      say("Ctrl-C again within 2 s ends the program: the answers not yet written are lost.");
      said = setTimeout(() => say(""), breakWindowMs);
      e.preventDefault();
      return;
    }
    const mods = (e.shiftKey ? 1 : 0) | (ctrl ? 2 : 0) | (alt ? 4 : 0) |
                 (e.getModifierState("NumLock") ? 8 : 0);
    if (press(e.code, e.key, mods)) {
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
    // The paste is the program's; what the browser puts into the catcher as well is
    // emptied by its input handler, so nothing keeps a paste from the page.
    el.addEventListener("paste", (e) => {
      paste(e.clipboardData ? e.clipboardData.getData("text") : "");
      if (el === catcher) closeCatcher();
    });
  }
  // A key typed with nothing focused goes to the screen, which takes it; one typed on a
  // control under the screen stays the control's, and the notice on the screen lights up.
  document.addEventListener("keydown", (e) => {
    if (screen.contains(e.target) || e.defaultPrevented) return;
    if (e.target === document.body || e.target === document.documentElement) {
      canvas.focus();
      keyDown(e);
    } else if (([...e.key].length === 1 && e.key !== " " || e.key === "Escape" ||
                e.key === "Backspace") && !e.ctrlKey && !e.altKey && !e.metaKey) {
      notice.classList.add("nudge");
      setTimeout(() => notice.classList.remove("nudge"), 600);
    }
  });

  // What an on-screen keyboard types arrives as input, not as keys. The catcher keeps two
  // blanks before its caret, so that Backspace has something to delete and says so.
  const keep = "  ";
  function resetCatcher() {
    catcher.value = keep;
    catcher.setSelectionRange(keep.length, keep.length);
  }
  catcher.addEventListener("focus", resetCatcher);
  catcher.addEventListener("beforeinput", (e) => {
    const kinds = {
      insertLineBreak: ["Enter", "Enter"], insertParagraph: ["Enter", "Enter"],
      deleteContentBackward: ["Backspace", "Backspace"], deleteContentForward: ["Delete", "Delete"],
    };
    if (e.inputType === "insertText" || e.inputType === "insertReplacementText") {
      e.preventDefault();
      type(e.data || (e.dataTransfer ? e.dataTransfer.getData("text/plain") : ""));
    } else if (kinds[e.inputType]) {
      e.preventDefault();
      press(kinds[e.inputType][0], kinds[e.inputType][1], 0);
    }
  });
  // What was not kept out (a composition's text, a browser without beforeinput).
  catcher.addEventListener("input", (e) => {
    if (e.isComposing) return;
    const v = catcher.value;
    if (e.inputType !== "insertFromPaste") {
      if (v.length < keep.length) press("Backspace", "Backspace", 0);
      else type(v.slice(keep.length));
    }
    resetCatcher();
  });
  catcher.addEventListener("compositionend", () => {
    type(catcher.value.slice(keep.length));
    resetCatcher();
  });
  function closeCatcher() {
    if (!catcher.classList.contains("open")) return;
    catcher.classList.remove("open");
    canvas.focus();
  }
  // A tap on the screen brings up the on-screen keyboard.
  canvas.addEventListener("pointerdown", (e) => {
    if (e.pointerType === "touch") {
      e.preventDefault();
      catcher.focus();
    } else if (e.button === 2) {
      // The context menu over an editable place has Paste; the press must not give the
      // focus back to the screen.
      e.preventDefault();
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

  // The touch keys: each a key the program reads, the focus left where it is (the
  // on-screen keyboard stays up); "abc" brings the keyboard up.
  for (const b of touchKeys.querySelectorAll("button")) {
    b.addEventListener("pointerdown", (e) => e.preventDefault());
    b.addEventListener("click", () => {
      if (b.id === "letters") { catcher.focus(); return; }
      const code = b.dataset.code;
      if (code === "Space") type(" ");
      else press(code, code, 0);
      if (!screen.contains(document.activeElement)) canvas.focus();
    });
  }

  again.addEventListener("click", () => {
    again.hidden = true;
    touchKeys.hidden = false;
    fit();
    screen.scrollIntoView({ block: "start" });
    say("");
    page.exitCode = null;
    page.report = "";
    canvas.focus();
    const go = page.onRestart;
    page.onRestart = null;
    if (go) go();
  });

  // Asked before the page is left with answers not yet written.
  addEventListener("beforeunload", (e) => {
    if (!page.unwritten()) return;
    e.preventDefault();
    e.returnValue = "";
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
  onAbort: () => {
    if (location.protocol !== "file:")
      document.getElementById("status").textContent = "The program could not start.";
  },
};
