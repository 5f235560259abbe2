# Installing on a Linux desktop: the program and its microphone sidecar side by side in bin/ (the
# program looks for the sidecar next to itself), the desktop entry, the icons in the hicolor theme
# the AppStream metainfo and the copyright file; `cpack -G DEB` makes a Debian package of it.
include(GNUInstallDirs)

set(MURLOWEN_APP_ID app.murlowen.desktop)
set(MURLOWEN_ICON_SIZES 16 24 32 48 64 128 256 512)
set(MURLOWEN_HICOLOR ${CMAKE_BINARY_DIR}/share/icons/hicolor)

# The application icon at every size, drawn by the program's own artwork code.
add_executable(murlowen-icon-render tools/icon_render.cpp)
target_link_libraries(murlowen-icon-render PRIVATE murlowen_shell)
set(icon_pngs "")
foreach(size ${MURLOWEN_ICON_SIZES})
  list(APPEND icon_pngs ${MURLOWEN_HICOLOR}/${size}x${size}/apps/${MURLOWEN_APP_ID}.png)
endforeach()
add_custom_command(
  OUTPUT ${icon_pngs}
  # A sanitized build's tool would report the toolkit's own leaks at exit.
  COMMAND ${CMAKE_COMMAND} -E env ASAN_OPTIONS=detect_leaks=0
          $<TARGET_FILE:murlowen-icon-render> ${MURLOWEN_HICOLOR} ${MURLOWEN_ICON_SIZES}
  DEPENDS murlowen-icon-render
  COMMENT "Rendering the application icons")
# The scalable and symbolic icons are drawn by hand; the build tree gets the installed layout, so
# a theme search path pointed at build/share finds everything an installed copy would.
configure_file(data/icons/${MURLOWEN_APP_ID}.svg
               ${MURLOWEN_HICOLOR}/scalable/apps/${MURLOWEN_APP_ID}.svg COPYONLY)
configure_file(data/icons/murlowen-tray-symbolic.svg
               ${MURLOWEN_HICOLOR}/symbolic/apps/murlowen-tray-symbolic.svg COPYONLY)
add_custom_target(murlowen-icons ALL DEPENDS ${icon_pngs})

# The programs are defined after this file is read.
cmake_language(DEFER CALL install TARGETS murlowen murlowen-mic
               RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES data/${MURLOWEN_APP_ID}.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
# The metainfo's release is the project's version.
configure_file(data/${MURLOWEN_APP_ID}.metainfo.xml.in
               ${CMAKE_BINARY_DIR}/share/metainfo/${MURLOWEN_APP_ID}.metainfo.xml @ONLY)
install(FILES ${CMAKE_BINARY_DIR}/share/metainfo/${MURLOWEN_APP_ID}.metainfo.xml
        DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)
install(DIRECTORY ${MURLOWEN_HICOLOR} DESTINATION ${CMAKE_INSTALL_DATADIR}/icons)
# Where Debian looks for a package's copyright: /usr/share/doc/<package>/copyright (never
# compressed).
install(FILES data/copyright DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/murlowen)

# The changelog and the manual pages carry the project's version; they and the README (beside the
# copyright, since the settings send the user to its "Dictation on Linux") are compressed as
# Debian ships them (gzip -9n: no name or time stamp, so the same sources give the same bytes).
execute_process(COMMAND date -u -R -d ${MURLOWEN_RELEASE_DATE}
                OUTPUT_VARIABLE MURLOWEN_RELEASE_DATE_RFC2822 OUTPUT_STRIP_TRAILING_WHITESPACE
                COMMAND_ERROR_IS_FATAL ANY)
set(MURLOWEN_DOC_BUILD ${CMAKE_BINARY_DIR}/share/doc-build)
set(murlowen_gzipped "")
foreach(doc changelog README.md man/murlowen.1 man/murlowen-mic.1)
  get_filename_component(doc_name ${doc} NAME)
  if(doc STREQUAL "changelog")
    configure_file(data/changelog.in ${MURLOWEN_DOC_BUILD}/changelog @ONLY)
  elseif(doc STREQUAL "README.md")
    configure_file(README.md ${MURLOWEN_DOC_BUILD}/README.md COPYONLY)
  else()
    configure_file(data/${doc} ${MURLOWEN_DOC_BUILD}/${doc_name} @ONLY)
  endif()
  add_custom_command(
    OUTPUT ${MURLOWEN_DOC_BUILD}/${doc_name}.gz
    COMMAND gzip -9nf -k ${MURLOWEN_DOC_BUILD}/${doc_name}
    DEPENDS ${MURLOWEN_DOC_BUILD}/${doc_name}
    COMMENT "Compressing ${doc_name}")
  list(APPEND murlowen_gzipped ${MURLOWEN_DOC_BUILD}/${doc_name}.gz)
endforeach()
add_custom_target(murlowen-docs ALL DEPENDS ${murlowen_gzipped})
install(FILES ${MURLOWEN_DOC_BUILD}/changelog.gz ${MURLOWEN_DOC_BUILD}/README.md.gz
        DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/murlowen)
install(FILES ${MURLOWEN_DOC_BUILD}/murlowen.1.gz ${MURLOWEN_DOC_BUILD}/murlowen-mic.1.gz
        DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME murlowen)
set(CPACK_PACKAGE_VENDOR Murlowen)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Records meetings, shows a live transcript and writes notes")
# The extended description under the summary (dpkg shows it as written: lines under 80
# characters, an empty line between paragraphs).
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION [=[Murlowen listens alongside its user during a meeting, a lecture or a video:
it records what the computer plays and the microphone, shows a live
transcript of both in Korean and English, and when the recording stops turns
the transcript into a note (a short summary, an outline, a one-page write-up
and a quote). Meetings, notes and recordings are kept on this computer.

Holding the Fn key, or a key bound to XF86Fn, dictates anywhere: the speech
is typed into the focused window.

Speech recognition and notes come from outside services, through the maker's
relay or with the user's own Soniox and Upstage keys.]=])
set(CPACK_PACKAGE_CONTACT "Murlowen <support@murlowen.app>")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION sound)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE https://murlowen.app)
# The libraries the programs link against, as dpkg-shlibdeps finds them.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# Not linked, yet wanted: dictation's fallback microphone reaches the sound server through ALSA's
# pulse plug-in, and keys are kept in the Secret Service (the environment and files serve too).
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "libasound2-plugins, gnome-keyring")
# Debian ships programs without their debugging symbols.
set(CPACK_STRIP_FILES ON)
include(CPack)
