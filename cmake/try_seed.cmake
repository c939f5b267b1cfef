# try-seed.cmake in the build tree: the initial cache (cmake -C) of another build tree of this
# configuration, for the try programs: the same generator, compiler, flags and emulator, and the
# probes' findings, so that the probes do not run again (nor, for a Windows build, make a wine prefix
# of their own).
string(TOUPPER "${CMAKE_BUILD_TYPE}" _try_type)
set(_try_variables CMAKE_BUILD_TYPE CMAKE_CXX_COMPILER CMAKE_CXX_FLAGS CMAKE_EXE_LINKER_FLAGS CMAKE_MAKE_PROGRAM
                   CMAKE_TOOLCHAIN_FILE CMAKE_CROSSCOMPILING_EMULATOR CMAKE_INTERPROCEDURAL_OPTIMIZATION
                   CMAKE_CXX_COMPILER_AR CMAKE_CXX_COMPILER_RANLIB STRBENCH_CONFIG_NAME STRBENCH_FMT_INCLUDE_DIR)
if(_try_type)
    list(APPEND _try_variables CMAKE_CXX_FLAGS_${_try_type} CMAKE_EXE_LINKER_FLAGS_${_try_type})
endif()
if(CMAKE_CROSSCOMPILING)
    list(APPEND _try_variables CMAKE_SYSTEM_NAME CMAKE_SYSTEM_PROCESSOR)
endif()
foreach(_probe IN LISTS _strbench_probes)
    list(APPEND _try_variables STRBENCH_PROBE_${_probe} STRBENCH_PROBE_${_probe}_WHY)
endforeach()
set(_try_seed "set(CMAKE_GENERATOR [==[${CMAKE_GENERATOR}]==] CACHE INTERNAL \"\")\n")
string(APPEND _try_seed "set(STRBENCH_BUILD_TESTS OFF CACHE BOOL \"\")\n")
foreach(_variable IN LISTS _try_variables)
    if(DEFINED ${_variable})
        string(APPEND _try_seed "set(${_variable} [==[${${_variable}}]==] CACHE STRING \"\")\n")
    endif()
endforeach()
file(WRITE "${CMAKE_BINARY_DIR}/try-seed.cmake" "${_try_seed}")
