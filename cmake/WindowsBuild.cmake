# What a Windows build needs beyond the shared build rules.

# A static Qt (the cross-build's): its plugins are linked in rather than loaded, and only the
# default platform plugin (windows) is linked without being asked for.
get_target_property(orvix_qt_core_type Qt6::Core TYPE)
if(orvix_qt_core_type STREQUAL "STATIC_LIBRARY")
    set(ORVIX_STATIC_QT ON)
else()
    set(ORVIX_STATIC_QT OFF)
endif()

# Links the headless platform plugin into `target`, for -platform offscreen.
function(orvix_link_offscreen_plugin target)
    if(ORVIX_STATIC_QT AND TARGET Qt6::QOffscreenIntegrationPlugin)
        qt_import_plugins(${target} INCLUDE Qt6::QOffscreenIntegrationPlugin)
    endif()
endfunction()

if(MINGW AND ORVIX_STATIC_QT)
    # With Qt linked in, the MinGW runtime (libstdc++, libgcc, winpthread) must be too: then the
    # program is one file that runs when copied anywhere.
    add_link_options(-static)
endif()
