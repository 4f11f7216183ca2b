# Values that only test and demo builds replace: the program's version, the updater's public
# key and the address its update endpoint is asked at. They are written into the app.json text
# compiled into the program, so nothing at run time (environment, settings file) can change
# them; an empty value keeps config/'s own.

# Sets the member of the JSON text named by the trailing arguments to `value`, unless `value`
# is empty; a value that does not match `pattern` stops the configure step.
function(hw_set_checked json_var option value pattern what)
  if(value STREQUAL "")
    return()
  endif()
  if(NOT value MATCHES "${pattern}")
    message(FATAL_ERROR "${option} is not ${what}: ${value}")
  endif()
  string(JSON json SET "${${json_var}}" ${ARGN} "\"${value}\"")
  set(${json_var} "${json}" PARENT_SCOPE)
endfunction()

# hw_apply_build_overrides(<variable holding the app.json text> <version> <pubkey> <base url>)
function(hw_apply_build_overrides app_json_var version pubkey base_url)
  set(json "${${app_json_var}}")
  hw_set_checked(json HW_APP_VERSION "${version}"
    "^(0|[1-9][0-9]*)\\.(0|[1-9][0-9]*)\\.(0|[1-9][0-9]*)$"
    "a version <major>.<minor>.<patch>" identity version)
  # The base64 text of a minisign public-key file, as config/app.json holds it.
  hw_set_checked(json HW_UPDATER_PUBKEY "${pubkey}" "^[A-Za-z0-9+/]+=?=?$"
    "base64 text" updater pubkey)
  # Scheme, host and port only: the endpoint's path follows from config/app.json.
  hw_set_checked(json HW_UPDATER_BASE_URL "${base_url}"
    "^https?://([A-Za-z0-9.-]+|\\[[0-9A-Fa-f:]+\\])(:[0-9]+)?$"
    "an address of scheme, host and port" updater baseUrl)
  set(${app_json_var} "${json}" PARENT_SCOPE)
endfunction()
