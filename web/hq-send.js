// The "Send to the headquarters" button beside each listed file, where hq-config.json names
// an intake: the site ships it naming none, and tvx-hq answers it with its own. Nothing is
// sent without the click, and what is sent is the file's exact bytes.
(() => {
  "use strict";
  const list = document.getElementById("files");
  if (!list || !window.fetch) return;
  let intake = null;

  function say(result, text, ok) {
    result.textContent = text;
    result.className = "hq-result " + (ok ? "hq-ok" : "hq-refused");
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
    button.addEventListener("click", async () => {
      button.disabled = true;
      say(result, "sending\u2026", true);
      try {
        const bytes = await (await fetch(a.href)).arrayBuffer();
        const r = await fetch(intake + "?name=" + encodeURIComponent(a.download), {
          method: "POST",
          body: bytes,
          headers: { "Content-Type": "application/octet-stream" },
          credentials: "omit",
        });
        const answer = await r.json().catch(() => ({}));
        if (r.ok && answer.receipt) {
          say(result, "received, receipt " + answer.receipt, true);
        } else {
          say(result, "refused: " + (answer.error || "HTTP " + r.status) +
              (answer.line ? " (line " + answer.line + ")" : ""), false);
        }
      } catch (e) {
        say(result, "not sent: " + e.message, false);
      }
      button.disabled = false;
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
