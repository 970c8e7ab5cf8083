# The Debian packages (tools/package.sh): tvx-app in one, the window in another, as the
# window alone needs SDL2 and the console-data font, the headquarters' server in a third,
# and the page it serves, the same for every architecture, in a fourth.

# CPackConfig.cmake gets the values as set here, the ignore patterns' backslashes too.
set(CPACK_VERBATIM_VARIABLES ON)
set(CPACK_PACKAGE_NAME ${tvx_package})
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT ${TVX_MAINTAINER})
# Each package says its own summary, the first line of its description.
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "")
set(CPACK_STRIP_FILES ON)
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_FILE_NAME ${tvx_package})

set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL app)
if(TARGET tvx-app-window)
  list(APPEND CPACK_COMPONENTS_ALL window)
endif()
if(TARGET tvx-hq)
  list(APPEND CPACK_COMPONENTS_ALL hq)
endif()
# The page, where a built one is given (tools/package.sh builds it with emscripten).
set(TVX_WEB_SITE_DIR "" CACHE PATH "A page built by web/build.sh, to package as -web")
if(TVX_WEB_SITE_DIR)
  install(DIRECTORY ${TVX_WEB_SITE_DIR}/
          DESTINATION ${CMAKE_INSTALL_DATADIR}/${tvx_package}/web COMPONENT web)
  # Its copyright also names what emscripten links in and the font it embeds.
  configure_file(${PROJECT_SOURCE_DIR}/cmake/copyright-web.in ${PROJECT_BINARY_DIR}/doc-web/copyright
                 @ONLY)
  install(FILES ${PROJECT_BINARY_DIR}/doc-web/copyright ${PROJECT_BINARY_DIR}/doc/changelog.gz
                ${PROJECT_BINARY_DIR}/doc/changelog.Debian.gz
          DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/${tvx_package}-web COMPONENT web)
  list(APPEND CPACK_COMPONENTS_ALL web)
endif()
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_RELEASE ${TVX_DEBIAN_REVISION})
set(CPACK_DEBIAN_PACKAGE_SOURCE ${tvx_package})
set(CPACK_DEBIAN_PACKAGE_MAINTAINER ${TVX_MAINTAINER})
set(CPACK_DEBIAN_PACKAGE_SECTION misc)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_COMPRESSION_TYPE xz)
# dpkg-shlibdeps works out Depends from the shared libraries the programs link.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)

set(CPACK_DEBIAN_APP_PACKAGE_NAME ${tvx_package})
string(CONCAT CPACK_DEBIAN_APP_DESCRIPTION
  "apply to join the TaLVoX group, full screen in a terminal\n"
  "A full-screen text-mode program with which someone applies to join the\n"
  "TaLVoX group: a menu, a page about the group, a coder form and a board form.\n"
  "The answers are written to a code page 437 file in the current directory,\n"
  "named after the applicant's short handle. It shows an emulated VGA colour\n"
  "text screen in the terminal, with its palette fades, sweeps and smooth\n"
  "scrolling.")

set(CPACK_DEBIAN_WINDOW_PACKAGE_NAME ${tvx_package}-window)
# The window draws with the PC font that console-data installs.
set(CPACK_DEBIAN_WINDOW_PACKAGE_DEPENDS console-data)
string(CONCAT CPACK_DEBIAN_WINDOW_DESCRIPTION
  "apply to join the TaLVoX group, in a window\n"
  "The same program as in the package talvox-apply-generator, shown in a\n"
  "window of its own (SDL2) dot for dot as the VGA drew it: the page rolling\n"
  "up one scan line a frame, the cursor and blinking characters at the VGA's\n"
  "rates, every colour of every fade step exact.")

set(CPACK_DEBIAN_HQ_PACKAGE_NAME ${tvx_package}-hq)
string(CONCAT CPACK_DEBIAN_HQ_DESCRIPTION
  "intake and review of applications to join the TaLVoX group\n"
  "tvx-hq is an HTTP service for the group that receives the application\n"
  "files written by tvx-app: from the page's send button, or imported from a\n"
  "door's spool folder. Reviewers log in to read, accept or decline them.\n"
  "It keeps them in SQLite, or in PostgreSQL for several servers, and is\n"
  "meant to run behind a reverse proxy that adds TLS. The package holds the\n"
  "systemd service tvx-hq, its system user and its settings file; the service\n"
  "is not enabled until the admin has added a reviewer.")
# systemd-sysusers makes the user, from the sysusers.d file the package carries.
set(CPACK_DEBIAN_HQ_PACKAGE_DEPENDS "systemd | systemd-standalone-sysusers")
set(CPACK_DEBIAN_HQ_PACKAGE_RECOMMENDS "${tvx_package}-web (= ${PROJECT_VERSION}-${TVX_DEBIAN_REVISION})")
file(WRITE ${PROJECT_BINARY_DIR}/hq/conffiles "${CMAKE_INSTALL_FULL_SYSCONFDIR}/tvx-hq/tvx-hq.conf\n")
set(CPACK_DEBIAN_HQ_PACKAGE_CONTROL_EXTRA ${PROJECT_BINARY_DIR}/hq/conffiles
    ${PROJECT_SOURCE_DIR}/hq/system/postinst ${PROJECT_SOURCE_DIR}/hq/system/prerm
    ${PROJECT_SOURCE_DIR}/hq/system/postrm)
set(CPACK_DEBIAN_HQ_PACKAGE_CONTROL_STRICT_PERMISSION ON)

set(CPACK_DEBIAN_WEB_PACKAGE_NAME ${tvx_package}-web)
set(CPACK_DEBIAN_WEB_PACKAGE_ARCHITECTURE all)
set(CPACK_DEBIAN_WEB_PACKAGE_SHLIBDEPS OFF)
string(CONCAT CPACK_DEBIAN_WEB_DESCRIPTION
  "apply to join the TaLVoX group, in a web page\n"
  "The same program as in the package talvox-apply-generator, built as\n"
  "WebAssembly, with the page that shows it: the emulated VGA text screen in\n"
  "the browser, the application offered as a download and, served by tvx-hq,\n"
  "sent to the group's headquarters at a click. tvx-hq serves it from where\n"
  "this package installs it; any static file server can serve it too.")

# The source tarball where there is no git to archive the checked-in tree.
set(CPACK_SOURCE_GENERATOR TGZ)
set(CPACK_SOURCE_PACKAGE_FILE_NAME ${PROJECT_NAME}-${PROJECT_VERSION})
set(CPACK_SOURCE_IGNORE_FILES "/\\.git/" "/build[^/]*/" "\\.tvx$" "/\\.cache/" "/node_modules/")

include(CPack)
