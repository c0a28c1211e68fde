# vek_folder_library(<target> [C])
# One static library per source folder, made of every .cpp in it (and every
# .c when C is given). Files are picked up by glob so new files need no edit
# here; include paths are relative to the repository root.
function(vek_folder_library target)
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  if(ARGV1 STREQUAL "C")
    file(GLOB csources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.c)
    list(APPEND sources ${csources})
  endif()
  if(NOT sources)
    set(stub ${CMAKE_CURRENT_BINARY_DIR}/${target}_empty.cpp)
    file(WRITE ${stub} "// no sources yet\n")
    set(sources ${stub})
  endif()
  add_library(${target} STATIC ${sources})
  target_include_directories(${target} PUBLIC ${PROJECT_SOURCE_DIR})
  target_compile_options(${target} PRIVATE $<$<COMPILE_LANGUAGE:CXX>:${VEK_WARNINGS}>)
  target_link_libraries(${target} PUBLIC Threads::Threads)
endfunction()

# vek_allowed_includes(<target> <folder>...)
# Every quoted #include in the .h and .cpp files of the current source folder
# must name a file under one of the given folders (paths from the repository
# root, e.g. core/api). Checked before <target> compiles, so a layer that
# reaches up into a layer above it fails the build even though one include
# root serves the whole repository.
function(vek_allowed_includes target)
  file(GLOB checked CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.h ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  set(stamp ${CMAKE_CURRENT_BINARY_DIR}/${target}_includes.stamp)
  string(REPLACE ";" "," allowed "${ARGN}")
  add_custom_command(OUTPUT ${stamp}
    COMMAND ${CMAKE_COMMAND} -DFOLDER=${CMAKE_CURRENT_SOURCE_DIR} "-DALLOWED=${allowed}"
            -DSTAMP=${stamp} -P ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/check_includes.cmake
    DEPENDS ${checked} ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/check_includes.cmake
    COMMENT "Checking the includes of ${target}" VERBATIM)
  add_custom_target(${target}_includes DEPENDS ${stamp})
  add_dependencies(${target} ${target}_includes)
endfunction()

# vek_runtime_module(<target> <source>... LINKS <library>...)
# A module the program loads when it first needs it (core/api/runtime_module.h),
# linking the third-party libraries only it uses. It is built beside the
# program, whose run path (and the tests') names that folder, and shows only
# the functions it exports.
function(vek_runtime_module target)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "" "LINKS")
  add_library(${target} MODULE ${arg_UNPARSED_ARGUMENTS})
  target_include_directories(${target} PRIVATE ${PROJECT_SOURCE_DIR})
  target_compile_options(${target} PRIVATE ${VEK_WARNINGS})
  target_link_libraries(${target} PRIVATE ${arg_LINKS})
  set_target_properties(${target} PROPERTIES LIBRARY_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}
                                             CXX_VISIBILITY_PRESET hidden)
endfunction()
