# vlm_add_statements(<target> <area> <folder> <resource name>)
#
# Adds every <folder>/*.sql to <target> as the resources
# ":/statements/<area>/<file>", through a resource list generated from the
# folder: a new statement file is picked up without editing any list. The
# generated list is named <resource name>.qrc, so that code registers it
# with Q_INIT_RESOURCE(<resource name>).
function(vlm_add_statements target area folder resource)
  vlm_add_sql_resources(${target} "/statements/${area}" "${folder}" ${resource})
endfunction()

# vlm_add_sql_resources(<target> <prefix> <folder> <resource name>)
#
# Adds every <folder>/*.sql to <target> as the resources "<prefix>/<file>"
# (see vlm_add_statements).
function(vlm_add_sql_resources target prefix folder resource)
  file(GLOB files CONFIGURE_DEPENDS "${folder}/*.sql")
  list(SORT files)
  set(entries "")
  foreach(f IN LISTS files)
    get_filename_component(name "${f}" NAME)
    string(APPEND entries "    <file alias=\"${name}\">${f}</file>\n")
  endforeach()
  set(qrc "${CMAKE_CURRENT_BINARY_DIR}/${resource}.qrc")
  set(text "<!DOCTYPE RCC>\n<RCC version=\"1.0\">\n  <qresource prefix=\"${prefix}\">\n${entries}  </qresource>\n</RCC>\n")
  # Written only when it changes, so that a configure run does not rebuild
  # the resources for nothing.
  if(EXISTS "${qrc}")
    file(READ "${qrc}" old)
  else()
    set(old "")
  endif()
  if(NOT old STREQUAL text)
    file(WRITE "${qrc}" "${text}")
  endif()
  target_sources(${target} PRIVATE "${qrc}")
endfunction()
