# The zlib-ng source the module's PNG deflate is built from: the source release
# of the zlib_ng package, fetched through pip's configured package index (so a
# build behind a private index works as one on the open internet) and pinned by
# SHA-256.
#
# Included by CMakeLists.txt, it sets ZLIB_NG_URL to the copy under
# third_party/, fetching it first when the tree has none (a source
# distribution carries it, so building one needs no network). Run as a script,
#     cmake [-DPYTHON=python3] -P cmake/zlib-ng.cmake
# it only puts that copy there (make sdist does this).
set(ZLIB_NG_PACKAGE zlib_ng==1.1.0)
set(ZLIB_NG_ARCHIVE zlib_ng-1.1.0.tar.gz)
set(ZLIB_NG_SHA256 08a3a8468d4f130e3dc80d28ec42fcc7a878a57dfed616233e791066327d78a3)
get_filename_component(ZLIB_NG_LOCAL ${CMAKE_CURRENT_LIST_DIR}/../third_party/${ZLIB_NG_ARCHIVE} ABSOLUTE)

# Leaves the pinned archive at ZLIB_NG_LOCAL or stops with the reason. pip
# downloads into a scratch folder beside it; the archive moves into place only
# once its hash matches, so an interrupted or altered download never stays.
function(zlib_ng_fetch python)
  if(EXISTS ${ZLIB_NG_LOCAL})
    file(SHA256 ${ZLIB_NG_LOCAL} have)
    if(have STREQUAL ZLIB_NG_SHA256)
      return()
    endif()
    file(REMOVE ${ZLIB_NG_LOCAL})
  endif()
  get_filename_component(dir ${ZLIB_NG_LOCAL} DIRECTORY)
  set(scratch ${dir}/.zlib-ng-download)
  file(REMOVE_RECURSE ${scratch})
  file(MAKE_DIRECTORY ${scratch})
  execute_process(
    COMMAND ${python} -m pip download --quiet --disable-pip-version-check --no-deps
            --no-binary :all: --dest ${scratch} ${ZLIB_NG_PACKAGE}
    RESULT_VARIABLE code ERROR_VARIABLE why OUTPUT_QUIET)
  set(got ${scratch}/${ZLIB_NG_ARCHIVE})
  if(NOT code EQUAL 0 OR NOT EXISTS ${got})
    file(REMOVE_RECURSE ${scratch})
    message(FATAL_ERROR "could not fetch ${ZLIB_NG_PACKAGE} with ${python} -m pip download: ${why}\n"
      "Put ${ZLIB_NG_ARCHIVE} (SHA-256 ${ZLIB_NG_SHA256}) into third_party/ to build offline.")
  endif()
  file(SHA256 ${got} have)
  if(NOT have STREQUAL ZLIB_NG_SHA256)
    file(REMOVE_RECURSE ${scratch})
    message(FATAL_ERROR "${ZLIB_NG_ARCHIVE} from the package index has SHA-256 ${have}, "
      "not the pinned ${ZLIB_NG_SHA256}")
  endif()
  file(RENAME ${got} ${ZLIB_NG_LOCAL})
  file(REMOVE_RECURSE ${scratch})
endfunction()

if(CMAKE_SCRIPT_MODE_FILE STREQUAL CMAKE_CURRENT_LIST_FILE)
  if(NOT PYTHON)
    find_program(PYTHON NAMES python3 python REQUIRED)
  endif()
  zlib_ng_fetch(${PYTHON})
elseif(FETCHCONTENT_SOURCE_DIR_ZLIB_NG_RELEASE)
  # An unpacked copy given by the caller: nothing to fetch.
  set(ZLIB_NG_URL ${ZLIB_NG_LOCAL})
else()
  zlib_ng_fetch(${Python_EXECUTABLE})
  set(ZLIB_NG_URL ${ZLIB_NG_LOCAL})
endif()
