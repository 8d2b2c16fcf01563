# Install rules and packages: a Debian package from a Linux build, a zip from the Windows build.
#
# Linux layout (prefix /usr):
#   /usr/libexec/quorvel/quorvel, .../quorvel-support                the programs
#   /usr/libexec/quorvel/quorvel.ini -> /etc/quorvel/quorvel.ini     the settings file beside them
#   /usr/bin/quorvel -> ../libexec/quorvel/quorvel                   (and quorvel-support)
#   /etc/quorvel/quorvel.ini                                         a conffile, shipped normalised
#   /usr/share/doc/quorvel/examples/                                 packaging/examples, as they are
# The program finds its settings through /proc/self/exe, which names the real file and not the
# /usr/bin link, so every way of starting it reads the one file under /etc. A run that may
# write there keeps the link and replaces its target; dpkg then keeps an edited file on upgrade.
include(GNUInstallDirs)

set(QUORVEL_PACKAGE_VERSION ${PROJECT_VERSION})
set(_programs quorvel)
if(TARGET quorvel-support)
  list(APPEND _programs quorvel-support)
endif()

set(CPACK_PACKAGE_NAME quorvel)
set(CPACK_PACKAGE_VENDOR "The quorvel authors")
set(CPACK_PACKAGE_VERSION ${QUORVEL_PACKAGE_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "graphics-support diagnostic for installers (OpenGL 4.5 and Vulkan)")
set(CPACK_PACKAGE_DESCRIPTION_FILE ${CMAKE_SOURCE_DIR}/packaging/description.txt)
set(CPACK_STRIP_FILES ON)
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
set(CMAKE_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS ${CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS})

# Every file of packaging/examples ships, in both packages.
set(QUORVEL_EXAMPLES_DIR ${CMAKE_SOURCE_DIR}/packaging/examples)

if(WIN32)
  # Each program carries a version resource (FileVersion, ProductVersion) made from the project's
  # version, which installers read without running it.
  enable_language(RC)
  # Its description is the one line of the manual page's NAME section.
  foreach(_program IN LISTS _programs)
    file(STRINGS ${CMAKE_SOURCE_DIR}/packaging/${_program}.1 _name_line LIMIT_COUNT 1 REGEX "^${_program} .- ")
    string(REGEX REPLACE "^${_program} .- " "" _description "${_name_line}")
    if(_description STREQUAL "")
      message(FATAL_ERROR "packaging/${_program}.1 has no NAME line to describe ${_program}.exe")
    endif()
    configure_file(${CMAKE_SOURCE_DIR}/packaging/version.rc.in ${CMAKE_BINARY_DIR}/packaging/${_program}.rc @ONLY)
    target_sources(${_program} PRIVATE ${CMAKE_BINARY_DIR}/packaging/${_program}.rc)
  endforeach()

  # One folder: the programs, the README and the examples. The settings file appears beside
  # them on the first run.
  install(TARGETS ${_programs} RUNTIME DESTINATION .)
  install(FILES ${CMAKE_SOURCE_DIR}/README.md DESTINATION .)
  install(DIRECTORY ${QUORVEL_EXAMPLES_DIR}/ DESTINATION examples)
  set(CPACK_GENERATOR ZIP)
  set(CPACK_SYSTEM_NAME win64)
else()
  # A private folder for the programs: the settings link beside them is the package's own.
  set(_libexec ${CMAKE_INSTALL_LIBEXECDIR}/quorvel)
  set(_settings ${CMAKE_INSTALL_FULL_SYSCONFDIR}/quorvel/quorvel.ini)
  set(_doc ${CMAKE_INSTALL_DATADIR}/doc/quorvel)
  set(_staged ${CMAKE_BINARY_DIR}/packaging)
  file(MAKE_DIRECTORY ${_staged}/bin ${_staged}/libexec ${_staged}/gz ${_staged}/control)

  install(TARGETS ${_programs} RUNTIME DESTINATION ${_libexec})
  # Between /usr and /etc the link is absolute, within /usr relative (Debian policy 10.5).
  file(CREATE_LINK ${_settings} ${_staged}/libexec/quorvel.ini SYMBOLIC)
  install(FILES ${_staged}/libexec/quorvel.ini DESTINATION ${_libexec})
  install(FILES ${CMAKE_SOURCE_DIR}/packaging/quorvel.ini DESTINATION ${CMAKE_INSTALL_FULL_SYSCONFDIR}/quorvel)
  install(FILES ${CMAKE_SOURCE_DIR}/packaging/debian/copyright ${CMAKE_SOURCE_DIR}/README.md DESTINATION ${_doc})
  # Uncompressed, so that they run as they are.
  install(DIRECTORY ${QUORVEL_EXAMPLES_DIR}/ DESTINATION ${_doc}/examples)
  install(FILES ${CMAKE_SOURCE_DIR}/packaging/debian/lintian-overrides
          DESTINATION ${CMAKE_INSTALL_DATADIR}/lintian/overrides RENAME quorvel)

  # Man pages and the changelog go in compressed with gzip -9n (no name, no time stamp), so
  # that the same sources give the same package.
  find_program(QUORVEL_GZIP gzip REQUIRED)
  function(quorvel_install_gz source name destination)
    add_custom_command(OUTPUT ${_staged}/gz/${name}.gz
                       COMMAND ${QUORVEL_GZIP} -9nc ${source} > ${_staged}/gz/${name}.gz
                       DEPENDS ${source} VERBATIM)
    set_property(GLOBAL APPEND PROPERTY quorvel_gz_files ${_staged}/gz/${name}.gz)
    install(FILES ${_staged}/gz/${name}.gz DESTINATION ${destination})
  endfunction()
  foreach(program IN LISTS _programs)
    file(CREATE_LINK ../${_libexec}/${program} ${_staged}/bin/${program} SYMBOLIC)
    install(FILES ${_staged}/bin/${program} DESTINATION ${CMAKE_INSTALL_BINDIR})
    quorvel_install_gz(${CMAKE_SOURCE_DIR}/packaging/${program}.1 ${program}.1 ${CMAKE_INSTALL_MANDIR}/man1)
  endforeach()
  quorvel_install_gz(${CMAKE_SOURCE_DIR}/packaging/debian/changelog changelog.Debian ${_doc})
  get_property(_gz_files GLOBAL PROPERTY quorvel_gz_files)
  add_custom_target(quorvel_package_files ALL DEPENDS ${_gz_files})

  set(CPACK_GENERATOR DEB)
  set(CPACK_PACKAGING_INSTALL_PREFIX ${CMAKE_INSTALL_PREFIX})
  set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
  # Upstream version 5.1.0, first Debian revision: a package from upstream sources, so its
  # changelog is changelog.Debian.gz.
  set(CPACK_DEBIAN_PACKAGE_RELEASE 1)
  set(CPACK_DEBIAN_PACKAGE_MAINTAINER "quorvel maintainers <quorvel@example.org>")
  set(CPACK_DEBIAN_PACKAGE_SECTION utils)
  set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
  # The graphics and PCI libraries are opened at run time, so dpkg-shlibdeps cannot see them.
  # Without the EGL or Vulkan loader the diagnostic cannot test that API at all (it would
  # report no support on a machine that has it): Depends. Adapter names and the Mesa drivers
  # make the answer complete on most machines, but a vendor's driver replaces Mesa's:
  # Recommends.
  set(CPACK_DEBIAN_PACKAGE_DEPENDS "libegl1, libvulkan1")
  set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "libpci3, pci.ids, libegl-mesa0, libgl1-mesa-dri, mesa-vulkan-drivers")
  file(WRITE ${_staged}/control/conffiles "${_settings}\n")
  # The purge removes what runs made beside the settings file (packaging/debian/postrm).
  file(COPY ${CMAKE_SOURCE_DIR}/packaging/debian/postrm DESTINATION ${_staged}/control
       FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
  set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA ${_staged}/control/conffiles ${_staged}/control/postrm)
  set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
endif()

include(CPack)
