# The Debian package that `make package` builds: CPack's DEB generator over
# the install rules, as `make install` runs them, under /usr. A native
# package (this tree is its own upstream), so its documentation folder
# holds a changelog.gz made from the version and the licence as a
# machine-readable copyright file; `make install` puts both there too.

set(QUORVANE_MAINTAINER "the quorvane authors <quorvane@users.noreply.example>"
    CACHE STRING "Maintainer of the Debian package: name <address>")
set(doc_dir ${PROJECT_BINARY_DIR}/doc)

# copyright: LICENSE's holders and text under one header for every file,
# the text's paragraphs indented and its empty lines as " .", as the
# format wants.
file(READ ${PROJECT_SOURCE_DIR}/LICENSE license)
string(REGEX MATCH "Copyright \\(c\\) ([^\n]+)" holders "${license}")
set(holders ${CMAKE_MATCH_1})
string(FIND "${license}" "Permission is hereby granted" terms_start)
string(SUBSTRING "${license}" ${terms_start} -1 terms)
string(STRIP "${terms}" terms)
string(REPLACE "\n\n" "\n.\n" terms "${terms}")
string(REPLACE "\n" "\n " terms "${terms}")
file(WRITE ${doc_dir}/copyright
  "Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/\n"
  "Upstream-Name: ${PROJECT_NAME}\n"
  "\n"
  "Files: *\n"
  "Copyright: ${holders}\n"
  "License: Expat\n"
  " ${terms}\n")

# changelog.gz: one entry for the version, dated now (or at
# SOURCE_DATE_EPOCH, for a build that must come out the same).
string(TIMESTAMP changelog_date "%a, %d %b %Y %H:%M:%S +0000" UTC)
file(WRITE ${doc_dir}/changelog
  "${PROJECT_NAME} (${PROJECT_VERSION}) unstable; urgency=medium\n"
  "\n"
  "  * Version ${PROJECT_VERSION}, packaged from the quorvane tree.\n"
  "\n"
  " -- ${QUORVANE_MAINTAINER}  ${changelog_date}\n")
execute_process(COMMAND gzip -9n -f ${doc_dir}/changelog COMMAND_ERROR_IS_FATAL ANY)
install(FILES ${doc_dir}/copyright ${doc_dir}/changelog.gz DESTINATION ${CMAKE_INSTALL_DOCDIR})

execute_process(COMMAND dpkg --print-architecture
  OUTPUT_VARIABLE architecture OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME ${PROJECT_NAME})
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT ${QUORVANE_MAINTAINER})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
    "move programs between a PC and a retro computer's tape port")
set(CPACK_PACKAGE_DESCRIPTION
    "quorvane moves program files between a Linux PC and a retro computer that
loads and saves programs as cassette-tape recordings, over a serial line at
300 baud. quorvane plays a file to the line as a tape stream, or records a
stream off the line, checks every checksum and saves the payload.
quorvane-menu does the same from a full-screen menu, with a hex editor for
a 64 KiB buffer. quorvane-device is a virtual tape device on a
pseudo-terminal, to try all of it without hardware, and a tape archive
tool: it records a real machine's tape output through a serial port into
images, bit for bit and damaged ones too, lists the programs of an image,
extracts them, merges damaged recordings of one program into a clean
image, and plays an image back to the machine.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE ${architecture})
set(CPACK_DEBIAN_PACKAGE_SECTION comm)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The completion scripts are loaded by bash-completion, not by bash alone.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS bash-completion)
include(CPack)
