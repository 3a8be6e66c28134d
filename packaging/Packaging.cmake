# Installation into the FHS places and the Debian packages (`make package`, CPack):
#   kovan-service  kovansvc, kovanctl, kovan-devsim, the sandboxed systemd unit, the udev rule that
#                  gives the kovan group the recording devices, the first Kovan.INI, manual pages;
#                  its maintainer scripts make the user kovan and /var/lib/kovan.
#   kovan-client   the desktop client with its menu entry, icons and AppStream metainfo (only when the
#                  client is part of the build).
# Two packages, because the recording PC may run without a desktop and other PCs run only the client:
# the service package never pulls in Qt.

include(GNUInstallDirs)

# Installing and packaging take what the build made; they never start a build of their own (make
# package and make test build first), so packing in the test run costs no compiling.
set(CMAKE_SKIP_INSTALL_ALL_DEPENDENCY ON)

set(KOVAN_PACKAGING_DIR ${CMAKE_SOURCE_DIR}/packaging)
set(KOVAN_MAN_DIR ${CMAKE_SOURCE_DIR}/docs/man)
# Debian bookworm keeps units and udev rules below /lib.
set(KOVAN_SYSTEMD_UNIT_DIR "/lib/systemd/system" CACHE PATH "Where the systemd unit is installed")
set(KOVAN_UDEV_RULES_DIR "/lib/udev/rules.d" CACHE PATH "Where the udev rule is installed")

# Manual pages and the Debian changelog, compressed as Debian wants them (gzip -9n: no name, no time).
set(KOVAN_GZ_DIR ${CMAKE_BINARY_DIR}/packaging)
set(KOVAN_GZ_FILES)
foreach(source kovansvc.8 kovanctl.1 kovan-devsim.1 kovan.1)
  add_custom_command(OUTPUT ${KOVAN_GZ_DIR}/${source}.gz
    COMMAND ${CMAKE_COMMAND} -E make_directory ${KOVAN_GZ_DIR}
    COMMAND gzip -9n -c ${KOVAN_MAN_DIR}/${source} > ${KOVAN_GZ_DIR}/${source}.gz
    DEPENDS ${KOVAN_MAN_DIR}/${source} VERBATIM)
  list(APPEND KOVAN_GZ_FILES ${KOVAN_GZ_DIR}/${source}.gz)
endforeach()
add_custom_command(OUTPUT ${KOVAN_GZ_DIR}/changelog.Debian.gz
  COMMAND ${CMAKE_COMMAND} -E make_directory ${KOVAN_GZ_DIR}
  COMMAND gzip -9n -c ${KOVAN_PACKAGING_DIR}/deb/changelog > ${KOVAN_GZ_DIR}/changelog.Debian.gz
  DEPENDS ${KOVAN_PACKAGING_DIR}/deb/changelog VERBATIM)
list(APPEND KOVAN_GZ_FILES ${KOVAN_GZ_DIR}/changelog.Debian.gz)
add_custom_target(kovan_packaging_files ALL DEPENDS ${KOVAN_GZ_FILES})

# ---- kovan-service -------------------------------------------------------------------------------------
install(TARGETS kovansvc RUNTIME DESTINATION ${CMAKE_INSTALL_SBINDIR} COMPONENT service)
install(TARGETS kovanctl kovan-devsim RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT service)
install(FILES ${KOVAN_PACKAGING_DIR}/kovansvc.service DESTINATION ${KOVAN_SYSTEMD_UNIT_DIR} COMPONENT service)
install(FILES ${KOVAN_PACKAGING_DIR}/60-kovan.rules DESTINATION ${KOVAN_UDEV_RULES_DIR} COMPONENT service)
install(FILES ${KOVAN_PACKAGING_DIR}/Kovan.INI DESTINATION ${CMAKE_INSTALL_DATADIR}/kovan COMPONENT service)
install(FILES ${KOVAN_GZ_DIR}/kovansvc.8.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man8 COMPONENT service)
install(FILES ${KOVAN_GZ_DIR}/kovanctl.1.gz ${KOVAN_GZ_DIR}/kovan-devsim.1.gz
        DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT service)
install(FILES ${KOVAN_PACKAGING_DIR}/deb/copyright ${KOVAN_GZ_DIR}/changelog.Debian.gz
        DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/kovan-service COMPONENT service)

# ---- kovan-client --------------------------------------------------------------------------------------
set(KOVAN_APP_ID org.kovan.Kovan)
if(TARGET kovan)
  install(TARGETS kovan RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT client)
  install(FILES ${KOVAN_PACKAGING_DIR}/desktop/${KOVAN_APP_ID}.desktop
          DESTINATION ${CMAKE_INSTALL_DATADIR}/applications COMPONENT client)
  install(FILES ${KOVAN_PACKAGING_DIR}/desktop/${KOVAN_APP_ID}.metainfo.xml
          DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo COMPONENT client)
  install(FILES ${KOVAN_PACKAGING_DIR}/desktop/${KOVAN_APP_ID}.svg
          DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps COMPONENT client)
  foreach(size 16 32 48 64 128 256)
    install(FILES ${KOVAN_PACKAGING_DIR}/desktop/${KOVAN_APP_ID}-${size}.png
            DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps
            RENAME ${KOVAN_APP_ID}.png COMPONENT client)
  endforeach()
  install(FILES ${KOVAN_GZ_DIR}/kovan.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT client)
  install(FILES ${KOVAN_PACKAGING_DIR}/deb/copyright ${KOVAN_GZ_DIR}/changelog.Debian.gz
          DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/kovan-client COMPONENT client)
  set(CPACK_COMPONENTS_ALL service client)
else()
  set(CPACK_COMPONENTS_ALL service)
endif()

# ---- CPack -----------------------------------------------------------------------------------------------
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME kovan)
set(CPACK_PACKAGE_VENDOR "Kovan developers")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_PACKAGE_DIRECTORY ${CMAKE_BINARY_DIR}/packages)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_RELEASE 1)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "Kovan developers <maintainers@kovan.example>")
set(CPACK_DEBIAN_PACKAGE_SECTION sound)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_SOURCE kovan)
set(CPACK_DEBIAN_COMPRESSION_TYPE xz)

set(CPACK_DEBIAN_SERVICE_PACKAGE_NAME kovan-service)
set(CPACK_DEBIAN_SERVICE_PACKAGE_DEPENDS "adduser, init-system-helpers (>= 1.54~)")
set(CPACK_DEBIAN_SERVICE_PACKAGE_RECOMMENDS "udev")
set(CPACK_DEBIAN_SERVICE_PACKAGE_SUGGESTS "kovan-client")
# First line: the synopsis; CPack indents the rest and turns the empty line into " .".
set(CPACK_COMPONENT_SERVICE_DESCRIPTION "call recorder service for Kovan recording devices
kovansvc records every telephone call and microphone recording of the attached
Kovan USB recording devices as GSM 6.10 WAVE files, keeps the call records,
phone book, users and settings in SQLite, mails recordings and reports,
deletes old recordings and serves the Kovan desktop clients over TCP.

It runs as the system user kovan in a sandboxed systemd unit, with its
recordings and database in /var/lib/kovan. The package also holds kovanctl,
a command-line client with JSON output, and kovan-devsim, a device simulator.")
set(CPACK_DEBIAN_SERVICE_PACKAGE_CONTROL_EXTRA
    "${KOVAN_PACKAGING_DIR}/deb/service/postinst;${KOVAN_PACKAGING_DIR}/deb/service/prerm;${KOVAN_PACKAGING_DIR}/deb/service/postrm")
set(CPACK_DEBIAN_SERVICE_PACKAGE_CONTROL_STRICT_PERMISSION ON)

set(CPACK_DEBIAN_CLIENT_PACKAGE_NAME kovan-client)
set(CPACK_DEBIAN_CLIENT_PACKAGE_SECTION sound)
set(CPACK_DEBIAN_CLIENT_PACKAGE_SUGGESTS "kovan-service")
set(CPACK_COMPONENT_CLIENT_DESCRIPTION "desktop client of the Kovan call recorder
Kovan shows the telephone lines of a Kovan recorder service live (caller,
duration, listening in), searches, plays, annotates, exports and mails the
recorded calls, and keeps the phone book, users and line settings.")

include(CPack)

# ---- package tests --------------------------------------------------------------------------------------
# PackageBuild makes the packages from the built tree (no compiling); the *_pkgtest checks need them.
if(KOVAN_TESTS)
  add_test(NAME PackageBuild COMMAND ${CMAKE_CPACK_COMMAND} --config ${CMAKE_BINARY_DIR}/CPackConfig.cmake
           WORKING_DIRECTORY ${CMAKE_BINARY_DIR})
  set_tests_properties(PackageBuild PROPERTIES FIXTURES_SETUP kovan_packages TIMEOUT 900)
  file(GLOB KOVAN_PACKAGE_TESTS CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tests/packaging/*_pkgtest.cpp)
  add_executable(packaging_tests ${KOVAN_PACKAGE_TESTS})
  kovan_target_defaults(packaging_tests)
  target_compile_options(packaging_tests PRIVATE ${KOVAN_TEST_CODE_FLAGS})
  target_link_libraries(packaging_tests PRIVATE kovan_test_support)
  if(TARGET kovan)
    set(client_packaged 1)
  else()
    set(client_packaged 0)
  endif()
  target_compile_definitions(packaging_tests PRIVATE KOVAN_BUILD_DIR="${CMAKE_BINARY_DIR}"
                             KOVAN_CLIENT_PACKAGED=${client_packaged})
  gtest_discover_tests(packaging_tests DISCOVERY_TIMEOUT 60
                       PROPERTIES TIMEOUT 600 FIXTURES_REQUIRED kovan_packages)
endif()
