# Every header compiles on its own, included first in a file of its own (and twice, for its
# guard): `make check-headers` builds the target header_check, which nothing else needs.
file(GLOB_RECURSE VELLUM_HEADERS CONFIGURE_DEPENDS RELATIVE ${PROJECT_SOURCE_DIR}/src
     ${PROJECT_SOURCE_DIR}/src/*.hpp)
set(checks)
foreach(header IN LISTS VELLUM_HEADERS)
  string(REGEX REPLACE "[/.]" "_" stem ${header})
  set(check ${PROJECT_BINARY_DIR}/header_check/${stem}.cpp)
  set(text "#include \"${header}\"\n#include \"${header}\"\n")
  # Written only when it changes, so that a new configure rebuilds nothing.
  if(EXISTS ${check})
    file(READ ${check} old)
  else()
    set(old "")
  endif()
  if(NOT old STREQUAL text)
    file(WRITE ${check} ${text})
  endif()
  list(APPEND checks ${check})
endforeach()
add_library(header_check OBJECT EXCLUDE_FROM_ALL ${checks})
target_link_libraries(header_check PRIVATE vellum_server vellum_accesslog vellum_assets
                      vellum_pagetemplate vellum_check)
