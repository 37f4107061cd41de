# Script mode: writes a C file that defines, as traps, every function of a
# shared library whose name matches a pattern. Linked with --filter, such a
# file makes a stand-in library: the linker finds the names in it, and at run
# time the dynamic linker takes each definition from the library filtered.
#   cmake -DNM=nm -DLIBRARY=lib.so -DPATTERN=regex -DOUTPUT=file.c -P StandInSource.cmake
execute_process(COMMAND ${NM} -D --defined-only ${LIBRARY} OUTPUT_VARIABLE table RESULT_VARIABLE failed)
if(failed)
  message(FATAL_ERROR "${NM} cannot read ${LIBRARY}")
endif()
string(REPLACE "\n" ";" lines "${table}")
set(text "/* Made from the dynamic symbols of ${LIBRARY} matching ${PATTERN}. */\n")
set(count 0)
foreach(line ${lines})
  if(line MATCHES " [TW] ([A-Za-z_][A-Za-z0-9_]*)(@.*)?$")
    set(name ${CMAKE_MATCH_1})
    if(name MATCHES "${PATTERN}")
      string(APPEND text "void ${name}(void) { __builtin_trap(); }\n")
      math(EXPR count "${count} + 1")
    endif()
  endif()
endforeach()
if(count EQUAL 0)
  message(FATAL_ERROR "no function of ${LIBRARY} matches ${PATTERN}")
endif()
file(WRITE ${OUTPUT}.new "${text}")
execute_process(COMMAND ${CMAKE_COMMAND} -E copy_if_different ${OUTPUT}.new ${OUTPUT})
