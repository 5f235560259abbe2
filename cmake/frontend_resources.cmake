# Embeds the built front end (frontend/dist) into the program as a GResource bundle. Without a
# built front end a small placeholder page is embedded instead, so the build never fails.
find_program(GLIB_COMPILE_RESOURCES glib-compile-resources REQUIRED)

set(MURLOWEN_FRONTEND_DIST ${CMAKE_SOURCE_DIR}/frontend/dist)
if(EXISTS ${MURLOWEN_FRONTEND_DIST}/index.html)
  set(MURLOWEN_PAGE_DIR ${MURLOWEN_FRONTEND_DIST})
else()
  set(MURLOWEN_PAGE_DIR ${CMAKE_SOURCE_DIR}/src/shell/placeholder_page)
  message(STATUS "frontend/dist is missing: embedding the placeholder page")
endif()

file(GLOB_RECURSE MURLOWEN_PAGE_FILES CONFIGURE_DEPENDS LIST_DIRECTORIES false ${MURLOWEN_PAGE_DIR}/*)
set(MURLOWEN_GRESOURCE_XML ${CMAKE_BINARY_DIR}/generated/frontend.gresource.xml)
set(MURLOWEN_GRESOURCE_C ${CMAKE_BINARY_DIR}/generated/frontend_resources.c)
set(xml "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<gresources>\n  <gresource prefix=\"/app/murlowen/frontend\">\n")
foreach(file ${MURLOWEN_PAGE_FILES})
  file(RELATIVE_PATH rel ${MURLOWEN_PAGE_DIR} ${file})
  string(APPEND xml "    <file>${rel}</file>\n")
endforeach()
string(APPEND xml "  </gresource>\n</gresources>\n")
file(CONFIGURE OUTPUT ${MURLOWEN_GRESOURCE_XML} CONTENT "${xml}")

add_custom_command(
  OUTPUT ${MURLOWEN_GRESOURCE_C}
  COMMAND ${GLIB_COMPILE_RESOURCES} --sourcedir=${MURLOWEN_PAGE_DIR} --generate-source
          --c-name murlowen_frontend --target=${MURLOWEN_GRESOURCE_C}
          ${MURLOWEN_GRESOURCE_XML}
  DEPENDS ${MURLOWEN_GRESOURCE_XML} ${MURLOWEN_PAGE_FILES}
  COMMENT "Embedding the front end from ${MURLOWEN_PAGE_DIR}")
target_sources(murlowen_shell PRIVATE ${MURLOWEN_GRESOURCE_C})
set_source_files_properties(${MURLOWEN_GRESOURCE_C} PROPERTIES GENERATED TRUE COMPILE_OPTIONS "-w")
