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

  let said = "";
  const access = {
    startedAt: null,  // ms from the start of loading to the start of the first run
    // Asked by the program as a run starts.
    calm() {
      if (access.startedAt === null) access.startedAt = performance.now();
      return calm.checked;
    },
    // The screen's rows; and what the program waits on, said when it changes (null: the
    // run is over, the status line says the rest, and the next run starts afresh).
    show(text, focus) {
      if (rows.textContent !== text) rows.textContent = text;
      if (focus === said) return;
      said = focus === null ? "" : focus;
      spoken.textContent = said;
    },
  };
  return access;
})();
