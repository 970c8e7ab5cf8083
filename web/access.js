"use strict";
// The page for those who do not see it or would rather it kept still: the screen's text
// beside the canvas for assistive technology, what the program waits on read out as it
// changes, and the switch for reduced motion (the system's wish unless the user chose).
const tvxAccess = (() => {
  const rows = document.getElementById("mirror");
  const spoken = document.getElementById("spoken");
  const calm = document.getElementById("calm");
  const wish = matchMedia("(prefers-reduced-motion: reduce)");
  const key = "tvx-reduced-motion";
  let chosen = null;
  try { chosen = localStorage.getItem(key); } catch (e) { /* no storage: the wish then */ }
  calm.checked = chosen !== null ? chosen === "1" : wish.matches;

  function tell() {
    if (typeof Module === "object" && Module.calledRun && Module._tvx_reduced_motion)
      Module._tvx_reduced_motion(calm.checked ? 1 : 0);
  }
  calm.addEventListener("change", () => {
    chosen = calm.checked ? "1" : "0";
    try { localStorage.setItem(key, chosen); } catch (e) { /* kept for this page only */ }
    tell();
  });
  wish.addEventListener("change", () => {
    if (chosen !== null) return;
    calm.checked = wish.matches;
    tell();
  });

  // The canvas is described by the whole of what the program waits on; while it has the
  // focus the live region says what changes, and its description stays as it was, so that
  // a screen reader that reads a changed description does not say a key's change twice.
  const canvas = document.getElementById("canvas");
  const described = document.getElementById("described");
  let whole = "";
  const describe = () => {
    if (document.activeElement !== canvas && described.textContent !== whole)
      described.textContent = whole;
  };
  canvas.addEventListener("blur", describe);

  const access = {
    startedAt: null,  // ms from the start of loading to the start of the first run
    // Asked by the program as a run starts.
    calm() {
      if (access.startedAt === null) access.startedAt = performance.now();
      return calm.checked;
    },
    // The screen's rows; what is new to say (empty: nothing) and the whole of it, each
    // time the program waits for a key; over: the run has ended, and what its last screen
    // says is all the live region holds.
    show(text, said, all, over) {
      if (rows.textContent !== text) rows.textContent = text;
      if (said || over) spoken.textContent = said;
      whole = all;
      describe();
    },
  };
  return access;
})();
