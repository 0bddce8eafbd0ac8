# The man page, made from xwmv's help at build time, and the Debian package
# (cpack -G DEB in the build folder).
find_program(XWMV_GZIP gzip REQUIRED)

# Who answers for the package: the Maintainer field and the changelog's
# signature. Set it for a release: -DXWMV_MAINTAINER="Name <address>".
set(XWMV_MAINTAINER "xwmv developers <xwmv-devel@lists.example.org>" CACHE STRING
    "The package's maintainer, as Name <address>")
if(NOT XWMV_MAINTAINER MATCHES "^[^<>]+ <[^@<>]+@[^@<>]+\\.[^@<>]+>$")
  message(FATAL_ERROR "XWMV_MAINTAINER must read 'Name <user@host.domain>', not '${XWMV_MAINTAINER}'")
endif()

# Man pages and the changelog compressed as Debian wants them: gzip -9, no
# name or time inside, so the same sources give the same package.
set(XWMV_MAN_PAGE ${CMAKE_BINARY_DIR}/man/xwmv.1)
add_custom_command(OUTPUT ${XWMV_MAN_PAGE}.gz
  COMMAND ${CMAKE_COMMAND} -DXWMV=$<TARGET_FILE:xwmv_app> -DOUT=${XWMV_MAN_PAGE} -DVERSION=${PROJECT_VERSION}
          -P ${CMAKE_SOURCE_DIR}/scripts/man_page.cmake
  COMMAND ${XWMV_GZIP} -9nf ${XWMV_MAN_PAGE}
  DEPENDS xwmv_app ${CMAKE_SOURCE_DIR}/scripts/man_page.cmake
  COMMENT "Writing the man page of xwmv")
string(TIMESTAMP XWMV_RELEASE_DATE "%a, %d %b %Y %H:%M:%S +0000" UTC)
set(XWMV_CHANGELOG ${CMAKE_BINARY_DIR}/packaging/changelog)
configure_file(${CMAKE_SOURCE_DIR}/packaging/changelog.in ${XWMV_CHANGELOG} @ONLY)
add_custom_command(OUTPUT ${XWMV_CHANGELOG}.gz
  COMMAND ${XWMV_GZIP} -9nc ${XWMV_CHANGELOG} > ${XWMV_CHANGELOG}.gz
  DEPENDS ${XWMV_CHANGELOG}
  COMMENT "Compressing the changelog")
add_custom_target(xwmv_man ALL DEPENDS ${XWMV_MAN_PAGE}.gz ${XWMV_CHANGELOG}.gz)
install(FILES ${XWMV_MAN_PAGE}.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES ${CMAKE_SOURCE_DIR}/packaging/copyright ${XWMV_CHANGELOG}.gz
        DESTINATION ${CMAKE_INSTALL_DOCDIR})

set(CPACK_PACKAGE_NAME xwmv)
set(CPACK_PACKAGE_VENDOR "xwmv")
set(CPACK_PACKAGE_CONTACT "${XWMV_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${XWMV_MAINTAINER}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Converts Windows Media files (WMV, WMA, ASF) to and from other formats")
set(CPACK_PACKAGE_DESCRIPTION "xwmv reads and writes Windows Media files through a plug-in module and
a Windows Media runtime built on FFmpeg, and converts them to and from
everything FFmpeg reads and writes.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION video)
# FFmpeg's libraries, as dpkg-shlibdeps finds them; the project's own
# libraries are private to lib/xwmv and come in the package.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS ${CMAKE_BINARY_DIR}/lib)
# CPack would run ldconfig for anything under /usr/lib; private libraries
# found by run paths need no loader cache, so these scripts do nothing.
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA ${CMAKE_SOURCE_DIR}/packaging/postinst ${CMAKE_SOURCE_DIR}/packaging/postrm)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_STRIP_FILES ON)
set(CPACK_GENERATOR DEB)
include(CPack)
