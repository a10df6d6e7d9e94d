# `cpack -G DEB` (or `make package`) writes vellum_<version>_<arch>.deb from the install tree.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME vellum)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
# The package's own revision: 0.1.0-1 is the first package of 0.1.0.
set(CPACK_DEBIAN_PACKAGE_RELEASE 1)
set(CPACK_PACKAGE_VENDOR "vellum")
set(CPACK_PACKAGE_CONTACT "vellum maintainers <maintainers@vellum.example>")
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${CPACK_PACKAGE_CONTACT}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "small website server")
set(CPACK_PACKAGE_DESCRIPTION
    "vellum serves a site directory (views/, images/, css/) over HTTP/1.1 on\n\
port 5000: the index page rendered from a template with contextual HTML\n\
escaping, static files with conditional requests and byte ranges, JSON error\n\
replies and a JSON access log on standard output. vellum-check checks a site's\n\
templates as vellum loads them, before the site is served.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION httpd)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "https://vellum.example")
# Runtime library dependencies are read off the binary.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The copyright file and the changelog, in the package only.
set(CPACK_PRE_BUILD_SCRIPTS ${CMAKE_CURRENT_LIST_DIR}/package-docs.cmake)
set(CPACK_VELLUM_SOURCE_DIR ${PROJECT_SOURCE_DIR})
# Tell a running systemd about the unit; the unit is never enabled on its own, since the
# site must be in place first.
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA
    ${PROJECT_SOURCE_DIR}/contrib/debian/postinst ${PROJECT_SOURCE_DIR}/contrib/debian/prerm
    ${PROJECT_SOURCE_DIR}/contrib/debian/postrm)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
include(CPack)
