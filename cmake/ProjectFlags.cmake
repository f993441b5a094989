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
