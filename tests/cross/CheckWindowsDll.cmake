# Checks the export and import tables of a plug-in DLL without running it:
#   cmake -DDLL=<file> -DOBJDUMP=<target objdump> -DFORMAT=<pei-x86-64|pei-i386>
#         [-DEXPORTS=<sorted export names>] -P CheckWindowsDll.cmake
# Hosts find the entry by its plain name, so exactly the entry names must be
# exported, undecorated and at one address (VST 2.4: VSTPluginMain and its alias
# main, the default; CLAP: clap_entry); and the DLL must load on a Windows without
# any MinGW runtime, so it may import only from Windows' own DLLs.
cmake_minimum_required(VERSION 3.25)

foreach(var DLL OBJDUMP FORMAT)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "${var} is not set")
  endif()
endforeach()

execute_process(COMMAND ${OBJDUMP} -p ${DLL} OUTPUT_VARIABLE dump RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "${OBJDUMP} -p ${DLL} failed: ${status}")
endif()
string(REPLACE "\n" ";" lines "${dump}")

set(format "")
set(imports "")
set(exports "")
set(export_rvas "")
set(in_names OFF)
foreach(line IN LISTS lines)
  if(line MATCHES "file format ([a-z0-9-]+)")
    set(format ${CMAKE_MATCH_1})
  elseif(line MATCHES "^[ \t]*DLL Name: (.+)$")
    list(APPEND imports ${CMAKE_MATCH_1})
  elseif(line MATCHES "^\\[Ordinal/Name Pointer\\] Table")
    set(in_names ON)
  elseif(in_names AND line MATCHES "^[ \t]*\\[ *[0-9]+\\] (.+)$")
    list(APPEND exports ${CMAKE_MATCH_1})
  elseif(line MATCHES "^[ \t]*\\[ *[0-9]+\\] \\+base\\[ *[0-9]+\\] +([0-9a-fA-F]+) Export RVA")
    list(APPEND export_rvas ${CMAKE_MATCH_1})
  else()
    set(in_names OFF)
  endif()
endforeach()

message(STATUS "format:  ${format}")
message(STATUS "exports: ${exports} (RVAs ${export_rvas})")
message(STATUS "imports: ${imports}")

set(failures "")
if(NOT format STREQUAL FORMAT)
  list(APPEND failures "file format is '${format}', expected '${FORMAT}'")
endif()

if(NOT DEFINED EXPORTS)
  set(EXPORTS "VSTPluginMain;main")
endif()
set(sorted_exports ${exports})
list(SORT sorted_exports)
if(NOT sorted_exports STREQUAL EXPORTS)
  list(APPEND failures "exports are '${exports}', expected exactly '${EXPORTS}'")
endif()
list(REMOVE_DUPLICATES export_rvas)
list(LENGTH export_rvas address_count)
if(NOT address_count EQUAL 1)
  list(APPEND failures "the exports lie at ${address_count} addresses, expected one (main is an alias)")
endif()

# Windows' own DLLs; a MinGW runtime DLL (libstdc++-6, libgcc_s_*, libwinpthread-1)
# in this list means the static linking broke.
set(system_dlls kernel32.dll msvcrt.dll user32.dll advapi32.dll ntdll.dll)
if(NOT imports)
  list(APPEND failures "no import table found")
endif()
foreach(dll IN LISTS imports)
  string(TOLOWER "${dll}" lower)
  if(NOT lower IN_LIST system_dlls)
    list(APPEND failures "imports from ${dll}, which is not a Windows system DLL")
  endif()
endforeach()

if(failures)
  list(JOIN failures "\n  " text)
  message(FATAL_ERROR "${DLL}:\n  ${text}")
endif()
