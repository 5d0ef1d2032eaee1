# The Windows installer: CPack's NSIS generator (makensis, also Debian's `nsis` when
# cross-building). `cpack --config <build>/CPackConfig.cmake` writes
# <build>/orvix-test-server-<version>-win64.exe.
set(CPACK_GENERATOR NSIS)
set(CPACK_PACKAGE_INSTALL_DIRECTORY "ORVIX Test Server")
set(CPACK_NSIS_PACKAGE_NAME "ORVIX Test Server")
set(CPACK_NSIS_DISPLAY_NAME "ORVIX Test Server")
# A 64-bit program: install under "Program Files", not "Program Files (x86)".
set(CPACK_NSIS_INSTALL_ROOT "$PROGRAMFILES64")
# Start-menu shortcut to the program; the uninstaller comes with every NSIS installer.
set(CPACK_PACKAGE_EXECUTABLES orvix-test-server "ORVIX Test Server")
set(CPACK_NSIS_INSTALLED_ICON_NAME "bin\\\\orvix-test-server.exe")
set(CPACK_NSIS_MUI_ICON "${CMAKE_BINARY_DIR}/packaging/orvix-test-server.ico")
set(CPACK_NSIS_MUI_UNIICON "${CMAKE_BINARY_DIR}/packaging/orvix-test-server.ico")
set(CPACK_NSIS_ENABLE_UNINSTALL_BEFORE_INSTALL ON)
# The page shown before installing: what the program is and what the Qt inside it comes with.
set(CPACK_RESOURCE_FILE_LICENSE "${CMAKE_CURRENT_LIST_DIR}/NOTICE.txt")
install(FILES "${CMAKE_CURRENT_LIST_DIR}/NOTICE.txt" DESTINATION .)
