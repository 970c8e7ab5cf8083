# The page in a real browser: the site built by web/build.sh, then driven in headless
# Chromium by web/tests/*.py. Each skips, saying why, where emcc or Chromium is missing.
set(tvx_web_site ${CMAKE_BINARY_DIR}/web-site)
add_test(NAME web_site_build
  COMMAND sh -c "command -v emcc >/dev/null || { echo 'skipped: emcc (Debian package emscripten) is not installed'; exit 77; }; exec \"$0\" \"$1\""
          ${PROJECT_SOURCE_DIR}/web/build.sh ${tvx_web_site})
set_tests_properties(web_site_build PROPERTIES
  FIXTURES_SETUP tvx_web_site SKIP_RETURN_CODE 77 TIMEOUT 600
  ENVIRONMENT "TVX_FONT_EMBED=$<TARGET_FILE:tvx-font-embed>;TVX_WEB_BUILD=${CMAKE_BINARY_DIR}/web-build;TVX_WERROR=$<IF:$<BOOL:${TVX_WERROR}>,ON,OFF>")

# Debian's python3 is the one with Debian's selenium.
find_program(TVX_WEB_PYTHON python3 PATHS /usr/bin NO_DEFAULT_PATH)
if(NOT TVX_WEB_PYTHON)
  find_program(TVX_WEB_PYTHON python3)
endif()
# Each test class of a file under web/tests a test of its own.
function(tvx_web_tests file)
  foreach(test ${ARGN})
    add_test(NAME web_page_${test}
      COMMAND ${TVX_WEB_PYTHON} ${PROJECT_SOURCE_DIR}/web/tests/${file}.py ${test})
    set_tests_properties(web_page_${test} PROPERTIES
      FIXTURES_REQUIRED tvx_web_site SKIP_RETURN_CODE 77 TIMEOUT 300
      ENVIRONMENT "TVX_WEB_SITE=${tvx_web_site};TVX_SHOT=$<TARGET_FILE:tvx-shot>;TVX_HQ=$<$<TARGET_EXISTS:tvx-hq>:$<TARGET_FILE:tvx-hq>>")
  endforeach()
endfunction()
tvx_web_tests(page_test Picture Applications FailedWrite Paste Bell Ending BrowserKeys Leaving CtrlC
              Layout Failures Touch StrictPolicy Access Calm)
tvx_web_tests(devices_test Zoom Phone TwoTabs)
tvx_web_tests(send_test SendFailures SendRefusedByHq)
tvx_web_tests(serve_test Served)
tvx_web_tests(firefox_test Firefox)

# What a screen reader hears, axe-core's audit and Lighthouse's scores
# (web/tests/access_test.py; axe-core and Lighthouse from npm, installed by web/tests/setup).
foreach(test Speech Audit Lighthouse)
  add_test(NAME web_page_${test}
    COMMAND ${TVX_WEB_PYTHON} ${PROJECT_SOURCE_DIR}/web/tests/access_test.py ${test})
  set_tests_properties(web_page_${test} PROPERTIES
    FIXTURES_REQUIRED tvx_web_site SKIP_RETURN_CODE 77 TIMEOUT 300
    ENVIRONMENT "TVX_WEB_SITE=${tvx_web_site};TVX_SHOT=$<TARGET_FILE:tvx-shot>")
endforeach()

# web/run.sh takes a port and nothing else; a wrong one is refused before anything is built.
foreach(args "x" "0" "65536" "80;81")
  string(MAKE_C_IDENTIFIER "port ${args}" id)
  add_test(NAME web_run_refuses_${id} COMMAND ${PROJECT_SOURCE_DIR}/web/run.sh ${args})
  set_tests_properties(web_run_refuses_${id} PROPERTIES
    PASS_REGULAR_EXPRESSION "usage: web/run.sh \\[PORT\\]")
endforeach()
