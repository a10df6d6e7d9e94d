# Run by CPack once it has staged the package's tree (never by `make install`): the files that
# Debian's rules ask of every package, under /usr/share/doc/vellum: the copyright in the
# machine-readable form, and the package's changelog gzipped without a name or a time.
set(doc "${CPACK_TEMPORARY_INSTALL_DIRECTORY}${CPACK_PACKAGING_INSTALL_PREFIX}/share/doc/vellum")
set(debian "${CPACK_VELLUM_SOURCE_DIR}/contrib/debian")
# CPack sets DESTDIR while it runs this script, so file(INSTALL) would place the files twice
# over; file(COPY) takes the path as it is.
file(COPY "${debian}/copyright" DESTINATION "${doc}"
     FILE_PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
execute_process(COMMAND gzip -9nc "${debian}/changelog" OUTPUT_FILE "${doc}/changelog.Debian.gz"
                COMMAND_ERROR_IS_FATAL ANY)
file(CHMOD "${doc}/changelog.Debian.gz" PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
