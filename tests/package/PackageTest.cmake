# Builds the Debian package with CPack, unpacks it into a scratch root and checks it (cmake -P; arguments
# CPACK, CPACK_CONFIG, WORK_DIR, LV2_HOST_TEST, PLUGIN_URI, VERSION and SOURCE_DIR). Every failed check is
# listed; any fails the test.

cmake_minimum_required(VERSION 3.22)

set(failures "")
function(fail what)
  message("FAILED: ${what}")
  set(failures "${failures}${what}\n" PARENT_SCOPE)
endfunction()

# Runs a command; stops the test when it fails. Its output (standard output and error) is in `output`.
function(run)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE result OUTPUT_VARIABLE out ERROR_VARIABLE out)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "'${ARGN}' failed (${result}):\n${out}")
  endif()
  set(output "${out}" PARENT_SCOPE)
endfunction()

file(REMOVE_RECURSE "${WORK_DIR}")
file(MAKE_DIRECTORY "${WORK_DIR}")

# ---- The package --------------------------------------------------------------------------------------
run(${CPACK} --config "${CPACK_CONFIG}" -B "${WORK_DIR}/out")
file(GLOB packages "${WORK_DIR}/out/*.deb")
list(LENGTH packages count)
if(NOT count EQUAL 1)
  message(FATAL_ERROR "CPack made ${count} packages, not one:\n${output}")
endif()
set(deb "${packages}")
get_filename_component(name "${deb}" NAME)
run(dpkg --print-architecture)
string(STRIP "${output}" architecture)
if(NOT name STREQUAL "rh-funx_${VERSION}_${architecture}.deb")
  fail("the package's file name ${name}")
endif()

# ---- Its dependencies: the libraries the binaries link (dpkg-shlibdeps), and the X11 libraries JUCE opens
run(dpkg-deb -f "${deb}" Depends)
set(depends "${output}")
message("Depends: ${depends}")
foreach(package libc6 libstdc++6 libgcc-s1 libfftw3-single3 libcurl3-gnutls libfreetype6 libpng16-16 libjpeg62-turbo
                zlib1g libasound2 libsndfile1 libpugixml1v5 libx11-6 libxext6)
  string(REPLACE "+" "\\+" pattern "${package}")
  if(NOT depends MATCHES "(^|, )${pattern}( |,|$)")
    fail("the package depends on ${package}")
  endif()
endforeach()

# ---- Its files: where each goes, and nothing else -------------------------------------------------------
run(dpkg-deb -c "${deb}")
string(REPLACE "\n" ";" lines "${output}")
set(files "")
foreach(line IN LISTS lines)
  if(line MATCHES " \\./(.*[^/])$")
    list(APPEND files "${CMAKE_MATCH_1}")
  endif()
endforeach()
set(share usr/share/ZUVO/RH-FUNX)
set(expected
  usr/lib/lv2/RH-FUNX.lv2/manifest.ttl usr/lib/lv2/RH-FUNX.lv2/dsp.ttl usr/lib/lv2/RH-FUNX.lv2/ui.ttl
  usr/lib/lv2/RH-FUNX.lv2/libRH-FUNX.so
  usr/bin/RH-FUNX usr/bin/rhfunx-render usr/bin/qe
  ${share}/RH-FUNX.blob ${share}/acknowledgments.rtf
  usr/share/doc/rh-funx/LICENSE usr/share/doc/rh-funx/ACKNOWLEDGMENTS.md usr/share/doc/rh-funx/copyright)
foreach(preset "Preemotive" "Vintage Soul" "Electro Punch" "Dusty Tape" "Arena" "Wide Open" "Half-Time Haze"
               "Double Trouble" "Pocket Ghost" "Broken Speaker")
  list(APPEND expected "${share}/Presets/${preset}.patch")
endforeach()
foreach(file IN LISTS expected)
  if(NOT file IN_LIST files)
    fail("the package holds /${file}")
  endif()
endforeach()
if(NOT files MATCHES "usr/lib/vst3/RH-FUNX\\.vst3/Contents/[^/;]+-linux/RH-FUNX\\.so")
  fail("the package holds the VST3 bundle's binary below /usr/lib/vst3/RH-FUNX.vst3")
endif()
foreach(file IN LISTS files)
  if(NOT file MATCHES "^(usr/lib/lv2/RH-FUNX\\.lv2/|usr/lib/vst3/RH-FUNX\\.vst3/|usr/bin/(RH-FUNX|rhfunx-render|qe)$|usr/share/ZUVO/RH-FUNX/|usr/share/doc/rh-funx/)")
    fail("/${file} lies outside the product's folders")
  endif()
endforeach()

# ---- Unpacked into a scratch root ------------------------------------------------------------------------
set(root "${WORK_DIR}/root")
run(dpkg-deb -x "${deb}" "${root}")
execute_process(COMMAND ${CMAKE_COMMAND} -E compare_files "${SOURCE_DIR}/LICENSE" "${root}/usr/share/doc/rh-funx/LICENSE"
                RESULT_VARIABLE differs)
if(differs)
  fail("/usr/share/doc/rh-funx/LICENSE is the repository's LICENSE")
endif()
file(READ "${root}/${share}/acknowledgments.rtf" rtf)
if(NOT rtf MATCHES "^{\\\\rtf1.*Inter.*SIL Open Font License.*}\n$")
  fail("acknowledgments.rtf is an RTF document")
endif()

# The plug-in, the renderer and qe from the scratch root find the content there as an installed one does:
# through XDG_DATA_DIRS, with the user's folders in a home of the test's own.
set(home "${WORK_DIR}/home")
file(MAKE_DIRECTORY "${home}")
set(environment -E env --unset=RHFUNX_HOME "XDG_DATA_DIRS=${root}/usr/share" "HOME=${home}" "XDG_CONFIG_HOME=${home}/config"
    "XDG_DATA_HOME=${home}/data" "XDG_CACHE_HOME=${home}/cache" --unset=DISPLAY --unset=WAYLAND_DISPLAY)
execute_process(COMMAND ${CMAKE_COMMAND} ${environment} "${LV2_HOST_TEST}" --installed "${root}/usr/lib/lv2/RH-FUNX.lv2" "${PLUGIN_URI}"
                RESULT_VARIABLE result OUTPUT_VARIABLE out ERROR_VARIABLE out)
message("${out}")
if(NOT result EQUAL 0)
  fail("the unpacked LV2 plays in the lilv host with the unpacked content")
endif()
execute_process(COMMAND ${CMAKE_COMMAND} ${environment} "${root}/usr/bin/rhfunx-render" --export-phrase C4 --bars 1
                        --out "${WORK_DIR}/phrase.mid"
                RESULT_VARIABLE result OUTPUT_VARIABLE out ERROR_VARIABLE out)
if(NOT result EQUAL 0 OR NOT EXISTS "${WORK_DIR}/phrase.mid")
  fail("the unpacked rhfunx-render writes a phrase from the unpacked content:\n${out}")
endif()
execute_process(COMMAND "${root}/usr/bin/qe" info "${root}/${share}/RH-FUNX.blob"
                RESULT_VARIABLE result OUTPUT_VARIABLE out ERROR_VARIABLE out)
if(NOT result EQUAL 0)
  fail("the unpacked qe reads the unpacked content file:\n${out}")
endif()

if(failures)
  message(FATAL_ERROR "The package fails:\n${failures}")
endif()
file(REMOVE_RECURSE "${WORK_DIR}")
list(LENGTH files count)
message("${name}: ${count} files, each in its place; it plays from a scratch root")
