# SPDX-License-Identifier: MIT
# SANITIZE: empty, "address,undefined" or "thread"; applies to the whole build.
set(SANITIZE "" CACHE STRING "Sanitizers: empty, address,undefined or thread")
set_property(CACHE SANITIZE PROPERTY STRINGS "" "address,undefined" "thread")
if(SANITIZE)
    if(SANITIZE MATCHES "thread" AND SANITIZE MATCHES "address")
        message(FATAL_ERROR "SANITIZE: thread cannot be combined with address")
    endif()
    if(NOT SANITIZE MATCHES "^(address,undefined|undefined,address|address|undefined|thread)$")
        message(FATAL_ERROR "SANITIZE: unknown value '${SANITIZE}'")
    endif()
    add_compile_options(-fsanitize=${SANITIZE} -fno-omit-frame-pointer -fno-sanitize-recover=all)
    add_link_options(-fsanitize=${SANITIZE})
endif()
