# Shared build helpers.

# The library's subsystem archives, in link order; each subsystem folder defines its own.
set(WIRETAP_SUBSYSTEMS wt_runtime wt_memtrack wt_apidb wt_dataset)

# Windows libraries the library and its companions link against.
set(WIRETAP_SYSTEM_LIBS user32 gdi32 advapi32 ole32 oleaut32 uuid psapi version shlwapi)

# Defines a subsystem archive from every .cpp file in the calling folder. Folders hold one .h/.cpp
# pair per unit; headers are included by their path from the project root ("runtime/Lists.h").
function(wiretap_subsystem name)
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  if(sources)
    add_library(${name} STATIC ${sources})
    target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR} ${PROJECT_BINARY_DIR})
    target_link_libraries(${name} PUBLIC ${WIRETAP_SYSTEM_LIBS})
  endif()
endfunction()

# Adds every subfolder of the calling folder that has a CMakeLists.txt (one program or DLL each).
function(wiretap_add_subfolders)
  file(GLOB lists CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*/CMakeLists.txt)
  list(SORT lists)
  foreach(l ${lists})
    get_filename_component(d ${l} DIRECTORY)
    add_subdirectory(${d})
  endforeach()
endfunction()

# Links a target with every subsystem archive that exists. The archives refer to one another, so they
# are linked as one group.
function(wiretap_link_subsystems target)
  set(libs)
  foreach(lib ${WIRETAP_SUBSYSTEMS})
    if(TARGET ${lib})
      list(APPEND libs ${lib})
    endif()
  endforeach()
  if(libs)
    target_link_libraries(${target} PRIVATE -Wl,--start-group ${libs} -Wl,--end-group)
  endif()
endfunction()

# Resource compiler settings for a target that embeds resources/WiretapHook.rc (or another .rc there).
function(wiretap_resources target)
  target_include_directories(${target} PRIVATE ${PROJECT_SOURCE_DIR}/resources)
  if(WIRETAP_TYPELIB_FILE)
    set_property(TARGET ${target} APPEND PROPERTY COMPILE_DEFINITIONS
      $<$<COMPILE_LANGUAGE:RC>:WIRETAP_TYPELIB=\\\"${WIRETAP_TYPELIB_FILE}\\\">)
  endif()
endfunction()

# A GoogleTest executable run by ctest under Wine. Options:
#   LOCK        the tests share the library's fixed kernel-object names and must not run at once
#   SOURCES ... LIBS ...
function(wiretap_test name)
  cmake_parse_arguments(T "LOCK" "" "SOURCES;LIBS;DEPENDS" ${ARGN})
  add_executable(${name} ${T_SOURCES} ${PROJECT_SOURCE_DIR}/tests/WaitForStartingThreads.cpp)
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR})
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gtest_main)
  if(NOT T_LIBS)
    wiretap_link_subsystems(${name})
  endif()
  if(T_DEPENDS)
    add_dependencies(${name} ${T_DEPENDS})
  endif()
  set(props ENVIRONMENT "WIRETAP_BUILD_DIR=${CMAKE_BINARY_DIR}")
  if(T_LOCK)
    list(APPEND props RESOURCE_LOCK wiretap_named_objects)
  endif()
  gtest_discover_tests(${name}
    DISCOVERY_MODE PRE_TEST
    DISCOVERY_TIMEOUT 60
    PROPERTIES ${props})
endfunction()
