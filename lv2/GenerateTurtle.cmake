# Writes the bundle's manifest.ttl and Marrowbox2.ttl from the engine's parameter
# table. Runs as a CMake script on the build machine, so cross builds need no
# program of their own target to describe the plug-in.
#   cmake -DTABLE=engine/Parameters.h -DBUNDLE=<dir> -DBINARY=Marrowbox2.so -DURI=... -DVERSION=1.0.0
#         -P GenerateTurtle.cmake
foreach(var TABLE BUNDLE BINARY URI VERSION)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "GenerateTurtle.cmake needs -D${var}=...")
  endif()
endforeach()

# One table row: {"Name", "label", minimum, maximum, default},
set(number "(-?[0-9]+\\.?[0-9]*)f?")
set(row "{\"([^\"]*)\", \"([^\"]*)\", ${number}, ${number}, ${number}}")
file(STRINGS "${TABLE}" rows REGEX "^ *${row},? *$")
list(LENGTH rows count)
if(NOT count EQUAL 10)
  message(FATAL_ERROR "${TABLE}: found ${count} parameter rows, expected 10")
endif()

# LV2 has no major version (a new one is a new URI); an even minor and micro version
# marks a release, and minor version 0 an experimental plug-in that hosts hide. So
# release x.y.z is minor 2y+2, micro 2z.
if(NOT VERSION MATCHES "^([0-9]+)\\.([0-9]+)\\.([0-9]+)$")
  message(FATAL_ERROR "VERSION must be x.y.z, not ${VERSION}")
endif()
math(EXPR minor_version "2 * ${CMAKE_MATCH_2} + 2")
math(EXPR micro_version "2 * ${CMAKE_MATCH_3}")

set(ports "")
set(index 4)  # 0 and 1 are the audio inputs, 2 and 3 the outputs
foreach(line IN LISTS rows)
  string(REGEX MATCH "${row}" _ "${line}")
  set(name "${CMAKE_MATCH_1}")
  # The symbol is the name in lower case with blanks as underscores: "H Meat" -> h_meat.
  string(TOLOWER "${name}" symbol)
  string(REPLACE " " "_" symbol "${symbol}")
  string(APPEND ports " , [
    a lv2:InputPort , lv2:ControlPort ;
    lv2:index ${index} ;
    lv2:symbol \"${symbol}\" ;
    lv2:name \"${name}\" ;
    lv2:default ${CMAKE_MATCH_5} ;
    lv2:minimum ${CMAKE_MATCH_3} ;
    lv2:maximum ${CMAKE_MATCH_4}
  ]")
  math(EXPR index "${index} + 1")
endforeach()

file(WRITE "${BUNDLE}/manifest.ttl" "@prefix lv2: <http://lv2plug.in/ns/lv2core#> .
@prefix rdfs: <http://www.w3.org/2000/01/rdf-schema#> .

<${URI}>
  a lv2:Plugin ;
  lv2:binary <${BINARY}> ;
  rdfs:seeAlso <Marrowbox2.ttl> .
")

file(WRITE "${BUNDLE}/Marrowbox2.ttl" "@prefix doap: <http://usefulinc.com/ns/doap#> .
@prefix foaf: <http://xmlns.com/foaf/0.1/> .
@prefix lv2: <http://lv2plug.in/ns/lv2core#> .

<${URI}>
  a lv2:Plugin , doap:Project , lv2:DistortionPlugin ;
  doap:name \"Marrowbox2\" ;
  doap:license <http://opensource.org/licenses/mit> ;
  doap:maintainer [ foaf:name \"fenwright\" ] ;
  lv2:minorVersion ${minor_version} ;
  lv2:microVersion ${micro_version} ;
  lv2:optionalFeature lv2:hardRTCapable ;
  lv2:port [
    a lv2:InputPort , lv2:AudioPort ;
    lv2:index 0 ;
    lv2:symbol \"in_left\" ;
    lv2:name \"In Left\"
  ] , [
    a lv2:InputPort , lv2:AudioPort ;
    lv2:index 1 ;
    lv2:symbol \"in_right\" ;
    lv2:name \"In Right\"
  ] , [
    a lv2:OutputPort , lv2:AudioPort ;
    lv2:index 2 ;
    lv2:symbol \"out_left\" ;
    lv2:name \"Out Left\"
  ] , [
    a lv2:OutputPort , lv2:AudioPort ;
    lv2:index 3 ;
    lv2:symbol \"out_right\" ;
    lv2:name \"Out Right\"
  ]${ports} .
")
