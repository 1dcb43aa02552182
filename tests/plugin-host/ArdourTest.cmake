# Runs ardour/ArdourOutputs.lua in Ardour's headless Lua interpreter (cmake -P; arguments ARDOUR_LUA, the
# interpreter, SCRIPTS, the folder of this test's Ardour scripts, LV2_DIR, the folder that holds the built
# LV2 bundle, and WORK_DIR, a scratch folder). Ardour finds the test's Lua processors in the scripts
# folder of a home of the test's own, where it also keeps its settings; the plug-in's own folders lie
# below the same home (RHFUNX_HOME).

cmake_minimum_required(VERSION 3.22)

file(REMOVE_RECURSE "${WORK_DIR}")
file(MAKE_DIRECTORY "${WORK_DIR}/home/.config/ardour7/scripts")
file(GLOB scripts "${SCRIPTS}/scripts/*.lua")
file(COPY ${scripts} DESTINATION "${WORK_DIR}/home/.config/ardour7/scripts")
execute_process(
  COMMAND ${CMAKE_COMMAND} -E env HOME=${WORK_DIR}/home RHFUNX_HOME=${WORK_DIR}/home XDG_CONFIG_HOME=${WORK_DIR}/home/.config
          LV2_PATH=${LV2_DIR} SESSION_DIR=${WORK_DIR}/session --unset=DISPLAY --unset=WAYLAND_DISPLAY
          "${ARDOUR_LUA}" "${SCRIPTS}/ArdourOutputs.lua"
  INPUT_FILE /dev/null
  OUTPUT_VARIABLE output ERROR_VARIABLE output
  RESULT_VARIABLE result
  TIMEOUT 120)
# lilv reports the content file beside the bundle as a bundle it cannot read: not ours to show.
string(REGEX REPLACE "[^\n]*(lilv_|error: failed to open file)[^\n]*\n" "" output "${output}")
message("${output}")
file(REMOVE_RECURSE "${WORK_DIR}")
if(NOT result EQUAL 0 OR NOT output MATCHES "ok: and leaves the main output pair")
  message(FATAL_ERROR "Ardour does not play RH-FUNX's outputs as it should (exit ${result})")
endif()
