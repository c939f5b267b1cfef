# The in-process instrument (host/): each two-input-set program's techniques built once more as a
# shared object that exports only its entry table, and the host that loads two of them. Native,
# non-sanitizer builds only: the host loads both sides into one process of this configuration's
# runtime. The programs' own targets are not touched: the libraries compile the same sources again.
set(STRBENCH_IN_PROCESS OFF)
if(NOT CMAKE_CROSSCOMPILING AND NOT WIN32 AND NOT CMAKE_CXX_FLAGS MATCHES "-fsanitize")
    set(STRBENCH_IN_PROCESS ON)
endif()
set(STRBENCH_IN_PROCESS_LIBRARIES "")
set(STRBENCH_IN_PROCESS_TARGETS "")

if(STRBENCH_IN_PROCESS)
    set(_strbench_lib_dir "${CMAKE_BINARY_DIR}/lib")

    # program: test1 or test4; ARGN: its technique sources.
    function(strbench_technique_library program)
        set(target ${program}_techniques_shared)
        add_library(${target} MODULE ${ARGN} common/message_techniques.cpp host/message_entry.cpp)
        target_include_directories(${target} PRIVATE ${program} common host)
        target_compile_definitions(${target} PRIVATE STRBENCH_ENTRY_PROGRAM="${program}")
        target_compile_options(${target} PRIVATE -fvisibility=hidden -fvisibility-inlines-hidden)
        set_target_properties(${target} PROPERTIES POSITION_INDEPENDENT_CODE ON OUTPUT_NAME ${program}_techniques
                                                   LIBRARY_OUTPUT_DIRECTORY "${_strbench_lib_dir}")
        list(APPEND STRBENCH_IN_PROCESS_LIBRARIES "${program}=${_strbench_lib_dir}/lib${program}_techniques.so")
        list(APPEND STRBENCH_IN_PROCESS_TARGETS ${target})
        set(STRBENCH_IN_PROCESS_LIBRARIES "${STRBENCH_IN_PROCESS_LIBRARIES}" PARENT_SCOPE)
        set(STRBENCH_IN_PROCESS_TARGETS "${STRBENCH_IN_PROCESS_TARGETS}" PARENT_SCOPE)
    endfunction()

    set(_strbench_test1_sources test1/techniques.cpp common/ltoa.cpp)
    if(STRBENCH_CSTRING)
        list(APPEND _strbench_test1_sources test1/cstring_techniques.cpp test1/wtl_cstring.cpp)
    endif()
    strbench_technique_library(test1 ${_strbench_test1_sources})
    if(STRBENCH_CSTRING)
        target_compile_definitions(test1_techniques_shared PRIVATE STRBENCH_CSTRING=1)
    endif()
    target_compile_definitions(test1_techniques_shared PRIVATE STRBENCH_ENTRY_INIT=init_test_std_string_static)

    strbench_technique_library(test4 test4/techniques.cpp common/today_techniques.cpp)
    strbench_today_options(test4_techniques_shared)

    # The host's parts, each a seam: its core, the loader (tests link fake libraries instead) and the
    # sink the libraries' techniques call, which the host exports to them.
    add_library(strbench_host_core STATIC host/host.cpp)
    target_include_directories(strbench_host_core PUBLIC host common)
    target_link_libraries(strbench_host_core PUBLIC strbench_common)
    add_library(strbench_host_load STATIC host/load_dl.cpp)
    target_include_directories(strbench_host_load PUBLIC host)
    target_link_libraries(strbench_host_load PUBLIC ${CMAKE_DL_LIBS})
    add_library(strbench_host_sink STATIC host/sink.cpp)
    target_include_directories(strbench_host_sink PUBLIC host common)
    set_target_properties(strbench_host_sink PROPERTIES INTERPROCEDURAL_OPTIMIZATION OFF)

    add_executable(strbench_host host/main.cpp)
    target_link_libraries(strbench_host PRIVATE strbench_host_core strbench_host_load strbench_host_sink
                                                strbench_ticks)
    set_target_properties(strbench_host PROPERTIES ENABLE_EXPORTS ON)
    list(APPEND STRBENCH_IN_PROCESS_TARGETS strbench_host)
endif()
