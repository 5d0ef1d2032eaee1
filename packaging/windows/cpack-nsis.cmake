# The Windows installer: CPack's NSIS generator (makensis, also Debian's `nsis` when
# cross-building). `cpack --config <build>/CPackConfig.cmake` writes
# <build>/orvix-test-server-<version>-win64.exe.
set(CPACK_GENERATOR NSIS)
set(CPACK_PACKAGE_INSTALL_DIRECTORY "ORVIX Test Server")
set(CPACK_NSIS_PACKAGE_NAME "ORVIX Test Server")
set(CPACK_NSIS_DISPLAY_NAME "ORVIX Test Server")
# A 64-bit installer for a 64-bit program (NSIS makes 32-bit ones unless told): it runs where
# only 64-bit programs run, and installs under "Program Files", not "Program Files (x86)".
set(CPACK_NSIS_DEFINES "Target amd64-unicode")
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
# Qt is linked in under the LGPL, which asks for its text (and the GPL's it builds on) to travel
# with the program. Debian keeps both; a build elsewhere names its own copies.
set(ORVIX_LICENCE_TEXTS /usr/share/common-licenses/LGPL-3 /usr/share/common-licenses/GPL-3
    CACHE STRING "Licence texts installed with the Windows program")
foreach(text ${ORVIX_LICENCE_TEXTS})
    if(EXISTS ${text})
        get_filename_component(name ${text} NAME_WE)
        install(FILES ${text} DESTINATION licences RENAME ${name}.txt)
    endif()
endforeach()
