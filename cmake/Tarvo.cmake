# Helpers shared by the project's CMake files.

# tarvo_add_subfolders([FOLDER]): adds every sub-folder of FOLDER (the
# calling folder when none is given) that has a CMakeLists.txt, so that a new
# folder needs no line anywhere else.
function(tarvo_add_subfolders)
  set(folder ${CMAKE_CURRENT_SOURCE_DIR})
  if(ARGC GREATER 0)
    set(folder ${ARGV0})
  endif()
  file(GLOB lists CONFIGURE_DEPENDS ${folder}/*/CMakeLists.txt)
  foreach(list ${lists})
    get_filename_component(subfolder ${list} DIRECTORY)
    add_subdirectory(${subfolder})
  endforeach()
endfunction()

# tarvo_library(NAME [DEPS targets...] [PRIVATE_DEPS targets...])
# A static library of every .cpp in the calling folder; its headers are
# included by folder ("foundation/NSString.h", "kit/LXLogger.h").
function(tarvo_library name)
  cmake_parse_arguments(ARG "" "" "DEPS;PRIVATE_DEPS" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  if(sources)
    add_library(${name} STATIC ${sources})
    target_link_libraries(${name} PUBLIC ${ARG_DEPS} PRIVATE ${ARG_PRIVATE_DEPS})
    set(scope PUBLIC)
  else()
    add_library(${name} INTERFACE)
    target_link_libraries(${name} INTERFACE ${ARG_DEPS})
    set(scope INTERFACE)
  endif()
  get_filename_component(parent ${CMAKE_CURRENT_SOURCE_DIR} DIRECTORY)
  target_include_directories(${name} ${scope} ${parent})
endfunction()

# tarvo_test(NAME LIBS targets...)
# One GoogleTest executable of every .cpp in the calling folder.
function(tarvo_test name)
  cmake_parse_arguments(ARG "" "" "LIBS" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  add_executable(${name} ${sources})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} GTest::gtest GTest::gmock GTest::gtest_main)
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/tests)
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 PROPERTIES LABELS ${name})
endfunction()

# Finds each package (find_package, REQUIRED) for the calling folder: for a
# dependency of one program that is found only when that program is built.
function(tarvo_find_packages)
  foreach(package ${ARGN})
    find_package(${package} REQUIRED)
  endforeach()
endfunction()

# tarvo_benchmark(NAME SOURCES files... LIBS targets... [PACKAGES names...]):
# built only with TARVO_BENCH. PACKAGES are found (find_package, REQUIRED)
# only then, so that a build without benchmarks does not need them.
function(tarvo_benchmark name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS;PACKAGES" ${ARGN})
  if(NOT TARVO_BENCH)
    return()
  endif()
  tarvo_find_packages(${ARG_PACKAGES})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} benchmark::benchmark)
endfunction()

# tarvo_fuzzer(NAME SOURCES files... LIBS targets... [PACKAGES names...]):
# built only with clang and TARVO_FUZZ; PACKAGES as for tarvo_benchmark.
function(tarvo_fuzzer name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS;PACKAGES" ${ARGN})
  if(NOT TARVO_FUZZ)
    return()
  endif()
  tarvo_find_packages(${ARG_PACKAGES})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS})
  target_compile_options(${name} PRIVATE -fsanitize=fuzzer)
  target_link_options(${name} PRIVATE -fsanitize=fuzzer)
  add_dependencies(fuzzers ${name})
endfunction()

# tarvo_bundle_info(TARGET IDENTIFIER id VERSION v SHORT_VERSION s NAME n)
# Fills the program's main-bundle information dictionary at build time.
function(tarvo_bundle_info target)
  cmake_parse_arguments(ARG "" "IDENTIFIER;VERSION;SHORT_VERSION;NAME" "" ${ARGN})
  set(file ${CMAKE_CURRENT_BINARY_DIR}/${target}_bundle_info.cpp)
  file(GENERATE OUTPUT ${file} CONTENT
"#include \"foundation/NSBundle.h\"
extern const NSBundleBuildInfo kNSMainBundleBuildInfo = {\"${ARG_IDENTIFIER}\", \"${ARG_VERSION}\", \"${ARG_SHORT_VERSION}\", \"${ARG_NAME}\"};
")
  target_sources(${target} PRIVATE ${file})
endfunction()
