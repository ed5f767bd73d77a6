# Cross build for 64-bit Windows with Debian's mingw-w64 (posix thread model,
# for std::thread and std::mutex), linked statically: the .exe files need no
# DLL beside them. CRM_WINDOWS_PREFIX names the folder that holds SQLite,
# nlohmann-json and GoogleTest built for the same target.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(crm_triple x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${crm_triple}-gcc-posix)
set(CMAKE_CXX_COMPILER ${crm_triple}-g++-posix)
set(CMAKE_RC_COMPILER ${crm_triple}-windres)

set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")

if(NOT CRM_WINDOWS_PREFIX AND DEFINED ENV{CRM_WINDOWS_PREFIX})
  set(CRM_WINDOWS_PREFIX "$ENV{CRM_WINDOWS_PREFIX}")
endif()
# Passed on to the try_compile projects CMake runs while it configures.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES CRM_WINDOWS_PREFIX)

set(CMAKE_FIND_ROOT_PATH /usr/${crm_triple} ${CRM_WINDOWS_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# pkg-config looks only in the prefix, never at the build machine's libraries.
set(ENV{PKG_CONFIG_LIBDIR} "${CRM_WINDOWS_PREFIX}/lib/pkgconfig")
set(ENV{PKG_CONFIG_PATH} "")

# Test programs run under Wine.
find_program(CRM_WINE NAMES wine64 wine PATHS /usr/lib/wine)
if(CRM_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${CRM_WINE})
endif()
