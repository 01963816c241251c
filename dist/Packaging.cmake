# The Debian package, built by `cpack -G DEB` in the build folder (scripts/package).
# Depends comes from the binaries' real shared-library needs (dpkg-shlibdeps).
set(TAVI_PACKAGE_MAINTAINER "TaviMac maintainers <maintainers@tavi.example>" CACHE STRING "Maintainer field of the Debian package")

# Debian's documentation folder: copyright and the changelog, compressed as policy asks
# (a native package: changelog.gz).
install(FILES ${CMAKE_SOURCE_DIR}/dist/copyright DESTINATION share/doc/tavimac)
install(CODE "
  set(doc \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/share/doc/tavimac\")
  execute_process(COMMAND gzip -9nc \"${CMAKE_SOURCE_DIR}/dist/changelog\" OUTPUT_FILE \"\${doc}/changelog.gz\" RESULT_VARIABLE zipped)
  if(NOT zipped EQUAL 0)
    message(FATAL_ERROR \"cannot compress the changelog into \${doc}\")
  endif()
  message(STATUS \"Installing: \${doc}/changelog.gz\")
")

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME tavimac)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "TaviMac")
set(CPACK_PACKAGE_CONTACT "${TAVI_PACKAGE_MAINTAINER}")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${TAVI_PACKAGE_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# Loaded by Qt, not linked: the SVG plugins draw the tray icon.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "libqt6svg6")
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "pulseaudio | pipewire-pulse, at-spi2-core, fonts-noto-cjk, python3, qt6-translations-l10n")
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "voice dictation for the desktop with a Chinese interface (音豆)")
# The synopsis is the summary above; CPack indents these lines and marks the empty one.
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "Tap the hotkey (right Alt), speak, tap again: the speech is transcribed,
polished into clean written Chinese, shown in a small overlay and typed into
the application that has the keyboard focus. On desktops where global keys
cannot be captured, bind a shortcut to `TaviMac --toggle`.

Also contains elemscan, a command-line accessibility probe.")
include(CPack)
