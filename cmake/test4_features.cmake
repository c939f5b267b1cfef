# What test4 can build in this configuration. Every probe in cmake/probes is compiled as C++23 and
# run (through CMAKE_CROSSCOMPILING_EMULATOR when cross-compiling): a header that exists but fails,
# or a library that does not link with this standard library, leaves the feature out. Sets
#   STRBENCH_CXX23_OPTIONS     -std=c++2b for a compiler CMake knows no C++23 option for, else empty
#   STRBENCH_FMT_LINK_DIR      a folder holding only a "fmt" link to the fmt headers
#   STRBENCH_TEST4_FEATURES    the features that passed: to_chars std_format ospanstream fmt absl
#   STRBENCH_PROBE_<f>_WHY     why a feature that did not pass is out ("does not compile or link", ...;
#                              cmake/probe_outcome.cmake)

include("${CMAKE_CURRENT_LIST_DIR}/probe_outcome.cmake")

set(STRBENCH_CXX23_OPTIONS "")
if(NOT DEFINED CMAKE_CXX23_STANDARD_COMPILE_OPTION OR CMAKE_CXX23_STANDARD_COMPILE_OPTION STREQUAL "")
    set(STRBENCH_CXX23_OPTIONS "-std=c++2b")
endif()

# fmt, header-only: only its own headers go on the include path, never the system's include folder,
# which a cross build must not see.
find_path(STRBENCH_FMT_INCLUDE_DIR fmt/format.h PATHS /usr/include /usr/local/include NO_CMAKE_FIND_ROOT_PATH
          DOC "Folder whose fmt/ holds the fmt library's headers")
set(STRBENCH_FMT_LINK_DIR "${CMAKE_BINARY_DIR}/fmt-include")
if(STRBENCH_FMT_INCLUDE_DIR)
    file(MAKE_DIRECTORY "${STRBENCH_FMT_LINK_DIR}")
    file(CREATE_LINK "${STRBENCH_FMT_INCLUDE_DIR}/fmt" "${STRBENCH_FMT_LINK_DIR}/fmt" SYMBOLIC)
endif()

if(NOT CMAKE_CROSSCOMPILING)
    find_package(absl CONFIG QUIET)
endif()

set(_strbench_probes to_chars std_format ospanstream fmt absl)

# Under wine a probe's output pipe stays open until wine's services exit, and the first start
# creates the prefix: a persistent server for the probes makes each run quick.
set(_strbench_probe_wine OFF)
if(STRBENCH_WINEPREFIX AND NOT STRBENCH_EMULATOR_PROBLEM AND NOT DEFINED STRBENCH_PROBE_to_chars)
    set(_strbench_probe_wine ON)
    set(_strbench_wine_env "${CMAKE_COMMAND}" -E env ${STRBENCH_WINE_ENV})
    execute_process(COMMAND ${_strbench_wine_env} sh "${PROJECT_SOURCE_DIR}/tools/wine_server.sh" start)
endif()

set(_strbench_probe_note "")
if(STRBENCH_EMULATOR_PROBLEM)
    set(_strbench_probe_note " (compiled only: ${STRBENCH_EMULATOR_PROBLEM})")
endif()
set(STRBENCH_TEST4_FEATURES "")
foreach(_probe IN LISTS _strbench_probes)
    if(NOT DEFINED STRBENCH_PROBE_${_probe})
        set(_options "")
        set(_absent "")
        if(_probe STREQUAL "fmt")
            set(_options CMAKE_FLAGS "-DINCLUDE_DIRECTORIES=${STRBENCH_FMT_LINK_DIR}"
                         COMPILE_DEFINITIONS -DFMT_HEADER_ONLY)
            if(NOT STRBENCH_FMT_INCLUDE_DIR)
                set(_absent "no fmt/format.h found")
            endif()
        elseif(_probe STREQUAL "absl")
            set(_options LINK_LIBRARIES absl::strings)
            if(NOT TARGET absl::strings)
                set(_absent "no abseil CMake package for this target")
            endif()
        endif()
        if(STRBENCH_CXX23_OPTIONS)
            list(APPEND _options COMPILE_DEFINITIONS ${STRBENCH_CXX23_OPTIONS})
        else()
            list(APPEND _options CXX_STANDARD 23)
        endif()
        set(_passed OFF)
        set(_attempted OFF)
        if(NOT _absent)
            set(_attempted ON)
            if(STRBENCH_EMULATOR_PROBLEM)
                try_compile(_compiled "${CMAKE_BINARY_DIR}/probes/${_probe}"
                            SOURCES "${PROJECT_SOURCE_DIR}/cmake/probes/${_probe}.cpp" ${_options}
                            CXX_STANDARD_REQUIRED ON CXX_EXTENSIONS OFF OUTPUT_VARIABLE _output)
                set(_run 0)
                set(_attempted OFF)  # compiled, not run: probe again where the programs can run
            else()
                try_run(_run _compiled "${CMAKE_BINARY_DIR}/probes/${_probe}"
                        "${PROJECT_SOURCE_DIR}/cmake/probes/${_probe}.cpp" ${_options}
                        CXX_STANDARD_REQUIRED ON CXX_EXTENSIONS OFF COMPILE_OUTPUT_VARIABLE _output)
            endif()
            strbench_probe_outcome(_absent "${_compiled}" "${_run}" "${_output}")
            if(NOT _absent)
                set(_passed ON)
            elseif(_absent_RETRY)
                set(_attempted OFF)  # the machine's fault, not the toolchain's: probed again next time
            endif()
        endif()
        if(_attempted)
            set(STRBENCH_PROBE_${_probe} ${_passed} CACHE INTERNAL "test4 feature ${_probe} builds and runs")
            set(STRBENCH_PROBE_${_probe}_WHY "${_absent}" CACHE INTERNAL "why test4 feature ${_probe} is out")
        else()
            # A missing header or package, or a probe that could not run: look again at the next configure.
            set(STRBENCH_PROBE_${_probe} ${_passed})
            set(STRBENCH_PROBE_${_probe}_WHY "${_absent}")
        endif()
        if(_passed)
            message(STATUS "test4 probe ${_probe}: yes${_strbench_probe_note}")
        else()
            message(STATUS "test4 probe ${_probe}: no, ${_absent}")
        endif()
    endif()
    if(STRBENCH_PROBE_${_probe})
        list(APPEND STRBENCH_TEST4_FEATURES ${_probe})
    endif()
endforeach()

if(_strbench_probe_wine)
    execute_process(COMMAND ${_strbench_wine_env} sh "${PROJECT_SOURCE_DIR}/tools/wine_server.sh" stop)
endif()
message(STATUS "test4 features: ${STRBENCH_TEST4_FEATURES}")
