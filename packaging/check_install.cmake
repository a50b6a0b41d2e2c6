# Installs the build in BUILD_DIR under STAGE/usr, then checks that every file is in its place,
# that the manual pages and the AppStream release carry VERSION, and that the installed tree
# passes the desktop-entry and AppStream validators.
file(REMOVE_RECURSE ${STAGE})
execute_process(COMMAND ${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${STAGE}/usr
                OUTPUT_QUIET RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "cmake --install failed: ${result}")
endif()

set(share ${STAGE}/usr/share)
set(expected
    ${STAGE}/usr/bin/pixelhort
    ${STAGE}/usr/bin/pixelhort-cli
    ${share}/man/man1/pixelhort.1
    ${share}/man/man1/pixelhort-cli.1
    ${share}/applications/${APP_ID}.desktop
    ${share}/metainfo/${APP_ID}.metainfo.xml
    ${share}/icons/hicolor/16x16/apps/${APP_ID}.png
    ${share}/icons/hicolor/32x32/apps/${APP_ID}.png
    ${share}/icons/hicolor/48x48/apps/${APP_ID}.png
    ${share}/icons/hicolor/scalable/apps/${APP_ID}.svg
    ${share}/doc/pixelhort/copyright)
foreach(path IN LISTS expected)
  if(NOT EXISTS ${path})
    message(SEND_ERROR "not installed: ${path}")
  endif()
endforeach()
execute_process(COMMAND ${STAGE}/usr/bin/pixelhort-cli --version OUTPUT_VARIABLE version_text
                RESULT_VARIABLE result)
if(NOT result EQUAL 0 OR NOT version_text MATCHES "${VERSION}")
  message(SEND_ERROR "installed pixelhort-cli --version: ${result} ${version_text}")
endif()

# An icon of 16 pixels in the 16x16 folder, and so on: the PNG header holds the size.
foreach(size 16 32 48)
  file(READ ${share}/icons/hicolor/${size}x${size}/apps/${APP_ID}.png header LIMIT 24 HEX)
  math(EXPR hex_size "${size}" OUTPUT_FORMAT HEXADECIMAL)
  string(SUBSTRING ${hex_size} 2 -1 digits)
  string(LENGTH ${digits} length)
  while(length LESS 8)
    string(PREPEND digits 0)
    string(LENGTH ${digits} length)
  endwhile()
  string(TOLOWER "89504e470d0a1a0a0000000d49484452${digits}${digits}" png_header)
  if(NOT header STREQUAL png_header)
    message(SEND_ERROR "${size}x${size} icon is not a ${size} x ${size} PNG: ${header}")
  endif()
endforeach()

file(STRINGS ${share}/applications/${APP_ID}.desktop icon REGEX "^Icon=")
if(NOT icon STREQUAL "Icon=${APP_ID}")
  message(SEND_ERROR "the desktop entry names another icon than the installed one: ${icon}")
endif()

foreach(page pixelhort pixelhort-cli)
  file(STRINGS ${share}/man/man1/${page}.1 title REGEX "^\\.TH ")
  if(NOT title MATCHES "\"Pixelhort ${VERSION}\"")
    message(SEND_ERROR "${page}.1 does not name version ${VERSION}: ${title}")
  endif()
endforeach()
file(STRINGS ${share}/metainfo/${APP_ID}.metainfo.xml releases REGEX "<release ")
list(GET releases 0 newest)
if(NOT newest MATCHES "version=\"${VERSION}\"")
  message(SEND_ERROR "the newest AppStream release is not ${VERSION}: ${newest}")
endif()

execute_process(COMMAND ${DESKTOP_FILE_VALIDATE} ${share}/applications/${APP_ID}.desktop
                RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(SEND_ERROR "desktop-file-validate failed on the installed entry")
endif()
# Checks the metainfo against the installed desktop entry and finds its icon.
execute_process(COMMAND ${APPSTREAMCLI} validate-tree --no-net --strict ${STAGE}
                RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(SEND_ERROR "appstreamcli validate-tree failed on the installed tree")
endif()
