# Configures the project against fake installed Unity packages and checks
# which Unity it picks. Run with -DSOURCE_DIR=... -DWORK_DIR=... -P this file.
# The fake packages wrap the stand-in's sources, so what is checked is the
# discovery, not the framework.

function(make_fake_unity prefix version)
  file(REMOVE_RECURSE "${prefix}")
  file(COPY "${SOURCE_DIR}/unity_minimal/unity.h" DESTINATION "${prefix}/include/unity")
  file(COPY "${SOURCE_DIR}/unity_minimal/unity.c" DESTINATION "${prefix}/src/unity")
  file(WRITE "${prefix}/lib/cmake/unity/unityConfig.cmake" "
add_library(unity::framework INTERFACE IMPORTED)
set_target_properties(unity::framework PROPERTIES
  INTERFACE_INCLUDE_DIRECTORIES \"${prefix}/include/unity\"
  INTERFACE_SOURCES \"${prefix}/src/unity/unity.c\")
")
  file(WRITE "${prefix}/lib/cmake/unity/unityConfigVersion.cmake" "
set(PACKAGE_VERSION ${version})
if(PACKAGE_FIND_VERSION VERSION_GREATER PACKAGE_VERSION)
  set(PACKAGE_VERSION_COMPATIBLE FALSE)
else()
  set(PACKAGE_VERSION_COMPATIBLE TRUE)
endif()
")
endfunction()

# case: name; the fake Unity's version or "none"; extra configure arguments;
# text the configure output must hold; whether configuring must succeed
function(check_case name version require expected_text must_succeed)
  set(prefix "${WORK_DIR}/${name}/prefix")
  set(build "${WORK_DIR}/${name}/build")
  file(REMOVE_RECURSE "${WORK_DIR}/${name}")
  if(version STREQUAL "none")
    file(MAKE_DIRECTORY "${prefix}")
  else()
    make_fake_unity("${prefix}" "${version}")
  endif()
  execute_process(
    COMMAND "${CMAKE_COMMAND}" -S "${SOURCE_DIR}" -B "${build}" -DBUILD_TESTING=OFF
            "-DCMAKE_PREFIX_PATH=${prefix}" "-DREQUIRE_INSTALLED_UNITY=${require}"
    RESULT_VARIABLE status
    OUTPUT_VARIABLE out
    ERROR_VARIABLE out)
  string(FIND "${out}" "${expected_text}" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "${name}: configure output lacks '${expected_text}':\n${out}")
  endif()
  if(must_succeed AND NOT status EQUAL 0)
    message(FATAL_ERROR "${name}: configure failed:\n${out}")
  endif()
  if(NOT must_succeed)
    if(status EQUAL 0)
      message(FATAL_ERROR "${name}: configure succeeded but should have failed:\n${out}")
    endif()
    return()
  endif()
  execute_process(COMMAND "${CMAKE_COMMAND}" --build "${build}" --target test_stack
                  RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE out)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "${name}: building test_stack failed:\n${out}")
  endif()
  execute_process(COMMAND "${build}/test_stack" RESULT_VARIABLE status OUTPUT_VARIABLE out)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "${name}: test_stack failed:\n${out}")
  endif()
  message(STATUS "${name}: ok")
endfunction()

check_case(installed_2_6 2.6.1 ON "using the installed Unity 2.6.1" TRUE)
check_case(too_old_2_5 2.5.2 OFF "using the stand-in" TRUE)
check_case(required_but_missing none ON "REQUIRE_INSTALLED_UNITY is set" FALSE)
