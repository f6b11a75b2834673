# The tests and the benchmarks need packages a plain build does not; asked for without one, the
# configure step stops and names the Debian package that has it.
#     vantrel_needs(OPTION FOUND_VARIABLE WHAT DEBIAN_PACKAGE)
function(vantrel_needs option found what package)
    if(NOT ${found})
        message(FATAL_ERROR "${option} needs ${what}: apt install ${package}")
    endif()
endfunction()
