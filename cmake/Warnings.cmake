# orvix_warnings: compile warnings for our own targets only (not for Qt's or the system's headers).
add_library(orvix_warnings INTERFACE)
if(MSVC)
    target_compile_options(orvix_warnings INTERFACE /W4)
else()
    target_compile_options(orvix_warnings INTERFACE -Wall -Wextra)
endif()
# A signal's argument that would be narrowed on its way to a slot does not compile.
target_compile_definitions(orvix_warnings INTERFACE QT_NO_NARROWING_CONVERSIONS_IN_CONNECT)
