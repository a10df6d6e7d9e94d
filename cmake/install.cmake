# Installation layout, relative to the prefix so that `cmake --install --prefix`, DESTDIR and
# the package all place the same tree: the binary, its manual page, the example site, and the
# systemd unit with ExecStart pointing at the installed binary, and the guides.
include(GNUInstallDirs)

# vellum-check goes beside vellum, so that a site can be checked where it is served.
install(TARGETS vellum vellum-check RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
# Every manual page in doc/ (NAME.1) goes in gzipped, as Debian's rules ask of a package;
# man reads it so from any prefix. gzip -n leaves the name and time out, so the bytes depend
# on the page alone.
file(GLOB VELLUM_MAN_PAGES CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/doc/*.1)
foreach(page IN LISTS VELLUM_MAN_PAGES)
  get_filename_component(name ${page} NAME)
  set(staged ${PROJECT_BINARY_DIR}/man/${name}.gz)
  install(CODE "
    file(MAKE_DIRECTORY \"${PROJECT_BINARY_DIR}/man\")
    execute_process(COMMAND gzip -9nc \"${page}\" OUTPUT_FILE \"${staged}\"
                    COMMAND_ERROR_IS_FATAL ANY)
    file(INSTALL DESTINATION \"\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_MANDIR}/man1\" TYPE FILE
         PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ FILES \"${staged}\")
  ")
endforeach()
# The guides that the manual page names.
install(FILES ${PROJECT_SOURCE_DIR}/doc/templates.md ${PROJECT_SOURCE_DIR}/doc/operating.md
        DESTINATION ${CMAKE_INSTALL_DOCDIR})
install(DIRECTORY ${PROJECT_SOURCE_DIR}/site/
        DESTINATION ${CMAKE_INSTALL_DATADIR}/vellum/site
        DIRECTORY_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE
                              WORLD_READ WORLD_EXECUTE)

# The unit names the binary by its absolute path, known only once the install prefix is.
set(VELLUM_UNIT_SOURCE ${PROJECT_SOURCE_DIR}/contrib/vellum.service)
set(VELLUM_UNIT_STAGED ${PROJECT_BINARY_DIR}/contrib/vellum.service)
install(CODE "
  file(READ \"${VELLUM_UNIT_SOURCE}\" unit)
  string(REPLACE \"ExecStart=/usr/bin/vellum\"
                 \"ExecStart=\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/vellum\" unit \"\${unit}\")
  file(WRITE \"${VELLUM_UNIT_STAGED}\" \"\${unit}\")
  file(INSTALL DESTINATION \"\${CMAKE_INSTALL_PREFIX}/lib/systemd/system\" TYPE FILE
       PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ
       FILES \"${VELLUM_UNIT_STAGED}\")
")
