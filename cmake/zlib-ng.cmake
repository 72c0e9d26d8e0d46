# The zlib-ng source the module's PNG deflate is built from: the source release
# of the zlib_ng package on PyPI, pinned by SHA-256.
#
# Included by CMakeLists.txt, it sets ZLIB_NG_URL to the copy under
# third_party/ when the tree has one (a source distribution does, so building
# it needs no network) and to the download address otherwise. Run as a script,
#     cmake -P cmake/zlib-ng.cmake
# it puts that copy there, checked against the pin (make sdist does this).
set(ZLIB_NG_ARCHIVE zlib_ng-1.1.0.tar.gz)
set(ZLIB_NG_SHA256 08a3a8468d4f130e3dc80d28ec42fcc7a878a57dfed616233e791066327d78a3)
set(ZLIB_NG_DOWNLOAD
  https://files.pythonhosted.org/packages/25/c8/2914b13c7972dccf8774947ffe781b761b483aa190e55a4aa89886982daa/${ZLIB_NG_ARCHIVE})
get_filename_component(ZLIB_NG_LOCAL ${CMAKE_CURRENT_LIST_DIR}/../third_party/${ZLIB_NG_ARCHIVE} ABSOLUTE)

if(CMAKE_SCRIPT_MODE_FILE STREQUAL CMAKE_CURRENT_LIST_FILE)
  if(EXISTS ${ZLIB_NG_LOCAL})
    file(SHA256 ${ZLIB_NG_LOCAL} have)
    if(have STREQUAL ZLIB_NG_SHA256)
      return()
    endif()
    file(REMOVE ${ZLIB_NG_LOCAL})
  endif()
  # Downloaded beside the destination and moved once checked, so that an
  # interrupted or corrupt download never leaves a file there.
  file(DOWNLOAD ${ZLIB_NG_DOWNLOAD} ${ZLIB_NG_LOCAL}.part
    EXPECTED_HASH SHA256=${ZLIB_NG_SHA256} STATUS status TLS_VERIFY ON)
  list(GET status 0 code)
  if(NOT code EQUAL 0)
    file(REMOVE ${ZLIB_NG_LOCAL}.part)
    list(GET status 1 why)
    message(FATAL_ERROR "could not download ${ZLIB_NG_DOWNLOAD}: ${why}")
  endif()
  file(RENAME ${ZLIB_NG_LOCAL}.part ${ZLIB_NG_LOCAL})
elseif(EXISTS ${ZLIB_NG_LOCAL})
  set(ZLIB_NG_URL ${ZLIB_NG_LOCAL})
else()
  set(ZLIB_NG_URL ${ZLIB_NG_DOWNLOAD})
endif()
