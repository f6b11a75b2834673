# The Windows program as a folder that runs where it lies: vantrel.exe beside the DLLs it loads
# (Qt, libcurl, the mingw-w64 runtime), Qt's plugins in their folders, Qt's Chinese texts, and a
# qt.conf that tells Qt to look there. CPack makes the installer (NSIS) and the portable zip of it.

# The mingw-w64 runtime that Qt's DLLs and the program load.
foreach(library libstdc++-6.dll libgcc_s_seh-1.dll libwinpthread-1.dll)
    execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=${library}
                    OUTPUT_VARIABLE path OUTPUT_STRIP_TRAILING_WHITESPACE)
    if(NOT IS_ABSOLUTE "${path}" OR NOT EXISTS "${path}")
        message(FATAL_ERROR "The mingw-w64 runtime has no ${library}")
    endif()
    install(FILES ${path} DESTINATION .)
endforeach()

install(FILES $<TARGET_FILE:Qt6::Core> $<TARGET_FILE:Qt6::Gui> $<TARGET_FILE:Qt6::Widgets>
              $<TARGET_FILE:CURL::libcurl>
        DESTINATION .)
install(FILES $<TARGET_FILE:Qt6::QWindowsIntegrationPlugin> DESTINATION plugins/platforms)
install(FILES $<TARGET_FILE:Qt6::QWindowsVistaStylePlugin> DESTINATION plugins/styles)
install(FILES $<TARGET_FILE:Qt6::QICOPlugin> DESTINATION plugins/imageformats)

# Qt's own texts in Chinese come from Debian's translations, the same files as on Linux.
foreach(language zh_CN zh_TW)
    set(translation /usr/share/qt6/translations/qtbase_${language}.qm)
    if(NOT EXISTS ${translation})
        message(FATAL_ERROR "${translation} is missing: install qt6-translations-l10n")
    endif()
    install(FILES ${translation} DESTINATION translations)
endforeach()

file(WRITE ${CMAKE_CURRENT_BINARY_DIR}/qt.conf
     "[Paths]\nPrefix = .\nPlugins = plugins\nTranslations = translations\n")
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/qt.conf DESTINATION .)

set(CPACK_GENERATOR NSIS64 ZIP)
set(CPACK_STRIP_FILES ON)
set(CPACK_PACKAGE_INSTALL_DIRECTORY Vantrel)
set(CPACK_PACKAGE_EXECUTABLES vantrel Vantrel)
set(CPACK_NSIS_MUI_ICON ${PROJECT_SOURCE_DIR}/res/vantrel.ico)
set(CPACK_NSIS_MUI_UNIICON ${PROJECT_SOURCE_DIR}/res/vantrel.ico)
set(CPACK_NSIS_INSTALLED_ICON_NAME vantrel.exe)
set(CPACK_NSIS_DISPLAY_NAME Vantrel)
set(CPACK_NSIS_PACKAGE_NAME Vantrel)
set(CPACK_NSIS_ENABLE_UNINSTALL_BEFORE_INSTALL ON)
set(CPACK_NSIS_MUI_FINISHPAGE_RUN vantrel.exe)
# vantrel-VERSION-win64-setup.exe and vantrel-VERSION-win64.zip
set(CPACK_PACKAGE_FILE_NAME vantrel-${CPACK_PACKAGE_VERSION}-win64)
set(CPACK_PROJECT_CONFIG_FILE ${CMAKE_CURRENT_LIST_DIR}/WindowsPackageNames.cmake)
