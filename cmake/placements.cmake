# Placement variants of the programs, for the comparison tool: the objects each program is linked from,
# compiled once, linked again STRBENCH_PLACEMENTS times, each time with the code shifted by a padding
# object ahead of it and with the objects in another order. Code placement alone moves a cell's time by
# several per cent; a side measured over many placements averages that out, and their spread says how
# far placement moves it. The twin runs copies of its original's. Not part of `all`: target
# <program>_placements builds a program's.
set(STRBENCH_PLACEMENTS 32 CACHE STRING "Placement variants of each program a side; 0: none")
if(STRBENCH_PLACEMENTS GREATER 64)
    message(FATAL_ERROR "STRBENCH_PLACEMENTS=${STRBENCH_PLACEMENTS}: at most 64 (one shift per 64-byte step of a page)")
endif()

# main, compiled once for every variant of every program.
add_library(strbench_main OBJECT common/main.cpp)
target_link_libraries(strbench_main PRIVATE strbench_common)

# The shift of variant k of n: its 64-byte step of the page spread evenly over the page and its offset
# in the line over the line's four 16-byte function alignments.
function(_strbench_shift out k n)
    math(EXPR value "64 * ((64 * ${k}) / ${n}) + 16 * (${k} % 4)")
    set(${out} ${value} PARENT_SCOPE)
endfunction()

# items in a deterministic shuffled order (Fisher-Yates on CMake's seeded generator).
function(_strbench_shuffle out seed)
    set(items ${ARGN})
    list(LENGTH items n)
    math(EXPR i "${n} - 1")
    while(i GREATER 0)
        math(EXPR call_seed "${seed} * 1000 + ${i}")
        string(RANDOM LENGTH 6 ALPHABET 0123456789 RANDOM_SEED ${call_seed} draw)
        string(REGEX REPLACE "^0+([0-9])" "\\1" draw "${draw}")
        math(EXPR j "${draw} % (${i} + 1)")
        list(GET items ${i} a)
        list(GET items ${j} b)
        list(REMOVE_AT items ${i})
        list(INSERT items ${i} ${b})
        list(REMOVE_AT items ${j})
        list(INSERT items ${j} ${a})
        math(EXPR i "${i} - 1")
    endwhile()
    set(${out} ${items} PARENT_SCOPE)
endfunction()

# The project's static libraries a target links, itself first, each once.
function(_strbench_closure out target)
    set(found ${target})
    set(queue ${target})
    while(queue)
        list(POP_FRONT queue current)
        get_target_property(links ${current} LINK_LIBRARIES)
        foreach(link IN LISTS links)
            if(TARGET ${link} AND NOT link IN_LIST found)
                get_target_property(type ${link} TYPE)
                get_target_property(imported ${link} IMPORTED)
                if(type STREQUAL "STATIC_LIBRARY" AND NOT imported)
                    list(APPEND found ${link})
                    list(APPEND queue ${link})
                endif()
            endif()
        endforeach()
    endwhile()
    set(${out} ${found} PARENT_SCOPE)
endfunction()

set(_strbench_placements_json "[]")
if(STRBENCH_PLACEMENTS GREATER 0)
    math(EXPR _strbench_variants "${STRBENCH_PLACEMENTS} - 1")
    foreach(_k RANGE ${_strbench_variants})
        _strbench_shift(_shift ${_k} ${STRBENCH_PLACEMENTS})
        # The padding: _shift bytes of .text in an object of its own, first on the link line.
        set(_pad_source "${CMAKE_BINARY_DIR}/placements/pad_${_shift}.cpp")
        if(NOT EXISTS "${_pad_source}")
            file(WRITE "${_pad_source}" "// Code placement padding: shifts the code linked after it.\n"
                                        "asm(\".text\\n\\t.skip ${_shift}\\n\");\n")
        endif()
        if(NOT TARGET strbench_pad_${_shift})
            add_library(strbench_pad_${_shift} OBJECT "${_pad_source}")
            set_target_properties(strbench_pad_${_shift} PROPERTIES INTERPROCEDURAL_OPTIMIZATION OFF)
        endif()
        # Folder names of one length: the program's path lands on its stack, where its length moves
        # the alignment of what follows.
        if(_k LESS 10)
            set(_variant_dir "${CMAKE_RUNTIME_OUTPUT_DIRECTORY}/placements/p0${_k}")
        else()
            set(_variant_dir "${CMAKE_RUNTIME_OUTPUT_DIRECTORY}/placements/p${_k}")
        endif()
        set(_orders "{}")
        foreach(_program IN LISTS STRBENCH_PROGRAMS)
            _strbench_closure(_libraries ${_program}_driver)
            _strbench_shuffle(_order ${_k} strbench_main ${_libraries} strbench_sink strbench_ticks)
            set(_objects "")
            foreach(_library IN LISTS _order)
                list(APPEND _objects $<TARGET_OBJECTS:${_library}>)
            endforeach()
            set(_target ${_program}-placement${_k})
            add_executable(${_target} EXCLUDE_FROM_ALL $<TARGET_OBJECTS:strbench_pad_${_shift}> ${_objects})
            # The libraries again for what they bring along (absl, options); every member they hold is
            # defined by the objects already, so none is taken from them.
            target_link_libraries(${_target} PRIVATE ${_program}_driver strbench_sink strbench_ticks)
            set_target_properties(${_target} PROPERTIES OUTPUT_NAME ${_program}
                                  RUNTIME_OUTPUT_DIRECTORY "${_variant_dir}")
            if(CMAKE_SYSTEM_NAME STREQUAL "Windows")
                # Without symbols, which nothing reads under wine: half of a static Windows program's
                # 2 MB, times every variant. Stripping moves no loaded section.
                target_link_options(${_target} PRIVATE -s)
            endif()
            list(APPEND _strbench_placement_targets_${_program} ${_target})
            _strbench_json_array(_order_json ${_order})
            string(JSON _orders SET "${_orders}" "${_program}" "${_order_json}")
        endforeach()
        _strbench_json_string(_dir_json "${_variant_dir}")
        set(_variant "{}")
        string(JSON _variant SET "${_variant}" "dir" "${_dir_json}")
        string(JSON _variant SET "${_variant}" "shift" "${_shift}")
        string(JSON _variant SET "${_variant}" "order" "${_orders}")
        string(JSON _strbench_placements_json SET "${_strbench_placements_json}" ${_k} "${_variant}")
    endforeach()
endif()
foreach(_program IN LISTS STRBENCH_PROGRAMS)
    add_custom_target(${_program}_placements DEPENDS ${_strbench_placement_targets_${_program}})
endforeach()
