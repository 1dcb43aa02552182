# Mends the LV2 bundle's description after JUCE's helper has written it (cmake -P, argument BUNDLE: the
# RH-FUNX.lv2 folder), so that it says what the LV2 vocabularies allow:
# - A switch (steps "Off" and "On") becomes a parameter of range atom:Bool, the form LV2 gives a
#   parameter that is on or off, instead of JUCE's lv2:portProperty lv2:enumeration , lv2:toggled (a
#   port's property: parameters are not ports). Hosts read the range as a toggle.
# - A stepped parameter keeps its lv2:scalePoint list (each step's name and value) and JUCE's
#   lv2:portProperty lv2:enumeration: LV2 has no parameter form that says the scale points are all its
#   values, and hosts (JUCE's own LV2 hosting among them) read that statement to show the steps' names
#   instead of numbers. lv2_validate reports it; nothing else.
# - The plug-in is a doap:Project (the subject of its doap:maintainer and doap:release), and its
#   maintainer's mail box is a mailto: address.
# - The presets' "Program" state property is declared, with its label and range.
# - The UI lists ui:noUserResize as a feature and opts:interface as extension data only.
# - Each audio output port is named after its output bus and side ("Kick L", "Kick R"), where JUCE
#   numbers them ("Audio Out 3"): hosts show the names where the ports are connected.
# Running it twice changes nothing.

cmake_minimum_required(VERSION 3.22)

if(NOT IS_DIRECTORY "${BUNDLE}")
  message(FATAL_ERROR "Lv2Metadata.cmake: no LV2 bundle at '${BUNDLE}'")
endif()

# Turtle uses ';' and '[' ']', which CMake's lists would take apart: they stand in for each other while
# the text is a list of statements.
set(semicolon "@SEMICOLON@")
set(open "@OPEN@")
set(close "@CLOSE@")

function(read_statements file out)
  file(READ "${file}" text)
  string(REPLACE ";" "${semicolon}" text "${text}")
  string(REPLACE "[" "${open}" text "${text}")
  string(REPLACE "]" "${close}" text "${text}")
  # JUCE writes one statement per paragraph.
  string(REPLACE "\n\n" ";" text "${text}")
  set(${out} "${text}" PARENT_SCOPE)
endfunction()

function(write_statements file statements)
  string(REPLACE ";" "\n\n" text "${statements}")
  string(REPLACE "${semicolon}" ";" text "${text}")
  string(REPLACE "${open}" "[" text "${text}")
  string(REPLACE "${close}" "]" text "${text}")
  file(READ "${file}" before)
  if(NOT text STREQUAL before)
    file(WRITE "${file}" "${text}")
  endif()
endfunction()

# ---- dsp.ttl ------------------------------------------------------------------------------------------
set(dsp "${BUNDLE}/dsp.ttl")
read_statements("${dsp}" statements)
set(mended)
set(plugin_uri)
foreach(statement IN LISTS statements)
  if(statement MATCHES "\ta lv2:Parameter ${semicolon}")
    # JUCE marks every two-step parameter lv2:toggled: the switches (steps "Off" and "On") become
    # atom:Bool parameters, a choice of two named steps (two styles) stays an enumeration.
    set(toggled "\tlv2:portProperty lv2:enumeration , lv2:toggled ${semicolon}\n")
    if(statement MATCHES "${toggled}" AND statement MATCHES "rdfs:label \"Off\" ${semicolon}" AND statement MATCHES "rdfs:label \"On\" ${semicolon}")
      string(REPLACE "${toggled}" "" statement "${statement}")
      string(REPLACE "\trdfs:range atom:Float ${semicolon}" "\trdfs:range atom:Bool ${semicolon}" statement "${statement}")
    elseif(statement MATCHES "${toggled}")
      string(REPLACE "${toggled}" "\tlv2:portProperty lv2:enumeration ${semicolon}\n" statement "${statement}")
    endif()
  elseif(statement MATCHES "^<[^>]+>\n" AND statement MATCHES "\ta lv2:(Instrument)?Plugin( , doap:Project)? ${semicolon}")
    string(REGEX MATCH "^<[^>]+>" plugin_uri "${statement}")
    if(NOT statement MATCHES "doap:Project")
      string(REGEX REPLACE "\ta lv2:(Instrument)?Plugin ${semicolon}" "\ta lv2:\\1Plugin , doap:Project ${semicolon}" statement "${statement}")
    endif()
    string(REGEX REPLACE "foaf:mbox <([^:>]+@[^>]+)>" "foaf:mbox <mailto:\\1>" statement "${statement}")
  endif()
  list(APPEND mended "${statement}")
endforeach()
if(NOT plugin_uri)
  message(FATAL_ERROR "Lv2Metadata.cmake: ${dsp} names no plug-in")
endif()
# The presets of manifest.ttl restore the processor's program through this state property.
string(REGEX REPLACE "^<(.*)>$" "<\\1:Program>" program_uri "${plugin_uri}")
if(NOT mended MATCHES "${program_uri}\n\ta rdf:Property")
  list(APPEND mended "${program_uri}\n\ta rdf:Property ${semicolon}\n\trdfs:label \"program\" ${semicolon}\n\trdfs:comment \"The number of the plug-in's program a preset selects.\" ${semicolon}\n\trdfs:range xsd:int .\n")
endif()
# Output ports by their bus (the port group's name) and side (left for its designation, else right).
set(groups)
foreach(statement IN LISTS mended)
  if(statement MATCHES "^plug:(output_group_[0-9]+)\n\ta pg:OutputGroup ${semicolon}\n\tlv2:name \"([^\"]+)\"")
    set(group_${CMAKE_MATCH_1} "${CMAKE_MATCH_2}")
  endif()
endforeach()
set(named)
foreach(statement IN LISTS mended)
  # One port after another: "~" (which the description does not hold) ends each port, so that a match
  # stays inside its port.
  string(REPLACE "\t${close} , ${open}\n" "~" statement "${statement}")
  while(statement MATCHES "lv2:name \"Audio Out ([0-9]+)\" ${semicolon}\n\t\tpg:group plug:(output_group_[0-9]+) ${semicolon}\n([^~]*)")
    set(port "${CMAKE_MATCH_1}")
    set(group "${CMAKE_MATCH_2}")
    set(side "R")
    if(CMAKE_MATCH_3 MATCHES "port-groups#left>")
      set(side "L")
    endif()
    if(NOT DEFINED group_${group})
      break()
    endif()
    string(REPLACE "lv2:name \"Audio Out ${port}\" ${semicolon}" "lv2:name \"${group_${group}} ${side}\" ${semicolon}" statement "${statement}")
  endwhile()
  string(REPLACE "~" "\t${close} , ${open}\n" statement "${statement}")
  list(APPEND named "${statement}")
endforeach()
write_statements("${dsp}" "${named}")

# ---- ui.ttl -------------------------------------------------------------------------------------------
set(ui "${BUNDLE}/ui.ttl")
if(EXISTS "${ui}")
  file(READ "${ui}" text)
  set(before "${text}")
  # ui:noUserResize is a feature, not extension data; opts:interface is extension data, not a feature.
  string(REGEX REPLACE "(lv2:extensionData[^;.]*)\n\t\tui:noUserResize ,([^;.]*;)" "\\1\\2" text "${text}")
  string(REGEX REPLACE "(lv2:optionalFeature[^;.]*)\n\t\topts:interface ,([^;.]*;)" "\\1\\2" text "${text}")
  if(NOT text MATCHES "lv2:optionalFeature[^;.]*ui:noUserResize" AND before MATCHES "ui:noUserResize")
    string(REGEX REPLACE "lv2:optionalFeature\n" "lv2:optionalFeature\n\t\tui:noUserResize ,\n" text "${text}")
  endif()
  if(NOT text STREQUAL before)
    file(WRITE "${ui}" "${text}")
  endif()
endif()
