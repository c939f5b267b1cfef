# Records what this build configuration is, for the comparison tool: strbench-config.json in the
# build tree.
include(CheckCXXSourceCompiles)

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
foreach(pair
        "name;${STRBENCH_CONFIG_NAME}"
        "compiler_id;${CMAKE_CXX_COMPILER_ID}"
        "compiler_version;${CMAKE_CXX_COMPILER_VERSION}"
        "compiler;${CMAKE_CXX_COMPILER}"
        "stdlib;${_strbench_stdlib}"
        "build_type;${CMAKE_BUILD_TYPE}"
        "cxx_flags;${_strbench_flags}"
        "linker_flags;${_strbench_ldflags}"
        "system;${CMAKE_SYSTEM_NAME}"
        "processor;${CMAKE_SYSTEM_PROCESSOR}"
        "executable_suffix;${CMAKE_EXECUTABLE_SUFFIX}")
    list(GET pair 0 _key)
    list(SUBLIST pair 1 -1 _value)
    string(JSON _strbench_json SET "${_strbench_json}" "${_key}" "\"${_value}\"")
endforeach()
string(JSON _strbench_json SET "${_strbench_json}" "cstring" "${_strbench_cstring}")
# A CMake list as a JSON array of strings.
function(_strbench_json_array out)
    set(array "[]")
    set(i 0)
    foreach(item IN LISTS ARGN)
        string(JSON array SET "${array}" ${i} "\"${item}\"")
        math(EXPR i "${i} + 1")
    endforeach()
    set(${out} "${array}" PARENT_SCOPE)
endfunction()
# test4's features, as the probes found them.
_strbench_json_array(_strbench_features ${STRBENCH_TEST4_FEATURES})
string(JSON _strbench_json SET "${_strbench_json}" "test4_features" "${_strbench_features}")
# The emulator as an argument list (empty for native programs).
_strbench_json_array(_strbench_emulator ${CMAKE_CROSSCOMPILING_EMULATOR})
string(JSON _strbench_json SET "${_strbench_json}" "emulator" "${_strbench_emulator}")
string(JSON _strbench_json SET "${_strbench_json}" "bin_dir" "\"${CMAKE_RUNTIME_OUTPUT_DIRECTORY}\"")
file(WRITE "${CMAKE_BINARY_DIR}/strbench-config.json" "${_strbench_json}\n")
