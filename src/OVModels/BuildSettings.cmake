# Build-time settings of the models library: the service hosts, addresses and account keys
# that the product takes from its configuration. Override any of them with -D<NAME>=<value>.
# Each value is checked here so that a typo fails the configure step instead of shipping;
# the messages name the setting, never its value (some are credentials).
#
# Defaults are reserved example names and documentation or private addresses.

# CMake's regular expressions have no {n}: `count` copies of `piece`.
function(ovmodels_repeat out piece count)
  string(REPEAT "${piece}" ${count} repeated)
  set(${out} "${repeated}" PARENT_SCOPE)
endfunction()

function(ovmodels_setting name default regex description)
  set(${name} "${default}" CACHE STRING "${description}")
  if(NOT "${${name}}" MATCHES "${regex}")
    message(FATAL_ERROR "${name}: not a valid value (${description})")
  endif()
endfunction()

# A list setting: every element must match `regex`, and there must be `count` of them. Sets
# <name>_INITIALIZER to the elements as C++ string literals, comma-separated.
function(ovmodels_list_setting name default count regex description)
  set(${name} "${default}" CACHE STRING "${description}")
  list(LENGTH ${name} length)
  if(NOT length EQUAL count)
    message(FATAL_ERROR "${name}: needs ${count} elements, has ${length} (${description})")
  endif()
  set(literals "")
  foreach(element IN LISTS ${name})
    if(NOT "${element}" MATCHES "${regex}")
      message(FATAL_ERROR "${name}: an element is not valid (${description})")
    endif()
    list(APPEND literals "\"${element}\"")
  endforeach()
  list(JOIN literals ", " joined)
  set(${name}_INITIALIZER "${joined}" PARENT_SCOPE)
endfunction()

set(_ovmodels_host "^[A-Za-z0-9]([A-Za-z0-9-]*[A-Za-z0-9])?(\\.[A-Za-z0-9]([A-Za-z0-9-]*[A-Za-z0-9])?)+$")
set(_ovmodels_octet "(25[0-5]|2[0-4][0-9]|1[0-9][0-9]|[1-9]?[0-9])")
set(_ovmodels_ipv4 "^${_ovmodels_octet}\\.${_ovmodels_octet}\\.${_ovmodels_octet}\\.${_ovmodels_octet}$")
set(_ovmodels_private_172 "^172\\.(1[6-9]|2[0-9]|3[01])\\.${_ovmodels_octet}\\.${_ovmodels_octet}$")
ovmodels_repeat(_ovmodels_10_digits "[0-9]" 10)
ovmodels_repeat(_ovmodels_20_hex "[0-9a-f]" 20)
ovmodels_repeat(_ovmodels_32_hex "[0-9a-f]" 32)
ovmodels_repeat(_ovmodels_48_hex "[0-9a-f]" 48)
ovmodels_repeat(_ovmodels_32_alnum "[A-Za-z0-9]" 32)
ovmodels_repeat(_ovmodels_32_lower "[a-z]" 32)
ovmodels_repeat(_ovmodels_42_base64 "[A-Za-z0-9+/]" 42)
set(_ovmodels_email "^[A-Za-z0-9._%+-]+@[A-Za-z0-9.-]+\\.[A-Za-z]+$")

# Service and content hosts.
ovmodels_setting(OVMODELS_IP_LOOKUP_HOST "ip.example.com" "${_ovmodels_host}"
                 "host of the IP-lookup service (plain HTTP)")
ovmodels_setting(OVMODELS_CDN_HOST "cdn.example.com" "${_ovmodels_host}" "the maker's content host")
ovmodels_setting(OVMODELS_UNRESTRICTED_CDN_HOST "cdn.example.net" "${_ovmodels_host}"
                 "the maker's second content host")
ovmodels_setting(OVMODELS_APP_STORE_HOST "apps.example.com" "${_ovmodels_host}" "web host of the application store")
ovmodels_setting(OVMODELS_APP_STORE_APP_ID "1234567890" "^${_ovmodels_10_digits}$"
                 "store identifier of the mobile and TV application (10 digits)")
ovmodels_setting(OVMODELS_SUPPORT_HOST "help.example.com" "${_ovmodels_host}" "host of the help centre")
ovmodels_setting(OVMODELS_DIAGNOSTICS_EMAIL "diagnostics@example.com" "${_ovmodels_email}"
                 "address the diagnostics menu sends reports to")
ovmodels_setting(OVMODELS_SUPPORT_EMAIL "support@example.com" "${_ovmodels_email}" "customer-support address")
ovmodels_setting(OVMODELS_PROBE_HOST "www.example.com" "${_ovmodels_host}"
                 "public web host of the connect-on-demand probe (plain HTTP)")

# Crash reports: one ingestion host, one client key per build flavour.
ovmodels_setting(OVMODELS_CRASH_REPORT_HOST "crash.example.com" "${_ovmodels_host}" "crash-report ingestion host")
ovmodels_setting(OVMODELS_CRASH_REPORT_KEY_DIRECT "3f9b06d2c85e1a47b9d03e6f2c1a8d54" "^${_ovmodels_32_hex}$"
                 "crash-report client key of the direct build (32 lowercase hex digits)")
ovmodels_setting(OVMODELS_CRASH_REPORT_KEY_STORE "a0c4f81d6b2e957308fd1c4a6e2b7f90" "^${_ovmodels_32_hex}$"
                 "crash-report client key of the store build (32 lowercase hex digits)")

# Support desk.
ovmodels_setting(OVMODELS_ZENDESK_HOST "orvanta.support.example.com" "${_ovmodels_host}" "host of the support site")
ovmodels_setting(OVMODELS_ZENDESK_LIVE_CHAT_ACCOUNT_KEY "Tn7RxQ2mVd9KsB4wHc6LyE3pZa8GuJ5f" "^${_ovmodels_32_alnum}$"
                 "support-desk live-chat account key (32 letters and digits)")
ovmodels_setting(OVMODELS_ZENDESK_APP_ID "5f2d8e1a7c4b9063d5e2f8a1c7b40e96d3a5f82c1e7b4d09" "^${_ovmodels_48_hex}$"
                 "support-desk application id (48 lowercase hex digits)")
ovmodels_setting(OVMODELS_ZENDESK_CLIENT_ID "mobile_sdk_client_3e6f1d9a5c2b8e4f7a0d" "^mobile_sdk_client_${_ovmodels_20_hex}$"
                 "support-desk client id (the SDK's prefix and 20 hex digits)")

# Store pages of the browser add-on.
ovmodels_setting(OVMODELS_CHROME_STORE_HOST "chrome-addons.example.com" "${_ovmodels_host}" "Chrome add-on store host")
ovmodels_setting(OVMODELS_CHROME_EXTENSION_ID "kembcdlbgbcnnchcnbdhbmbhbejnedjf" "^${_ovmodels_32_lower}$"
                 "Chrome store item identifier (32 lowercase letters)")
ovmodels_setting(OVMODELS_FIREFOX_STORE_HOST "firefox-addons.example.com" "${_ovmodels_host}" "Firefox add-on store host")
ovmodels_setting(OVMODELS_EDGE_STORE_HOST "edge-addons.example.com" "${_ovmodels_host}" "Edge add-on store host")
ovmodels_setting(OVMODELS_EDGE_EXTENSION_ID "dssugldrwcsbtgpvrnykosoljhzfwyhc" "^${_ovmodels_32_lower}$"
                 "Edge store item identifier (32 lowercase letters)")

# VPN.
ovmodels_setting(OVMODELS_VPN_SERVER_CA_COMMON_NAME "Orvanta Root CA" "^[A-Za-z0-9][A-Za-z0-9 .,-]* Root CA$"
                 "common name of the issuer of the VPN server certificates")
ovmodels_list_setting(OVMODELS_VPN_DNS_SERVERS "192.0.2.53;192.0.2.54" 2 "${_ovmodels_ipv4}"
                      "the maker's DNS resolvers (two IPv4 addresses)")
ovmodels_list_setting(OVMODELS_VPN_VELDANA_DNS_SERVERS "198.51.100.53;198.51.100.54;198.51.100.55" 3 "${_ovmodels_ipv4}"
                      "the maker's content-blocking resolvers (three IPv4 addresses)")
ovmodels_setting(OVMODELS_VPN_IDAC_SERVICE_IP "172.16.0.10" "${_ovmodels_private_172}"
                 "address of the IDAC service inside the tunnel (172.16.0.0/12)")
ovmodels_setting(OVMODELS_VPN_WG_PEER2_ENDPOINT "wgpeer-two.example.com" "${_ovmodels_host}"
                 "host name of the second WireGuard peer")
ovmodels_setting(OVMODELS_VPN_WG_PEER2_PUBKEY "Let1Mw9yp1buQkXDuwgzNWMixUhU1QrVxPmN+s957MQ=" "^${_ovmodels_42_base64}[AEIMQUYcgkosw048]=$"
                 "WireGuard public key of the second peer (32 bytes, base64)")
ovmodels_setting(OVMODELS_VPN_WG_PEER2_API_IP "172.16.0.20" "${_ovmodels_private_172}"
                 "API address of the second WireGuard peer (172.16.0.0/12)")
ovmodels_setting(OVMODELS_VPN_SELF_HEAL_API_ADDRESS "203.0.113.7" "${_ovmodels_ipv4}"
                 "public address of the Velqor self-heal API")
ovmodels_setting(OVMODELS_EXIT_HOST_DOMAIN_SUFFIX ".exit.example.com"
                 "^(\\.[A-Za-z0-9]([A-Za-z0-9-]*[A-Za-z0-9])?)+$"
                 "domain of multihop exit hosts, appended to a unit name (starts with a dot)")
ovmodels_setting(OVMODELS_ANALYTICS_PROPERTY_DIRECT "UA-10000000-2" "^UA-[0-9]+-[0-9]+$"
                 "analytics property identifier of the direct-distribution build (UA-account-property)")
ovmodels_setting(OVMODELS_ANALYTICS_PROPERTY_STORE "UA-10000000-1" "^UA-[0-9]+-[0-9]+$"
                 "analytics property identifier of the store build (UA-account-property)")
