# The Debian package; its maintainer address is set with the changelog.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_CONTACT "${ORVIX_PACKAGE_MAINTAINER}")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION net)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The program needs no Python; its Python module (for tests of client software) does, and its
# plugin needs pytest.
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "python3, python3-pytest")
# The summary above becomes the first line; paragraphs are separated by an empty line.
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION [[
A test server that stands in for a networked data source. Client software
connects to TCP port 4242 and receives an endless, exactly paced stream of
ASCII sample lines: a time stamp, a key label and four numbers from a random
walk.

Its window sets the interval between lines (1 to 20000 ms), pauses and
resumes all streams, and logs the clients that connect and leave. Without a
display it runs headless, for example in the continuous integration of client
software.

For tests of client software written in Python, it installs the Python 3
module orvix_test_server, which starts the server, drives it and tells what a
client should receive, with a pytest plugin and its fixture orvix_server.]])

# The package as a distribution would check it (`ctest -L packaging`). The placeholder address
# draws the one finding accepted here; a package built with a real address must be clean.
if(BUILD_TESTING)
    set(accepted_tags "")
    if(ORVIX_PACKAGE_MAINTAINER STREQUAL ORVIX_PACKAGE_MAINTAINER_PLACEHOLDER)
        set(accepted_tags "bogus-mail-host,bogus-mail-host-in-debian-changelog")
    endif()
    add_test(NAME package_check
             COMMAND bash ${PROJECT_SOURCE_DIR}/tools/check-package.sh ${CMAKE_CPACK_COMMAND}
                     ${PROJECT_BINARY_DIR} "${accepted_tags}")
    set_tests_properties(package_check PROPERTIES LABELS packaging TIMEOUT 600)
endif()
