# The warnings every target of the project compiles with, through the
# interface library project_flags; shared by the main build and the Windows
# build of the core (tests/windows).
option(ONLINE_OUTPUT_WERROR "Treat compiler warnings as errors" OFF)
add_library(project_flags INTERFACE)
target_compile_options(project_flags INTERFACE -Wall -Wextra -Wpedantic -Wshadow -Wconversion
                                               -Wsign-conversion -Wold-style-cast)
if(ONLINE_OUTPUT_WERROR)
  target_compile_options(project_flags INTERFACE -Werror)
endif()

# GCC 12 at -O2/-O3 reports impossible overlaps (-Wrestrict) inside
# std::string's inlined copies, e.g. for "$" + std::string (GCC bug 105329).
# Switched off for the files where it is known to be false, nowhere else.
function(project_ignore_false_restrict)
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 13)
    set_source_files_properties(${ARGN} DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR}
                                PROPERTIES COMPILE_OPTIONS -Wno-restrict)
  endif()
endfunction()
