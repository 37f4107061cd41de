# Script mode: the source of a stand-in library that offers, under its own
# name, every function of the embedded host's library whose name matches a
# pattern.
#  ELF (Linux): a C file defining those names as traps; linked with
#    --filter, the dynamic linker takes each definition from the library
#    filtered instead.
#  PE (Windows): a .def file forwarding each name to the host's DLL.
#   cmake -DFORMAT=elf|pe -DTOOL=nm|objdump -DLIBRARY=file -DPATTERN=regex
#         -DOUTPUT=file [-DDLL=libmx.dll -DFORWARD=libBackdropHost] -P StandInSource.cmake
if(FORMAT STREQUAL "pe")
  execute_process(COMMAND ${TOOL} -p ${LIBRARY} OUTPUT_VARIABLE table RESULT_VARIABLE failed)
  string(REGEX REPLACE ".*\\[Ordinal/Name Pointer\\] Table\n" "" table "${table}")
  string(FIND "${table}" "\n\n" end)
  string(SUBSTRING "${table}" 0 ${end} table)
  set(entry "^[ \t]*\\[ *[0-9]+\\] ([A-Za-z_][A-Za-z0-9_]*)$")
  set(text "; Made from the exports of ${LIBRARY} matching ${PATTERN}.\nLIBRARY ${DLL}\nEXPORTS\n")
else()
  execute_process(COMMAND ${TOOL} -D --defined-only ${LIBRARY} OUTPUT_VARIABLE table RESULT_VARIABLE failed)
  set(entry " [TW] ([A-Za-z_][A-Za-z0-9_]*)(@.*)?$")
  set(text "/* Made from the dynamic symbols of ${LIBRARY} matching ${PATTERN}. */\n")
endif()
if(failed)
  message(FATAL_ERROR "${TOOL} cannot read ${LIBRARY}")
endif()
string(REPLACE "\n" ";" lines "${table}")
set(count 0)
foreach(line ${lines})
  if(line MATCHES "${entry}")
    set(name ${CMAKE_MATCH_1})
    if(name MATCHES "${PATTERN}")
      if(FORMAT STREQUAL "pe")
        string(APPEND text "    ${name} = ${FORWARD}.${name}\n")
      else()
        string(APPEND text "void ${name}(void) { __builtin_trap(); }\n")
      endif()
      math(EXPR count "${count} + 1")
    endif()
  endif()
endforeach()
if(count EQUAL 0)
  message(FATAL_ERROR "no function of ${LIBRARY} matches ${PATTERN}")
endif()
file(WRITE ${OUTPUT}.new "${text}")
execute_process(COMMAND ${CMAKE_COMMAND} -E copy_if_different ${OUTPUT}.new ${OUTPUT})
