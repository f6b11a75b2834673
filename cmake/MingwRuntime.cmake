# The mingw-w64 runtime DLLs that the program, Qt's DLLs and the tests load, where the cross
# compiler has them: VANTREL_MINGW_RUNTIME_DLLS.
set(VANTREL_MINGW_RUNTIME_DLLS)
foreach(library libstdc++-6.dll libgcc_s_seh-1.dll libwinpthread-1.dll)
    execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=${library}
                    OUTPUT_VARIABLE path OUTPUT_STRIP_TRAILING_WHITESPACE)
    if(NOT IS_ABSOLUTE "${path}" OR NOT EXISTS "${path}")
        message(FATAL_ERROR "The mingw-w64 runtime has no ${library}")
    endif()
    list(APPEND VANTREL_MINGW_RUNTIME_DLLS ${path})
endforeach()
