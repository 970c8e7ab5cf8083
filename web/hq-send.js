// The "Send to the headquarters" button beside each listed file, where hq-config.json names
// an intake: the site ships it naming none, and tvx-hq answers it with its own. Nothing is
// sent without the click, and what is sent is the file's exact bytes. What comes back is
// said for what it is: a receipt, a refusal of the file with the headquarters' reason, or a
// failure on the way (not reached, no answer in time, a fault of theirs), to try again.
(() => {
  "use strict";
  const list = document.getElementById("files");
  if (!list || !window.fetch) return;
  let intake = null;
  // How long an answer may take; a test may shorten it (?test=1&hqwait=MS).
  const waitMs = typeof tvxPage === "object" ? tvxPage.option("hqwait", 30000) : 30000;

  function say(result, text, ok) {
    result.textContent = text;
    result.className = "hq-result " + (ok ? "hq-ok" : "hq-refused");
  }

  // A Retry-After, in seconds or as a date, as "in N minutes"; "later" without one.
  function when(retryAfter) {
    if (!retryAfter) return "later";
    let s = /^\d+$/.test(retryAfter.trim()) ? parseInt(retryAfter, 10)
                                            : (Date.parse(retryAfter) - Date.now()) / 1000;
    if (!isFinite(s)) return "later";
    s = Math.max(1, Math.ceil(s));
    if (s < 120) return "in " + s + " s";
    if (s < 7200) return "in " + Math.ceil(s / 60) + " minutes";
    return "in " + Math.ceil(s / 3600) + " hours";
  }

  // The answer's words: the headquarters' own reason (and line) where it gave one.
  function reason(answer, status) {
    const why = typeof answer.error === "string" && answer.error ? answer.error : "HTTP " + status;
    return Number.isInteger(answer.line) && answer.line > 0 ? why + " (line " + answer.line + ")" : why;
  }

  function told(r, answer) {
    if (r.ok && typeof answer.receipt === "string" && answer.receipt)
      return ["received, receipt " + answer.receipt, true];
    if (r.status === 429)
      return ["not sent: the headquarters takes no more for now (" + reason(answer, r.status) +
              "); try again " + when(r.headers.get("Retry-After")), false];
    if (r.status >= 500)
      return ["not sent: the headquarters had a problem (HTTP " + r.status + "); try again " +
              when(r.headers.get("Retry-After")), false];
    if (r.status >= 400) return ["refused: " + reason(answer, r.status), false];
    return ["not sent: the headquarters gave no receipt (HTTP " + r.status + "); try again later",
            false];
  }

  function addButton(li) {
    const a = li.querySelector("a[download]");
    if (!intake || !a || li.querySelector("button.hq-send")) return;
    const button = document.createElement("button");
    button.type = "button";
    button.className = "hq-send";
    button.textContent = "Send to the headquarters";
    const result = document.createElement("span");
    result.className = "hq-result";
    result.setAttribute("role", "status");
    // While one is on its way the button says so and takes no click, but keeps the focus
    // (a disabled button would drop it to the page, and the next key to the program).
    button.addEventListener("click", async () => {
      if (button.getAttribute("aria-disabled") === "true") return;
      button.setAttribute("aria-disabled", "true");
      say(result, "sending\u2026", true);
      const stop = new AbortController();
      const timer = setTimeout(() => stop.abort(), waitMs);
      try {
        const bytes = await (await fetch(a.href)).arrayBuffer();
        const r = await fetch(intake + "?name=" + encodeURIComponent(a.download), {
          method: "POST",
          body: bytes,
          headers: { "Content-Type": "application/octet-stream" },
          credentials: "omit",
          signal: stop.signal,
        });
        const answer = await r.json().catch(() => ({}));
        say(result, ...told(r, answer || {}));
      } catch (e) {
        say(result, stop.signal.aborted
          ? "not sent: the headquarters did not answer within " + waitMs / 1000 +
            " s; try again later"
          : "not sent: the headquarters could not be reached; check the connection and try again",
          false);
      }
      clearTimeout(timer);
      button.setAttribute("aria-disabled", "false");
    });
    li.append(button, result);
  }

  function addAll() { for (const li of list.children) addButton(li); }
  new MutationObserver(addAll).observe(list, { childList: true });
  fetch("hq-config.json", { credentials: "omit", cache: "no-store" })
    .then((r) => (r.ok ? r.json() : null))
    .then((config) => {
      if (config && typeof config.intake === "string") {
        intake = new URL(config.intake, location.href).href;
        addAll();
      }
    })
    .catch(() => {});
})();
