# Values that only test and demo builds replace: the program's version, the updater's public
# key and the address its update endpoint is asked at. They are written into the app.json text
# compiled into the program, so nothing at run time (environment, settings file) can change
# them; an empty value keeps config/'s own.

# hw_apply_build_overrides(<variable holding the app.json text> <version> <pubkey> <base url>)
function(hw_apply_build_overrides app_json_var version pubkey base_url)
  set(json "${${app_json_var}}")
  if(NOT version STREQUAL "")
    if(NOT version MATCHES "^(0|[1-9][0-9]*)\\.(0|[1-9][0-9]*)\\.(0|[1-9][0-9]*)$")
      message(FATAL_ERROR "HW_APP_VERSION is not a version <major>.<minor>.<patch>: ${version}")
    endif()
    string(JSON json SET "${json}" identity version "\"${version}\"")
  endif()
  if(NOT pubkey STREQUAL "")
    # The base64 text of a minisign public-key file, as config/app.json holds it.
    if(NOT pubkey MATCHES "^[A-Za-z0-9+/]+=?=?$")
      message(FATAL_ERROR "HW_UPDATER_PUBKEY is not base64 text: ${pubkey}")
    endif()
    string(JSON json SET "${json}" updater pubkey "\"${pubkey}\"")
  endif()
  if(NOT base_url STREQUAL "")
    # Scheme, host and port only: the endpoint's path follows from config/app.json.
    if(NOT base_url MATCHES "^https?://([A-Za-z0-9.-]+|\\[[0-9A-Fa-f:]+\\])(:[0-9]+)?$")
      message(FATAL_ERROR
        "HW_UPDATER_BASE_URL is not an address of scheme, host and port: ${base_url}")
    endif()
    string(JSON json SET "${json}" updater baseUrl "\"${base_url}\"")
  endif()
  set(${app_json_var} "${json}" PARENT_SCOPE)
endfunction()
