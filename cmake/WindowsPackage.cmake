# The Windows program as a folder that runs where it lies: vantrel.exe beside the DLLs it loads
# (Qt, libcurl, the mingw-w64 runtime), Qt's plugins in their folders, Qt's Chinese texts, and a
# qt.conf that tells Qt to look there. CPack makes the installer (NSIS) and the portable zip of it.

# Debian's Qt 6.8 leaves its plugins' targets out unless asked for them.
set(QT_SKIP_AUTO_PLUGIN_INCLUSION OFF)
find_package(Qt6 REQUIRED COMPONENTS Core Gui Widgets)
find_package(CURL REQUIRED)

include(${CMAKE_CURRENT_LIST_DIR}/MingwRuntime.cmake)
install(FILES ${VANTREL_MINGW_RUNTIME_DLLS} DESTINATION .)

install(FILES $<TARGET_FILE:Qt6::Core> $<TARGET_FILE:Qt6::Gui> $<TARGET_FILE:Qt6::Widgets>
              $<TARGET_FILE:CURL::libcurl>
        DESTINATION .)
install(FILES $<TARGET_FILE:Qt6::QWindowsIntegrationPlugin> DESTINATION plugins/platforms)
# Qt 6.8 ships the Vista style beside the Windows 11 one, in a plugin of another name.
if(TARGET Qt6::QModernWindowsStylePlugin)
    install(FILES $<TARGET_FILE:Qt6::QModernWindowsStylePlugin> DESTINATION plugins/styles)
else()
    install(FILES $<TARGET_FILE:Qt6::QWindowsVistaStylePlugin> DESTINATION plugins/styles)
endif()
install(FILES $<TARGET_FILE:Qt6::QICOPlugin> DESTINATION plugins/imageformats)

# Qt's own texts in Chinese come from Debian's translations, the same files as on Linux.
foreach(language zh_CN zh_TW)
    set(translation /usr/share/qt6/translations/qtbase_${language}.qm)
    if(NOT EXISTS ${translation})
        message(FATAL_ERROR "${translation} is missing: install qt6-translations-l10n")
    endif()
    install(FILES ${translation} DESTINATION translations)
endforeach()

# The notices and licences the shipped libraries ask to travel with them: Debian's copyright
# file of each one's source package (the sources they are built from), the licence texts those
# files refer to, and Vantrel's own. Which binary package holds each file differs between Debian
# releases: scripts/windows passes its release's NAME:PACKAGE list (scripts/packages.sh).
if(NOT VANTREL_WINDOWS_COPYRIGHTS)
    message(FATAL_ERROR "VANTREL_WINDOWS_COPYRIGHTS names the packages whose copyright files "
                        "ship (NAME:PACKAGE;...); scripts/windows passes its release's")
endif()
foreach(library ${VANTREL_WINDOWS_COPYRIGHTS})
    string(REPLACE ":" ";" library ${library})
    list(GET library 0 name)
    list(GET library 1 package)
    set(copyright /usr/share/doc/${package}/copyright)
    if(NOT EXISTS ${copyright})
        message(FATAL_ERROR "${copyright} is missing: install ${package}")
    endif()
    install(FILES ${copyright} DESTINATION licenses RENAME ${name}.txt)
endforeach()
foreach(text LGPL-3 GPL-3 GPL-2)
    install(FILES /usr/share/common-licenses/${text} DESTINATION licenses RENAME ${text}.txt)
endforeach()
install(FILES ${PROJECT_SOURCE_DIR}/LICENSE DESTINATION . RENAME LICENSE.txt)
install(FILES ${PROJECT_SOURCE_DIR}/NOTICES.md DESTINATION . RENAME NOTICES.txt)

file(WRITE ${CMAKE_CURRENT_BINARY_DIR}/qt.conf
     "[Paths]\nPrefix = .\nPlugins = plugins\nTranslations = translations\n")
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/qt.conf DESTINATION .)

set(CPACK_GENERATOR NSIS64 ZIP)
set(CPACK_STRIP_FILES ON)
set(CPACK_PACKAGE_INSTALL_DIRECTORY Vantrel)
set(CPACK_PACKAGE_EXECUTABLES vantrel Vantrel)
set(CPACK_NSIS_INSTALLED_ICON_NAME vantrel.exe)
set(CPACK_NSIS_DISPLAY_NAME Vantrel)
set(CPACK_NSIS_PACKAGE_NAME Vantrel)
set(CPACK_NSIS_ENABLE_UNINSTALL_BEFORE_INSTALL ON)
set(CPACK_NSIS_EXECUTABLES_DIRECTORY .)
set(CPACK_NSIS_MUI_FINISHPAGE_RUN vantrel.exe)
set(CPACK_NSIS_MANIFEST_DPI_AWARE ON)
# Vantrel asks no one to accept its licence; LICENSE.txt comes with it.
set(CPACK_NSIS_IGNORE_LICENSE_PAGE ON)
# A 64-bit installer (Debian's NSIS has the amd64 stubs) with the version record of the program;
# the script is UTF-8 for the Chinese texts below.
set(CPACK_NSIS_EXECUTABLE_PRE_ARGUMENTS "-INPUTCHARSET UTF8")
set(CPACK_NSIS_DEFINES "
Target amd64-unicode
VIProductVersion ${VANTREL_FILE_VERSION}
VIAddVersionKey ProductName Vantrel
VIAddVersionKey CompanyName Vantrel
VIAddVersionKey FileDescription Vantrel
VIAddVersionKey FileVersion ${PROJECT_VERSION}
VIAddVersionKey ProductVersion ${PROJECT_VERSION}
")
# The icons, and a box on the last page for a desktop shortcut, not ticked; its text follows the
# installer's language (Chinese on a Chinese Windows). NSIS code quotes with ' here: CPack
# mangles double quotes in these variables.
set(CPACK_NSIS_INSTALLER_MUI_ICON_CODE "
!define MUI_ICON '${PROJECT_SOURCE_DIR}/res/vantrel.ico'
!define MUI_UNICON '${PROJECT_SOURCE_DIR}/res/vantrel.ico'
Var DesktopShortcutText
!define MUI_FINISHPAGE_SHOWREADME
!define MUI_FINISHPAGE_SHOWREADME_NOTCHECKED
!define MUI_FINISHPAGE_SHOWREADME_TEXT '$DesktopShortcutText'
!define MUI_FINISHPAGE_SHOWREADME_FUNCTION CreateDesktopShortcut
Function CreateDesktopShortcut
  CreateShortCut '$DESKTOP\\\\Vantrel.lnk' '$INSTDIR\\\\vantrel.exe'
FunctionEnd
")
set(CPACK_NSIS_EXTRA_INSTALL_COMMANDS "
  StrCpy $DesktopShortcutText 'Create a &desktop shortcut'
  StrCmp $LANGUAGE 2052 0 +2
    StrCpy $DesktopShortcutText '创建桌面快捷方式(&D)'
  StrCmp $LANGUAGE 1028 0 +2
    StrCpy $DesktopShortcutText '建立桌面捷徑(&D)'
")
set(CPACK_NSIS_EXTRA_UNINSTALL_COMMANDS "
  Delete '$DESKTOP\\\\Vantrel.lnk'
")
# vantrel-VERSION-win64-setup.exe and vantrel-VERSION-win64.zip
set(CPACK_PACKAGE_FILE_NAME vantrel-${CPACK_PACKAGE_VERSION}-win64)
set(CPACK_PROJECT_CONFIG_FILE ${CMAKE_CURRENT_LIST_DIR}/WindowsPackageNames.cmake)
