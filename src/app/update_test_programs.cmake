# Test builds only: two copies of the program that differ in version, 1.3.0 and 1.3.1, for the
# whole-program update test. They ask the replacement cloud on the loopback development
# address for updates and trust a throwaway key made here, in the build tree; neither the key
# nor these programs ever reach a release. Layout under <build>/update-test/:
#   key.pub, key.sec          the throwaway key pair (no password)
#   <version>/bin/hoopwright-voru, <version>/install.json
#                             what scripts/package.sh --program/--marker packs and installs
find_program(HW_MINISIGN minisign)
if(NOT HW_MINISIGN)
  message(STATUS "minisign not found: no update test programs")
  return()
endif()

set(HW_UPDATE_TEST_DIR ${CMAKE_BINARY_DIR}/update-test)
if(NOT EXISTS ${HW_UPDATE_TEST_DIR}/key.pub OR NOT EXISTS ${HW_UPDATE_TEST_DIR}/key.sec)
  file(MAKE_DIRECTORY ${HW_UPDATE_TEST_DIR})
  file(REMOVE ${HW_UPDATE_TEST_DIR}/key.pub ${HW_UPDATE_TEST_DIR}/key.sec)
  execute_process(
    COMMAND ${HW_MINISIGN} -G -W -p ${HW_UPDATE_TEST_DIR}/key.pub -s ${HW_UPDATE_TEST_DIR}/key.sec
    RESULT_VARIABLE made OUTPUT_QUIET ERROR_QUIET)
  if(NOT made EQUAL 0)
    message(FATAL_ERROR "minisign could not make the update test key")
  endif()
endif()
execute_process(COMMAND base64 -w0 ${HW_UPDATE_TEST_DIR}/key.pub
                OUTPUT_VARIABLE HW_UPDATE_TEST_PUBKEY RESULT_VARIABLE encoded)
if(NOT encoded EQUAL 0)
  message(FATAL_ERROR "base64 could not read the update test key")
endif()

function(hw_add_update_test_program version)
  set(dir ${HW_UPDATE_TEST_DIR}/${version})
  hw_apply_build_overrides(HW_APP_JSON "${version}" "${HW_UPDATE_TEST_PUBKEY}"
                           "http://localhost:3030")
  configure_file(config_data.cpp.in ${dir}/config_data.cpp @ONLY)
  string(JSON HW_INSTALLED_PRODUCT GET "${HW_APP_JSON}" identity productName)
  set(HW_INSTALLED_VERSION ${version})
  configure_file(install.json.in ${dir}/install.json @ONLY)

  string(REPLACE "." "_" name "hw_update_test_${version}")
  add_library(${name}_config STATIC ${dir}/config_data.cpp)
  target_include_directories(${name}_config PUBLIC ${PROJECT_SOURCE_DIR}/src)
  add_executable(${name} main.cpp)
  if(HW_SANITIZE)
    target_sources(${name} PRIVATE sanitizer_defaults.cpp)
  endif()
  target_link_libraries(${name} PRIVATE hw_app ${name}_config hw_warnings)
  set_target_properties(${name} PROPERTIES OUTPUT_NAME hoopwright-voru
                                           RUNTIME_OUTPUT_DIRECTORY ${dir}/bin)
endfunction()

hw_add_update_test_program(1.3.0)
hw_add_update_test_program(1.3.1)
