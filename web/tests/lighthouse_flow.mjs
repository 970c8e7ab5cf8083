// Lighthouse over a whole run: the page loaded, then a snapshot after each stretch of keys.
// node lighthouse_flow.mjs URL STAGES OUT, STAGES a JSON list of [name, [key, ...]] with
// keys as puppeteer names them; each key is pressed once the program waits for one, and
// the snapshot taken once it waits again or has ended. OUT: Lighthouse's flow result and
// the run's exit code (null while it runs).
import { writeFileSync } from "node:fs";
import puppeteer from "puppeteer-core";
import { startFlow } from "lighthouse";

const [url, stages, out] = process.argv.slice(2);
const settings = { onlyCategories: ["accessibility", "best-practices"] };
const browser = await puppeteer.launch({
  executablePath: process.env.CHROME_PATH,
  headless: true,
  args: ["--no-sandbox", "--disable-gpu", "--disable-dev-shm-usage"],
});
try {
  const page = await browser.newPage();
  const flow = await startFlow(page, { config: { extends: "lighthouse:default", settings } });
  await flow.navigate(url, { name: "the page loaded" });
  const waiting = "tvxPage.hungry || tvxPage.exitCode !== null";
  for (const [name, keys] of JSON.parse(stages)) {
    for (const key of keys) {
      await page.waitForFunction(waiting, { timeout: 30000, polling: 5 });
      if (await page.evaluate("tvxPage.exitCode !== null"))
        throw new Error("the run ended before " + name);
      // Resolved once the page has handled the key, which clears tvxPage.hungry.
      await page.keyboard.press(key);
    }
    await page.waitForFunction(waiting, { timeout: 30000, polling: 5 });
    await flow.snapshot({ name });
  }
  const exitCode = await page.evaluate("tvxPage.exitCode");
  writeFileSync(out, JSON.stringify({ exitCode, flow: await flow.createFlowResult() }));
} finally {
  await browser.close();
}
