# Records what this build configuration is, for the comparison tool: strbench-config.json in the
# build tree.
include(CheckCXXSourceCompiles)
include(${CMAKE_CURRENT_LIST_DIR}/json.cmake)

check_cxx_source_compiles("#include <ciso646>
#ifndef _LIBCPP_VERSION
#error
#endif
int main() { return 0; }" STRBENCH_HAVE_LIBCXX)
check_cxx_source_compiles("#include <ciso646>
#ifndef __GLIBCXX__
#error
#endif
int main() { return 0; }" STRBENCH_HAVE_LIBSTDCXX)
if(STRBENCH_HAVE_LIBCXX)
    set(_strbench_stdlib "libc++")
elseif(STRBENCH_HAVE_LIBSTDCXX)
    set(_strbench_stdlib "libstdc++")
else()
    set(_strbench_stdlib "unknown")
endif()

string(TOUPPER "${CMAKE_BUILD_TYPE}" _strbench_type)
string(STRIP "${CMAKE_CXX_FLAGS} ${CMAKE_CXX_FLAGS_${_strbench_type}}" _strbench_flags)
string(STRIP "${CMAKE_EXE_LINKER_FLAGS} ${CMAKE_EXE_LINKER_FLAGS_${_strbench_type}}" _strbench_ldflags)
if(STRBENCH_CSTRING)
    set(_strbench_cstring true)
else()
    set(_strbench_cstring false)
endif()

set(_strbench_json "{}")
# A function, not a macro: a macro's arguments would be read again, backslashes and all.
function(_strbench_record key value)
    _strbench_json_string(quoted "${value}")
    string(JSON json SET "${_strbench_json}" "${key}" "${quoted}")
    set(_strbench_json "${json}" PARENT_SCOPE)
endfunction()
_strbench_record(name "${STRBENCH_CONFIG_NAME}")
_strbench_record(compiler_id "${CMAKE_CXX_COMPILER_ID}")
_strbench_record(compiler_version "${CMAKE_CXX_COMPILER_VERSION}")
_strbench_record(compiler "${CMAKE_CXX_COMPILER}")
_strbench_record(stdlib "${_strbench_stdlib}")
_strbench_record(build_type "${CMAKE_BUILD_TYPE}")
_strbench_record(cxx_flags "${_strbench_flags}")
_strbench_record(linker_flags "${_strbench_ldflags}")
_strbench_record(system "${CMAKE_SYSTEM_NAME}")
_strbench_record(processor "${CMAKE_SYSTEM_PROCESSOR}")
_strbench_record(executable_suffix "${CMAKE_EXECUTABLE_SUFFIX}")
string(JSON _strbench_json SET "${_strbench_json}" "cstring" "${_strbench_cstring}")
# test4's features, as the probes found them.
_strbench_json_array(_strbench_features ${STRBENCH_TEST4_FEATURES})
string(JSON _strbench_json SET "${_strbench_json}" "test4_features" "${_strbench_features}")
# Why each probe that did not pass is out, {feature: reason}.
set(_strbench_absent "{}")
foreach(_probe IN LISTS _strbench_probes)
    if(NOT STRBENCH_PROBE_${_probe} AND DEFINED STRBENCH_PROBE_${_probe}_WHY)
        _strbench_json_string(_strbench_why "${STRBENCH_PROBE_${_probe}_WHY}")
        string(JSON _strbench_absent SET "${_strbench_absent}" "${_probe}" "${_strbench_why}")
    endif()
endforeach()
string(JSON _strbench_json SET "${_strbench_json}" "test4_absent" "${_strbench_absent}")
# The technique files of the try programs, only where they are built.
if(STRBENCH_TRY_SOURCES)
    _strbench_json_array(_strbench_try_sources ${STRBENCH_TRY_SOURCES})
    string(JSON _strbench_json SET "${_strbench_json}" "try_sources" "${_strbench_try_sources}")
endif()
# The emulator as an argument list (empty for native programs).
_strbench_json_array(_strbench_emulator ${CMAKE_CROSSCOMPILING_EMULATOR})
string(JSON _strbench_json SET "${_strbench_json}" "emulator" "${_strbench_emulator}")
# The in-process instrument where this configuration builds it: its host, its targets and each
# program's technique library.
if(STRBENCH_IN_PROCESS)
    set(_strbench_in_process "{}")
    _strbench_json_string(_strbench_host "${CMAKE_RUNTIME_OUTPUT_DIRECTORY}/strbench_host")
    string(JSON _strbench_in_process SET "${_strbench_in_process}" "host" "${_strbench_host}")
    _strbench_json_array(_strbench_targets ${STRBENCH_IN_PROCESS_TARGETS})
    string(JSON _strbench_in_process SET "${_strbench_in_process}" "targets" "${_strbench_targets}")
    set(_strbench_libraries "{}")
    foreach(_entry IN LISTS STRBENCH_IN_PROCESS_LIBRARIES)
        string(REGEX REPLACE "=.*" "" _program "${_entry}")
        string(REGEX REPLACE "^[^=]*=" "" _path "${_entry}")
        _strbench_json_string(_path "${_path}")
        string(JSON _strbench_libraries SET "${_strbench_libraries}" "${_program}" "${_path}")
    endforeach()
    string(JSON _strbench_in_process SET "${_strbench_in_process}" "libraries" "${_strbench_libraries}")
    # Each library's placement variants, {program: [paths]}.
    set(_strbench_variants "{}")
    foreach(_entry IN LISTS STRBENCH_IN_PROCESS_LIBRARIES)
        string(REGEX REPLACE "=.*" "" _program "${_entry}")
        _strbench_json_array(_paths ${STRBENCH_IN_PROCESS_VARIANTS_${_program}})
        string(JSON _strbench_variants SET "${_strbench_variants}" "${_program}" "${_paths}")
    endforeach()
    string(JSON _strbench_in_process SET "${_strbench_in_process}" "variants" "${_strbench_variants}")
    string(JSON _strbench_json SET "${_strbench_json}" "in_process" "${_strbench_in_process}")
endif()
_strbench_record(bin_dir "${CMAKE_RUNTIME_OUTPUT_DIRECTORY}")
# The placement variants (cmake/placements.cmake): each one's folder, shift and link order.
if(NOT DEFINED _strbench_placements_json)
    set(_strbench_placements_json "[]")
endif()
string(JSON _strbench_json SET "${_strbench_json}" "placements" "${_strbench_placements_json}")
file(WRITE "${CMAKE_BINARY_DIR}/strbench-config.json" "${_strbench_json}\n")
