# Warnings as errors for the project's own code. Third-party sources (the LZMA
# SDK) get project_warnings_relaxed instead.
add_library(project_warnings INTERFACE)
target_compile_options(project_warnings INTERFACE -Wall -Wextra -Werror)

add_library(project_warnings_relaxed INTERFACE)
target_compile_options(project_warnings_relaxed INTERFACE -Wall)

# Target object libraries register here; image/ links them into one boot stage object.
function(boot_stage_objects lib)
  set_property(GLOBAL APPEND PROPERTY BOOT_STAGE_OBJECT_LIBS ${lib})
endfunction()
