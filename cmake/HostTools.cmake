# Cross-building: the build-time helpers (image embedder, icon scaler, .ico writer) are built for
# the build machine in a build of their own, and the cross-build runs them from there.
include(ExternalProject)

set(ORVIX_HOST_TOOLS_DIR ${CMAKE_BINARY_DIR}/host-tools)
set(orvix_host_tools embedimage scaleimage pngtoico)
set(orvix_host_tool_files)
foreach(tool ${orvix_host_tools})
    list(APPEND orvix_host_tool_files ${ORVIX_HOST_TOOLS_DIR}/${tool})
endforeach()

# No toolchain file is passed on: the tools use the build machine's compiler and Qt.
ExternalProject_Add(orvix_host_tools
    SOURCE_DIR ${PROJECT_SOURCE_DIR}/tools
    BINARY_DIR ${ORVIX_HOST_TOOLS_DIR}
    CMAKE_ARGS -DCMAKE_BUILD_TYPE=Release
    BUILD_COMMAND ${CMAKE_COMMAND} --build <BINARY_DIR> --parallel 2
    INSTALL_COMMAND ""
    BUILD_ALWAYS ON
    BUILD_BYPRODUCTS ${orvix_host_tool_files}
)

foreach(tool ${orvix_host_tools})
    add_executable(${tool} IMPORTED GLOBAL)
    set_target_properties(${tool} PROPERTIES IMPORTED_LOCATION ${ORVIX_HOST_TOOLS_DIR}/${tool})
    add_dependencies(${tool} orvix_host_tools)
endforeach()
