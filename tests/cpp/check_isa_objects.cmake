# Fails when an object of one instruction set's build defines a symbol the linker may merge with
# another build's (a weak or global definition outside that build's namespace): the linker could
# then keep, say, the AVX-512 copy of a function that a processor without AVX-512 runs.
# cmake -DNM=... -DISA=isa_avx2 -DOBJECTS="a.o;b.o" -P check_isa_objects.cmake
set(shared "")
foreach(object IN LISTS OBJECTS)
  execute_process(COMMAND ${NM} -C --defined-only ${object} OUTPUT_VARIABLE symbols COMMAND_ERROR_IS_FATAL ANY)
  # brackets would hold list separators together: demangled names may carry "[clone ...]"
  string(REPLACE "[" "(" symbols "${symbols}")
  string(REPLACE "]" ")" symbols "${symbols}")
  string(REPLACE ";" "," symbols "${symbols}")
  string(REPLACE "\n" ";" symbols "${symbols}")
  foreach(line IN LISTS symbols)
    # global (T, D, B, R) and weak (W, V, u) definitions; the personality routine's reference and
    # clang's terminate handler are the same code in every object
    if(line MATCHES "^[0-9a-f]+ [TDBRWVu] (.*)$" AND NOT line MATCHES "${ISA}::" AND
       NOT line MATCHES "DW\\.ref\\.__gxx_personality_v0" AND NOT line MATCHES " __clang_call_terminate$")
      list(APPEND shared "${line}")
    endif()
  endforeach()
endforeach()
if(shared)
  list(REMOVE_DUPLICATES shared)
  string(REPLACE ";" "\n  " shared "${shared}")
  message(FATAL_ERROR "${ISA}: symbols outside its namespace:\n  ${shared}")
endif()
message(STATUS "${ISA}: every definition is private to its build")
