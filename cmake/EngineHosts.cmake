# Build-time settings of the engine library: the hosts of the vendor's false-positive control and
# cloud lookup services, and of the maker's antivirus proxy the cloud lookup goes through. Override
# any with -D<NAME>=<value>; each is checked here so a typo fails the configure step instead of
# shipping. The services are HTTPS, named by host (an optional port); the proxy is plain HTTP on
# port 17236 of its host.
#
# An empty host switches that service off: the library then says so once at its start and sends
# nothing (no request, so no query to the system resolver either). The false-positive host is empty
# by default; the cloud lookup's default is a reserved example name, which only the stand-in cloud
# library of this tree is ever given.

set(_engine_host "^[A-Za-z0-9]([A-Za-z0-9-]*[A-Za-z0-9])?(\\.[A-Za-z0-9]([A-Za-z0-9-]*[A-Za-z0-9])?)+(:[1-9][0-9]?[0-9]?[0-9]?[0-9]?)?$")

function(engine_host_setting name default description)
  set(${name} "${default}" CACHE STRING "${description}")
  if(NOT "${${name}}" STREQUAL "" AND NOT "${${name}}" MATCHES "${_engine_host}")
    message(FATAL_ERROR "${name}: not a host name with an optional port (${description})")
  endif()
endfunction()

engine_host_setting(KELDRO_FPC_HOST "" "host of the false-positive control service (HTTPS); empty: the check is off")
engine_host_setting(KELDRO_CLQ_HOST "clq.example.com"
                    "host of the cloud lookup service (HTTPS); empty: the cloud lookup is off")
engine_host_setting(AV_CLQ_PROXY_HOST "avproxy.example.com"
                    "host of the maker's antivirus proxy for the cloud lookup; empty: a direct connection")

# The definitions for the library's sources: the services' built-in addresses, or empty texts.
function(engine_host_definitions target)
  set(fpc "")
  if(NOT KELDRO_FPC_HOST STREQUAL "")
    set(fpc "https://${KELDRO_FPC_HOST}")
  endif()
  set(clq "")
  if(NOT KELDRO_CLQ_HOST STREQUAL "")
    set(clq "https://${KELDRO_CLQ_HOST}/v2/lookup")
  endif()
  target_compile_definitions(${target} PRIVATE KELDRO_FPC_SERVICE_URL="${fpc}" KELDRO_CLQ_SERVICE_URL="${clq}")
endfunction()

# For whatever links the library (the antivirus program's engine shim): the proxy's URL, or empty.
function(engine_proxy_definition target)
  set(proxy "")
  if(NOT AV_CLQ_PROXY_HOST STREQUAL "")
    if(AV_CLQ_PROXY_HOST MATCHES ":")
      message(FATAL_ERROR "AV_CLQ_PROXY_HOST: a host name only (the proxy listens on port 17236)")
    endif()
    set(proxy "http://${AV_CLQ_PROXY_HOST}:17236")
  endif()
  target_compile_definitions(${target} INTERFACE AV_SHIM_CLQ_PROXY_URL="${proxy}")
endfunction()
