# The outcome of one test4 probe (cmake/test4_features.cmake), from what try_run gave:
#   strbench_probe_outcome(<out> <compiled> <run result> <compile output>)
# sets <out> to empty for a probe that passed, else to why the feature is out, and <out>_RETRY to ON
# where the reason is the machine's rather than the toolchain's (a full disk): such a reason is not
# cached, so that the next configure probes again.
function(strbench_probe_outcome out compiled run output)
    set(reason "")
    set(retry OFF)
    if(NOT compiled)
        if(output MATCHES "No space left on device|Disk quota exceeded")
            set(reason "the disk is full: compiling the probe failed with \"${CMAKE_MATCH_0}\"")
            set(retry ON)
        else()
            set(reason "does not compile or link")
        endif()
    elseif(NOT "${run}" STREQUAL "0")
        set(reason "runs wrong (${run})")
    endif()
    set(${out} "${reason}" PARENT_SCOPE)
    set(${out}_RETRY ${retry} PARENT_SCOPE)
endfunction()
