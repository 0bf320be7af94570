# The Debian package (CPack's DEB generator): what `cmake --install` lays out, under /usr, with the
# binaries stripped, the dependencies that dpkg-shlibdeps works out from the binaries' shared
# libraries, and the package's own files from debian/. scripts/package.sh builds it.
set(FT_PACKAGE_MAINTAINER
    "Fiscal tools maintainers <maintainers@users.noreply.c-seed-a4f85a8f.example>"
    CACHE STRING "The Debian package's Maintainer field")

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME ${PROJECT_NAME})
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
# The packaging's own revision of a version: debian/changelog's top entry names both.
set(CPACK_DEBIAN_PACKAGE_RELEASE 1)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER ${FT_PACKAGE_MAINTAINER})
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "service tools for a Panamanian fiscal printer")
set(CPACK_PACKAGE_DESCRIPTION [=[
Host-side tools for a fiscal printer of the kind that Panama's tax rules
require, on a serial port or a USB serial adapter. The console programs
download the printer's signed audit tape and public key (fandrel), download
its internal log (wostrel), turn the audit tape into the XML that the tax
office (DGI) asks for (trosvane), write the fiscal memory's daily closings
as XML (belquist), print past documents again as copies (mirkalo), and
decipher a file enciphered under the system's key (decrypt).

The window tools Kestrova and Impuestos initialise a printer with the
taxpayer's data, load its ITBMS tax rates, close the day and set its clock.
They reach the printer through the fiscal link library libcoblenix32.so,
which the package also holds with its C header.]=])
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_COMPRESSION_TYPE xz)
set(debian_files ${CMAKE_CURRENT_SOURCE_DIR}/debian)
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA
    ${debian_files}/postinst ${debian_files}/postrm ${debian_files}/triggers)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
# Everything that `cmake --install` installs, and the files that only the package holds.
set(CPACK_INSTALL_CMAKE_PROJECTS
    "${CMAKE_BINARY_DIR};${PROJECT_NAME};ALL;/"
    "${CMAKE_BINARY_DIR};${PROJECT_NAME};debian;/")
include(CPack)
