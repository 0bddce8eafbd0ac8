# The man page, made from xwmv's help at build time, and the Debian package
# (cpack -G DEB in the build folder).
set(XWMV_MAN_PAGE ${CMAKE_BINARY_DIR}/man/xwmv.1)
add_custom_command(OUTPUT ${XWMV_MAN_PAGE}
  COMMAND ${CMAKE_COMMAND} -DXWMV=$<TARGET_FILE:xwmv_app> -DOUT=${XWMV_MAN_PAGE} -DVERSION=${PROJECT_VERSION}
          -P ${CMAKE_SOURCE_DIR}/scripts/man_page.cmake
  DEPENDS xwmv_app ${CMAKE_SOURCE_DIR}/scripts/man_page.cmake
  COMMENT "Writing the man page of xwmv")
add_custom_target(xwmv_man ALL DEPENDS ${XWMV_MAN_PAGE})
install(FILES ${XWMV_MAN_PAGE} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)

set(CPACK_PACKAGE_NAME xwmv)
set(CPACK_PACKAGE_VENDOR "xwmv")
set(CPACK_PACKAGE_CONTACT "xwmv developers <xwmv@localhost>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Converts Windows Media files (WMV, WMA, ASF) to and from other formats")
set(CPACK_PACKAGE_DESCRIPTION "xwmv reads and writes Windows Media files through a plug-in module and a
Windows Media runtime built on FFmpeg, and converts them to and from everything FFmpeg reads and writes.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION video)
# FFmpeg's libraries, as dpkg-shlibdeps finds them; the project's own
# libraries are private to lib/xwmv and come in the package.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS ${CMAKE_BINARY_DIR}/lib)
set(CPACK_STRIP_FILES ON)
set(CPACK_GENERATOR DEB)
include(CPack)
