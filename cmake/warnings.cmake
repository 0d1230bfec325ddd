# SPDX-License-Identifier: MIT
# qrbeam_warnings: the warning flags every target of ours links.
# QRBEAM_WERROR turns them into errors; it is on in CI (CI=true).
if(DEFINED ENV{CI} AND "$ENV{CI}" STREQUAL "true")
    set(qrbeam_werror_default ON)
else()
    set(qrbeam_werror_default OFF)
endif()
option(QRBEAM_WERROR "Treat warnings as errors" ${qrbeam_werror_default})

add_library(qrbeam_warnings INTERFACE)
target_compile_options(qrbeam_warnings INTERFACE
    -Wall -Wextra -Wshadow -Werror=return-type
    $<$<BOOL:${QRBEAM_WERROR}>:-Werror>)
