// The program in a web page: runs on the page's canvas; every application file it
// closes is handed to the page, which offers it as a download and keeps it.
#include <emscripten.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <memory>
#include <sstream>
#include <string>

#include "app/tvx_app.h"
#include "console/blink.h"
#include "console/run.h"
#include "console/textfile.h"
#include "web/embedded_font.h"
#include "web/web_frontend.h"

// The bodies are JavaScript.
// clang-format off
EM_JS(void, tvx_file, (const char* name, const char* bytes, int size), {
  tvxPage.fileClosed(UTF8ToString(name), HEAPU8.slice(bytes, bytes + size));
});

EM_JS(void, tvx_ended, (int code, const char* report), {
  tvxPage.ended(code, UTF8ToString(report));
});

// Sleeps until the page asks for another run.
EM_ASYNC_JS(void, tvx_wait_restart, (), {
  await new Promise((resolve) => { tvxPage.onRestart = resolve; });
});

EM_JS(int, tvx_option, (const char* name, int fallback), {
  return tvxPage.option(UTF8ToString(name), fallback);
});

// The page's reduced-motion switch, as the run starts.
EM_JS(int, tvx_calm, (), { return typeof tvxAccess === "object" && tvxAccess.calm() ? 1 : 0; });
// clang-format on

namespace {

std::unique_ptr<web::WebFrontEnd> g_fe;

void FileClosed(const std::string& name) {
  std::ifstream in(name, std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (!in.bad()) tvx_file(name.c_str(), bytes.data(), static_cast<int>(bytes.size()));
}

}  // namespace

// Called by the page's key handlers. Mods: 1 Shift, 2 Ctrl, 4 left Alt, 8 Num Lock.
extern "C" EMSCRIPTEN_KEEPALIVE int tvx_key_down(const char* code, const char* key, int mods) {
  if (!g_fe) return 0;
  console::KeyPress press;
  press.code = code;
  press.key = key;
  press.shift = (mods & 1) != 0;
  press.ctrl = (mods & 2) != 0;
  press.alt = (mods & 4) != 0;
  press.num_lock = (mods & 8) != 0;
  return g_fe->KeyDown(press) ? 1 : 0;
}

extern "C" EMSCRIPTEN_KEEPALIVE void tvx_type(const char* utf8) {
  if (g_fe) g_fe->Type(utf8);
}

extern "C" EMSCRIPTEN_KEEPALIVE void tvx_paste(const char* utf8) {
  if (g_fe) g_fe->Paste(utf8);
}

// Answers typed into a form and not yet written (the page asks before it is left).
extern "C" EMSCRIPTEN_KEEPALIVE int tvx_unwritten() { return console::AnswersUnwritten() ? 1 : 0; }

// The program's text cursor is shown: it shows it only while a form is typed, and only
// there do the Ctrl chords and function keys mean something to it.
extern "C" EMSCRIPTEN_KEEPALIVE int tvx_in_form() {
  return g_fe && console::CursorShown(g_fe->machine) ? 1 : 0;
}

// The page's switch turned during a run.
extern "C" EMSCRIPTEN_KEEPALIVE void tvx_reduced_motion(int on) {
  if (g_fe) g_fe->reduced_motion = on != 0;
}

int main() {
  // The files land in a folder of the page's memory of their own.
  ::mkdir("/files", 0700);
  if (::chdir("/files") != 0) std::perror("/files");
  console::SetFileClosedHook(FileClosed);
  web::Options options;
  options.virtual_clock = tvx_option("virtual", 0) != 0;
  options.pause_frame = tvx_option("pause", -1);
  options.keys_on_demand = tvx_option("ondemand", 0) != 0;
  // A disk that holds this many bytes, for the tests of a failed write.
  if (const int disk = tvx_option("disk", -1); disk >= 0) {
    console::TextFileFaults faults;
    faults.disk_space = disk;
    console::InjectTextFileFaults(faults);
  }
  g_fe = std::make_unique<web::WebFrontEnd>(console::EmbeddedFont(), options);
  for (;;) {
    g_fe->reduced_motion = tvx_calm() != 0;
    const int code = console::Run(*g_fe, TVX_APP);
    tvx_ended(code, g_fe->report().c_str());
    tvx_wait_restart();
    g_fe->Restart();
  }
}
