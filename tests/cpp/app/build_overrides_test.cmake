# Runs as `cmake -DHW_SOURCE_DIR=<source> -P build_overrides_test.cmake`: the test-only build
# options applied to config/app.json as the configure step applies them. With HW_TEST_ONE set,
# applies the values given (-DVERSION=, -DPUBKEY=, -DBASE_URL=) and nothing else, so that a
# refused value can be seen to stop the configure step.
include(${HW_SOURCE_DIR}/src/app/build_overrides.cmake)
file(READ ${HW_SOURCE_DIR}/config/app.json built_in)

if(HW_TEST_ONE)
  set(json "${built_in}")
  hw_apply_build_overrides(json "${VERSION}" "${PUBKEY}" "${BASE_URL}")
  return()
endif()

function(expect_equal actual expected what)
  if(NOT "${actual}" STREQUAL "${expected}")
    message(FATAL_ERROR "${what}: expected '${expected}', got '${actual}'")
  endif()
endfunction()

# Empty values keep the text exactly as config/ has it.
set(json "${built_in}")
hw_apply_build_overrides(json "" "" "")
expect_equal("${json}" "${built_in}" "no options")

# Each value lands where the program reads it; everything else stays.
set(json "${built_in}")
hw_apply_build_overrides(json "1.3.1" "UlcgdGVzdCBrZXk=" "http://127.0.0.1:3030")
string(JSON version GET "${json}" identity version)
string(JSON pubkey GET "${json}" updater pubkey)
string(JSON base GET "${json}" updater baseUrl)
string(JSON path GET "${json}" updater endpointPath)
string(JSON product GET "${json}" identity productName)
expect_equal("${version}" "1.3.1" "version")
expect_equal("${pubkey}" "UlcgdGVzdCBrZXk=" "pubkey")
expect_equal("${base}" "http://127.0.0.1:3030" "base address")
expect_equal("${path}" "/api/updates/{{target}}/{{arch}}/{{current_version}}" "endpoint path")
expect_equal("${product}" "Hoopwright Voru" "product name")

set(json "${built_in}")
hw_apply_build_overrides(json "" "" "http://[::1]:3030")
string(JSON base GET "${json}" updater baseUrl)
expect_equal("${base}" "http://[::1]:3030" "IPv6 base address")
string(JSON version GET "${json}" identity version)
expect_equal("${version}" "1.3.0" "version kept")

function(apply_alone assignment result_var)
  execute_process(
    COMMAND ${CMAKE_COMMAND} -DHW_SOURCE_DIR=${HW_SOURCE_DIR} -DHW_TEST_ONE=1 "-D${assignment}"
            -P ${CMAKE_CURRENT_FUNCTION_LIST_FILE}
    RESULT_VARIABLE result OUTPUT_QUIET ERROR_QUIET)
  set(${result_var} ${result} PARENT_SCOPE)
endfunction()

apply_alone("VERSION=1.3.1" result)
expect_equal("${result}" "0" "a good value applied alone")

# Values that could break out of their JSON text or name something else stop the configure step.
foreach(refused IN ITEMS
    "VERSION=1.3" "VERSION=1.3.0-beta" "VERSION=01.3.0" "VERSION=1.3.0\",\"x\":\"y"
    "PUBKEY=not base64!" "PUBKEY=abc\"def" "PUBKEY=YWJj==="
    "BASE_URL=ftp://example" "BASE_URL=http://example/path" "BASE_URL=http://user@example"
    "BASE_URL=https://example\"")
  apply_alone("${refused}" result)
  if(result EQUAL 0)
    message(FATAL_ERROR "accepted ${refused}")
  endif()
endforeach()
message(STATUS "build overrides: all cases passed")
