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

    # Placement variants: each library relinked from the same objects behind a padding object that shifts
    # its code (the programs' shifts, cmake/placements.cmake: 64-byte steps spread over a page, 16-byte
    # steps within the line), so that a comparison takes the median over placements instead of one
    # placement a side. REF's build has the same recipes; the twin takes copies of its original's.
    set(STRBENCH_IN_PROCESS_PLACEMENTS 32 CACHE STRING "Placement variants of each technique library a side (0: none)")
    if(STRBENCH_IN_PROCESS_PLACEMENTS GREATER 64)
        message(FATAL_ERROR "STRBENCH_IN_PROCESS_PLACEMENTS=${STRBENCH_IN_PROCESS_PLACEMENTS}: at most 64")
    endif()

    # Where lld links them, each variant also takes its own order of the functions (each in a section
    # of its own, shuffled with the variant's seed; REF's build draws the same orders for the same
    # functions): a change moves the code after it, and a row's time moves with where it lies against
    # the functions before it, which a shift of all the code leaves as it is.
    include(CheckCXXSourceCompiles)
    set(CMAKE_REQUIRED_LINK_OPTIONS "-fuse-ld=lld;-Wl,--shuffle-sections=.text*=1")
    check_cxx_source_compiles("int main() { return 0; }" STRBENCH_SHUFFLED_FUNCTIONS)
    unset(CMAKE_REQUIRED_LINK_OPTIONS)

    # program: its folder's name; ARGN: its technique sources, then optionally ENTRY and the entry
    # table's source (default: host/message_entry.cpp, the two input sets of test1 and test4) and
    # INCLUDES and more folders of headers. Called from this folder: the paths are relative to it. The
    # objects are compiled once, for the library and its variants.
    function(strbench_technique_library program)
        cmake_parse_arguments(PARSE_ARGV 1 _library "" "ENTRY" "INCLUDES")
        if(NOT _library_ENTRY)
            set(_library_ENTRY host/message_entry.cpp)
        endif()
        set(objects ${program}_techniques_pic)
        add_library(${objects} OBJECT ${_library_UNPARSED_ARGUMENTS} common/message_techniques.cpp ${_library_ENTRY})
        target_include_directories(${objects} PRIVATE ${program} common host ${_library_INCLUDES})
        target_compile_definitions(${objects} PRIVATE STRBENCH_ENTRY_PROGRAM="${program}")
        target_compile_options(${objects} PRIVATE -fvisibility=hidden -fvisibility-inlines-hidden)
        set_target_properties(${objects} PROPERTIES POSITION_INDEPENDENT_CODE ON)
        if(STRBENCH_SHUFFLED_FUNCTIONS)
            target_compile_options(${objects} PRIVATE -ffunction-sections)
        endif()
        set(target ${program}_techniques_shared)
        add_library(${target} MODULE $<TARGET_OBJECTS:${objects}>)
        set_target_properties(${target} PROPERTIES OUTPUT_NAME ${program}_techniques
                                                   LIBRARY_OUTPUT_DIRECTORY "${_strbench_lib_dir}")
        list(APPEND STRBENCH_IN_PROCESS_LIBRARIES "${program}=${_strbench_lib_dir}/lib${program}_techniques.so")
        list(APPEND STRBENCH_IN_PROCESS_TARGETS ${target})
        set(variants "")
        if(STRBENCH_IN_PROCESS_PLACEMENTS GREATER 0)
            math(EXPR last "${STRBENCH_IN_PROCESS_PLACEMENTS} - 1")
            foreach(k RANGE ${last})
                _strbench_shift(bytes ${k} ${STRBENCH_IN_PROCESS_PLACEMENTS})
                set(variant ${program}_techniques_shared_${k})
                # The padding first on the link line, so that its code comes first in the library's text.
                add_library(${variant} MODULE host/pad.cpp $<TARGET_OBJECTS:${objects}>)
                target_compile_definitions(${variant} PRIVATE STRBENCH_PAD_BYTES=${bytes})
                if(STRBENCH_SHUFFLED_FUNCTIONS)
                    math(EXPR seed "${k} + 1")
                    target_link_options(${variant} PRIVATE -fuse-ld=lld "-Wl,--shuffle-sections=.text*=${seed}")
                endif()
                set_target_properties(${variant} PROPERTIES OUTPUT_NAME ${program}_techniques
                                                            LIBRARY_OUTPUT_DIRECTORY "${_strbench_lib_dir}/${k}")
                list(APPEND variants "${_strbench_lib_dir}/${k}/lib${program}_techniques.so")
                list(APPEND STRBENCH_IN_PROCESS_TARGETS ${variant})
            endforeach()
        endif()
        set(STRBENCH_IN_PROCESS_VARIANTS_${program} "${variants}" PARENT_SCOPE)
        set(STRBENCH_IN_PROCESS_LIBRARIES "${STRBENCH_IN_PROCESS_LIBRARIES}" PARENT_SCOPE)
        set(STRBENCH_IN_PROCESS_TARGETS "${STRBENCH_IN_PROCESS_TARGETS}" PARENT_SCOPE)
    endfunction()

    set(_strbench_test1_sources test1/techniques.cpp common/ltoa.cpp)
    if(STRBENCH_CSTRING)
        list(APPEND _strbench_test1_sources test1/cstring_techniques.cpp test1/wtl_cstring.cpp)
    endif()
    strbench_technique_library(test1 ${_strbench_test1_sources})
    if(STRBENCH_CSTRING)
        target_compile_definitions(test1_techniques_pic PRIVATE STRBENCH_CSTRING=1)
    endif()
    target_compile_definitions(test1_techniques_pic PRIVATE STRBENCH_ENTRY_INIT=init_test_std_string_static)

    strbench_technique_library(test4 test4/techniques.cpp common/today_techniques.cpp)
    strbench_today_options(test4_techniques_pic)
    # What the objects need at link time (abseil where the probes found it).
    foreach(_target IN LISTS STRBENCH_IN_PROCESS_TARGETS)
        if(_target MATCHES "^test4_techniques_shared")
            strbench_today_options(${_target})
        endif()
    endforeach()

    # test5: test4's line over five message lengths, its input sets those of its program.
    strbench_technique_library(test5 test5/techniques.cpp test5/sweep_inputs.cpp common/today_techniques.cpp
                               common/ltoa.cpp ENTRY host/sweep_entry.cpp)
    strbench_today_options(test5_techniques_pic)
    foreach(_target IN LISTS STRBENCH_IN_PROCESS_TARGETS)
        if(_target MATCHES "^test5_techniques_shared")
            strbench_today_options(${_target})
        endif()
    endforeach()

    # The try programs' rows where this tree builds them (try/CMakeLists.txt): the user's files, the
    # registry and the suite's rows, which test5's techniques hold; try on test1's input sets,
    # try_sweep on test5's. The user's files compile as the try programs' do.
    if(TARGET try_techniques)
        set(_strbench_try_files ${STRBENCH_TRY_SOURCES})
        list(REMOVE_DUPLICATES _strbench_try_files)
        foreach(_program try try_sweep)
            set(_sources ${_strbench_try_files} try/registry.cpp test5/techniques.cpp common/today_techniques.cpp
                         common/ltoa.cpp)
            if(_program STREQUAL "try_sweep")
                list(APPEND _sources test5/sweep_inputs.cpp)
            endif()
            strbench_technique_library(${_program} ${_sources} ENTRY try/entry.cpp INCLUDES test5 try include)
            set(_objects ${_program}_techniques_pic)
            strbench_today_options(${_objects})
            if(_program STREQUAL "try_sweep")
                target_compile_definitions(${_objects} PRIVATE STRBENCH_ENTRY_SWEEP=1)
            endif()
            if(NOT STRBENCH_TRY_REFUSED STREQUAL "")
                target_compile_definitions(${_objects} PRIVATE "STRBENCH_TRY_REFUSED=${STRBENCH_TRY_REFUSED}")
            endif()
            get_target_property(_options ${_objects} COMPILE_OPTIONS)
            list(FILTER _options EXCLUDE REGEX "^-fmacro-prefix-map=")
            set_target_properties(${_objects} PROPERTIES COMPILE_OPTIONS "${_options}")
        endforeach()
        foreach(_target IN LISTS STRBENCH_IN_PROCESS_TARGETS)
            if(_target MATCHES "^try(_sweep)?_techniques_shared")
                strbench_today_options(${_target})
            endif()
        endforeach()
    endif()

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
