# The libraries the module links, found with pkg-config. A missing one stops
# the configure with the Debian packages that provide them, all at once, so
# that someone building from source installs what is needed in one go.

# pkg-config module, Debian package that installs its .pc file
set(QB_PKG_CONFIG_DEPS
  cairo libcairo2-dev
  harfbuzz libharfbuzz-dev
  harfbuzz-subset libharfbuzz-dev
  fontconfig libfontconfig-dev
  fribidi libfribidi-dev
  tbb libtbb-dev)

find_package(PkgConfig QUIET)
if(NOT PKG_CONFIG_FOUND)
  message(FATAL_ERROR "quorbane-core finds its libraries with pkg-config, which is not installed. "
    "On Debian or Ubuntu: apt-get install pkg-config")
endif()

set(missing_modules "")
set(missing_debs "")
set(modules "")
set(pairs ${QB_PKG_CONFIG_DEPS})
while(pairs)
  list(POP_FRONT pairs module deb)
  list(APPEND modules ${module})
  pkg_check_modules(QB_PROBE_${module} QUIET ${module})
  if(NOT QB_PROBE_${module}_FOUND)
    list(APPEND missing_modules ${module})
    list(APPEND missing_debs ${deb})
  endif()
endwhile()
if(missing_modules)
  list(REMOVE_DUPLICATES missing_debs)
  list(JOIN missing_modules ", " missing_text)
  list(JOIN missing_debs " " debs_text)
  message(FATAL_ERROR "quorbane-core cannot be built: pkg-config finds no ${missing_text}. "
    "On Debian or Ubuntu install the development package(s) with:\n"
    "    apt-get install ${debs_text}\n"
    "(elsewhere, the development files of those libraries; PKG_CONFIG_PATH may name where their .pc files are)")
endif()
pkg_check_modules(DEPS REQUIRED IMPORTED_TARGET ${modules})
